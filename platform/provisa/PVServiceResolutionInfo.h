// The answer of a service resolution: which service app serves a voice request
// (PVServiceAppInfo) and whose account in the home is used (PVUserAccountInfo). All three are
// secure keyed-archive value classes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

// Three value classes build up one answer: an app part and an account part, joined by a resolution
// object that points to both. The parts are made first and handed over as shared pointers to
// const, so the joined object exposes them for reading only. Each class encodes and decodes
// itself.
class PVServiceAppInfo final : public FKObject {
  public:
    static constexpr const char* kClassName = "PVServiceAppInfo";

    // initWithServiceName:serviceBundleID:
    PVServiceAppInfo(std::string serviceName, std::string serviceBundleID)
        : serviceName_(std::move(serviceName)), serviceBundleID_(std::move(serviceBundleID)) {}

    const std::string& serviceName() const { return serviceName_; }
    const std::string& serviceBundleID() const { return serviceBundleID_; }
    const std::vector<std::string>& alternateBundleIDS() const { return alternateBundleIDS_; }
    // The name and main bundle ID have no setter; this list is the one part of the object that can
    // change after construction, and each call replaces it whole.
    void setAlternateBundleIDS(std::vector<std::string> v) { alternateBundleIDS_ = std::move(v); }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;
    // Must stay in step with isEqual: two infos that compare equal have to give the same hash, or
    // a hashed container could miss one when looked up by the other.
    size_t hash() const;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PVServiceAppInfo> initWithCoder(FKDecoder& decoder);

  private:
    std::string serviceName_, serviceBundleID_;
    std::vector<std::string> alternateBundleIDS_;
};

// Either ID can be absent, and the constructor accepts all four combinations, so test each
// optional before reading it. The IDs are kept as plain strings, and nothing in the constructor
// checks that they are UUIDs.
class PVUserAccountInfo final : public FKObject {
  public:
    static constexpr const char* kClassName = "PVUserAccountInfo";

    // initWithHomeUserID:sharedUserID:
    PVUserAccountInfo(std::optional<std::string> homeUserID,
                      std::optional<std::string> sharedUserID)
        : homeUserID_(std::move(homeUserID)), sharedUserID_(std::move(sharedUserID)) {}

    const std::optional<std::string>& homeUserID() const { return homeUserID_; }
    const std::optional<std::string>& sharedUserID() const { return sharedUserID_; }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PVUserAccountInfo> initWithCoder(FKDecoder& decoder);

  private:
    std::optional<std::string> homeUserID_, sharedUserID_;
};

// Joins the two parts without copying them, so one part can be shared by several resolutions.
class PVServiceResolutionInfo final : public FKObject {
  public:
    static constexpr const char* kClassName = "PVServiceResolutionInfo";

    // initWithServiceAppInfo:userAccountInfo:
    PVServiceResolutionInfo(std::shared_ptr<const PVServiceAppInfo> serviceAppInfo,
                            std::shared_ptr<const PVUserAccountInfo> userAccountInfo)
        : serviceAppInfo_(std::move(serviceAppInfo)),
          userAccountInfo_(std::move(userAccountInfo)) {}

    // Can be null, because the constructor stores whatever pointer it gets; check before
    // dereferencing.
    const std::shared_ptr<const PVServiceAppInfo>& serviceAppInfo() const {
        return serviceAppInfo_;
    }
    const std::shared_ptr<const PVUserAccountInfo>& userAccountInfo() const {
        return userAccountInfo_;
    }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    // Nothing unless both parts decode.
    static std::shared_ptr<PVServiceResolutionInfo> initWithCoder(FKDecoder& decoder);

  private:
    // Const guards only access through this pointer. Code that kept a non-const pointer to the
    // same app info can still call setAlternateBundleIDS, and the change shows here.
    std::shared_ptr<const PVServiceAppInfo> serviceAppInfo_;
    std::shared_ptr<const PVUserAccountInfo> userAccountInfo_;
};
