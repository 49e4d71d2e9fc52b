// The playback permissions of one accessory or one home user of a service: whether explicit
// content is allowed and whether the listening history is updated. Securely codable under
// kPLVServiceSettingClassName with the boolean fields "allowExplicitContent" and
// "updateListeningHistory".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

class PLVServiceSetting final : public FKObject {
  public:
    // Both flags NO.
    PLVServiceSetting() = default;

    bool allowExplicitContent() const { return allowExplicitContent_; }
    void setAllowExplicitContent(bool v) { allowExplicitContent_ = v; }
    bool updateListeningHistory() const { return updateListeningHistory_; }
    void setUpdateListeningHistory(bool v) { updateListeningHistory_ = v; }

    std::string className() const override;
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVServiceSetting> initWithCoder(FKDecoder& decoder);

    // Registers the class's coding (idempotent, thread-safe).
    static void registerCodingClass();

    // A map of identifier strings to settings, as the archives of the playback daemon hold them.
    using Map = std::map<std::string, std::shared_ptr<PLVServiceSetting>>;
    // Decodes an archived map: nothing without data or when it does not decode (any element
    // that is not a setting refuses the whole archive). Settings come back as fresh copies.
    static std::optional<Map> settingDictionaryFromData(const FKData* data);
    // A map as an archivable dictionary value (copies of the settings).
    static FKValue settingDictionaryValue(const Map& map);
    // The archive of a map (nothing when archiving fails, with the error).
    static std::optional<FKData> archivedDataWithSettingDictionary(const Map& map,
                                                                   FKErrorPtr* error = nullptr);

  private:
    bool allowExplicitContent_ = false;
    bool updateListeningHistory_ = false;
};
