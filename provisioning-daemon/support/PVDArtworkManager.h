// Keeps one service's icon as a PNG file in the daemon's caches directory and hands out the
// file's path. The first-party music service's icon is rendered from the installed app; other
// services' icons are downloaded once from their remote image URL (http or https, bounded) and
// fall back to the generic application icon.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class GYIcon;

class PVDArtworkManager {
  public:
    static constexpr double defaultIconImageScale = 3.0;
    static constexpr double defaultImageSize = 256.0;
    // Downloads larger than this are refused.
    static constexpr size_t kMaximumImageBytes = 8u << 20;

    // initWithServiceID:remoteImageURL: — nothing without a service ID, or when the ID is no
    // UUID string (it names the icon file).
    static std::shared_ptr<PVDArtworkManager> initWithServiceID(
        std::optional<std::string> serviceID, std::optional<std::string> remoteImageURL);

    const std::string& serviceID() const { return serviceID_; }
    const std::optional<std::string>& remoteImageURL() const { return remoteImageURL_; }
    // The cache directory, when the caches directory could be found.
    const std::optional<std::string>& cacheDirectory() const { return cacheDirectory_; }

    // The icon file's path, or nothing. Blocks for a download (at most
    // PVMaxWaitTimeForServiceIconDownload seconds): never call it on the main queue.
    std::optional<std::string> getLocalCachedImageURL();
    // YES when the icon file existed and was deleted.
    bool removeCachedIconImage();

    // getDataFromURL:completionHandler: — data only for an answer with a body and no error; a
    // non-2xx answer is no data.
    void getDataFromURL(const std::string& URL,
                        std::function<void(std::optional<FKData>, FKErrorPtr)> completionHandler);

    std::optional<FKData> _fetchImageFromInternetURL();
    std::optional<std::string> _saveDataInLocalCacheDir(const std::optional<FKData>& data,
                                                        const std::optional<std::string>& name);
    std::optional<std::string> _saveGYIconInLocalCacheDir(const std::shared_ptr<GYIcon>& icon,
                                                          const std::string& name);
    std::optional<std::string> _returnGenericAppIcon();

  private:
    std::string serviceID_;
    std::optional<std::string> remoteImageURL_;
    std::string iconImageName_;
    std::optional<std::string> cacheDirectory_;
};
