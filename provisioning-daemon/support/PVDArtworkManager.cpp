/*
 * Turns a service ID into the path of a PNG file. The first-party music service's icon is
 * rendered; for other services the cached file is tried first, then a download, then the generic
 * icon. Rendered and downloaded images meet in one save step, which creates the cache directory
 * when needed and writes the file. The download itself is asynchronous, but the caller blocks on a
 * semaphore until it answers or time runs out. Deleting a downloaded icon's file makes the next
 * request download it again.
 */
#include "PVDArtworkManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "PVDLogFacility.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKURLSession.h"
#include "fundra/FKUUID.h"
#include "glyphora/GYIcon.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::shared_ptr<PVDArtworkManager> PVDArtworkManager::initWithServiceID(
    std::optional<std::string> serviceID, std::optional<std::string> remoteImageURL) {
    if (!serviceID) {
        os_log_error(PVDLogFacility(), "Failed to initialize ArtworkManager, Nil serviceID passed");
        return nullptr;
    }
    // The ID names a file in the cache directory: only a UUID string may.
    if (!FKUUID::initWithUUIDString(*serviceID)) {
        os_log_error(PVDLogFacility(),
                     "Failed to initialize ArtworkManager, invalid serviceID %{private}@",
                     *serviceID);
        return nullptr;
    }
    auto m = std::make_shared<PVDArtworkManager>();
    m->serviceID_ = *serviceID;
    m->remoteImageURL_ = std::move(remoteImageURL);
    m->iconImageName_ = *serviceID + ".png";
    FKErrorPtr error;
    // A failed lookup does not fail the init: cacheDirectory_ stays empty, and every later save
    // then returns nothing.
    auto caches =
        FKFileManager::defaultManager()->URLForDirectory(FKCachesDirectory, false, &error);
    if (caches)
        m->cacheDirectory_ = *caches + "/com.korvane.provisad";
    else
        os_log_error(PVDLogFacility(), "Error retrieving FKCachesDirectory URL, %{private}@",
                     error);
    return m;
}

std::optional<std::string> PVDArtworkManager::getLocalCachedImageURL() {
    // The icon is rendered anew on each call without looking for a cached file, and a failure here
    // returns nothing instead of going on to the generic icon.
    if (serviceID_ == kKorvaneMusicServiceIdentifier)
        return _saveGYIconInLocalCacheDir(
            GYIcon::initWithBundleIdentifier(kKorvaneMusicBundleIdentifier), iconImageName_);
    if (cacheDirectory_) {
        const std::string path = *cacheDirectory_ + "/" + iconImageName_;
        // Existence is enough: neither age nor content is checked, so a file stays in use until it
        // is deleted.
        if (exists(path)) return path;
    }
    if (auto data = _fetchImageFromInternetURL())
        if (auto path = _saveDataInLocalCacheDir(data, iconImageName_)) return path;
    return _returnGenericAppIcon();
}

std::optional<std::string> PVDArtworkManager::_returnGenericAppIcon() {
    // Saved under its own name, not iconImageName_. Under the service's name it would be taken for
    // the cached icon on the next call, and the download would not be tried again.
    return _saveGYIconInLocalCacheDir(GYIcon::genericApplicationIcon(), "genericIcon.png");
}

std::optional<std::string> PVDArtworkManager::_saveGYIconInLocalCacheDir(
    const std::shared_ptr<GYIcon>& icon, const std::string& name) {
    if (!icon) return std::nullopt;
    GYImageDescriptor descriptor(defaultImageSize, defaultImageSize, defaultIconImageScale);
    descriptor.setShouldApplyMask(false);
    auto image = icon->prepareImageForDescriptor(descriptor);
    std::optional<FKData> png;
    if (image) png = GYImagePNGRepresentation(*image);
    return _saveDataInLocalCacheDir(png, name);
}

std::optional<std::string> PVDArtworkManager::_saveDataInLocalCacheDir(
    const std::optional<FKData>& data, const std::optional<std::string>& name) {
    if (!data) {
        os_log_error(PVDLogFacility(), "Failed to save Nil image data in local cache dir");
        return std::nullopt;
    }
    if (!name) {
        os_log_error(PVDLogFacility(), "Failed to dave image, Nil iconImageName");
        return std::nullopt;
    }
    if (!cacheDirectory_) return std::nullopt;
    const std::string& directory = *cacheDirectory_;
    if (!exists(directory)) {
        os_log(PVDLogFacility(),
               "Directory for icon file path (%{private}@) does not exist, will try to create now",
               directory);
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        // Success is judged by ec, not by the return value: create_directories returns false
        // without an error when the directory already exists, for instance because another thread
        // has just made it.
        if (ec) {
            os_log_error(PVDLogFacility(),
                         "Error creating directory for icon file path: %{private}@, %{private}@",
                         directory, ec.message());
            return std::nullopt;
        }
    }
    const std::string path = directory + "/" + *name;
    os_log(PVDLogFacility(), "Saving image %{private}@ to path %{private}@", *name, path);
    // A write that failed answers nothing: there is no file to hand out.
    FKErrorPtr error;
    // getLocalCachedImageURL hands out any file that exists at its path, so a partly written one
    // would be served from then on. The write therefore has to be all or nothing.
    if (!FKWriteFileAtomically(path, *data, 0644, &error)) {
        os_log_error(PVDLogFacility(), "Error writing image to path %{private}@, %{private}@", path,
                     error);
        return std::nullopt;
    }
    return path;
}

std::optional<FKData> PVDArtworkManager::_fetchImageFromInternetURL() {
    if (!remoteImageURL_) {
        os_log_error(PVDLogFacility(), "%s RemoteImageURL is nil", __func__);
        return std::nullopt;
    }
    // Shared by the waiter and the download callback. It is held by shared_ptr because the wait
    // may end first, and a late callback still needs the mutex and the flag after this function
    // has returned.
    struct Fetch {
        std::mutex mu;
        bool over = false;
        std::optional<FKData> data;
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
    };
    auto fetch = std::make_shared<Fetch>();
    const std::string url = *remoteImageURL_;
    getDataFromURL(url, [fetch, url](std::optional<FKData> data, FKErrorPtr error) {
        std::lock_guard<std::mutex> lock(fetch->mu);
        if (fetch->over) return;  // the wait has ended: a late answer is ignored
        if (data && !error)
            fetch->data = std::move(data);
        else
            os_log_error(PVDLogFacility(), "Error fetching data from URL %@", url);
        // Signalled for errors too, so a failed download ends the wait at once instead of using up
        // the time limit.
        dispatch_semaphore_signal(fetch->done);
    });
    // The cast covers the whole product, so a fractional limit would survive: 0.5 seconds becomes
    // 500000000 nanoseconds. The wait's result can be ignored because data stays empty when no
    // answer came.
    dispatch_semaphore_wait(
        fetch->done,
        dispatch_time(DISPATCH_TIME_NOW,
                      static_cast<int64_t>(PVMaxWaitTimeForServiceIconDownload * NSEC_PER_SEC)));
    // An answer that slips in between the timeout and this lock is still returned. Once over is
    // set, the callback no longer changes data.
    std::lock_guard<std::mutex> lock(fetch->mu);
    fetch->over = true;
    return std::move(fetch->data);
}

void PVDArtworkManager::getDataFromURL(
    const std::string& URL, std::function<void(std::optional<FKData>, FKErrorPtr)> completion) {
    auto configuration = FKURLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.maximumBodyBytes = kMaximumImageBytes;
    auto session = FKURLSession::sessionWithConfiguration(configuration);
    os_log(PVDLogFacility(), "Executing fetch %@ withSession %@", URL, session->description());
    auto task = session->dataTaskWithURL(
        URL, [completion](std::optional<FKData> data,
                          std::shared_ptr<const FKHTTPURLResponse> response, FKErrorPtr error) {
            // Without a response the status is 0, which the range check below turns into an error
            // unless one is already set. A 404 with a body also becomes an error, and its body is
            // dropped.
            const long status = response ? response->statusCode : 0;
            // An answer outside 2xx carries no image, whatever its body.
            if (!error && (status < 200 || status > 299))
                error = FKError::make(FKURLErrorDomain, FKURLErrorUnknown,
                                      "The server answered with status " + std::to_string(status));
            // A 2xx answer without data comes through here with a null error, so a completion has
            // to test the data and not only the error.
            if (!data || error) {
                os_log_error(PVDLogFacility(), "Received error from server %@, status code %ld",
                             error, status);
                if (completion) completion(std::nullopt, error);
                return;
            }
            if (status == 200) os_log(PVDLogFacility(), "Successfully fetched data from URL");
            if (completion) completion(std::move(data), nullptr);
        });
    task->resume();
    session->finishTasksAndInvalidate();
}

bool PVDArtworkManager::removeCachedIconImage() {
    const std::string path =
        cacheDirectory_ ? *cacheDirectory_ + "/" + iconImageName_ : iconImageName_;
    // Without a cache directory, path is the bare file name and serves only the log. Testing
    // cacheDirectory_ first keeps exists from looking in the working directory.
    if (!cacheDirectory_ || !exists(path)) {
        os_log_error(PVDLogFacility(), "File does not exist at path %{private}@", path);
        return false;
    }
    os_log(PVDLogFacility(), "Going to remove item at URL %{private}@", path);
    std::error_code ec;
    // remove returns false with no error when the file vanished after the check above, while ec
    // reports real failures; both count as not deleted.
    if (!std::filesystem::remove(path, ec) || ec) {
        os_log_error(PVDLogFacility(), "Error deleting file %{private}@", path);
        return false;
    }
    return true;
}
