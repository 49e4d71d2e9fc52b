// The web tracker list of the shared web credentials service: one record per known tracking
// domain. The list is the property list "/var/db/credora/tracking-domains.plist" below the
// device root:
//
//   { "lastDatabaseUpdate": <date>,             (when the list was last updated)
//     "canBlockRequestSupported": <boolean>,    (whether records answer canBlockRequest)
//     "domains": [ { "domain": <string>, "owner": <string>, "source": <integer>,
//                    "canBlockRequest": <boolean> }, ... ] }
//
// Read on every call; without the file, or when it is malformed, there is no list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKDate.h"
#include "fundra/FKValue.h"

inline constexpr const char* kCRDTrackingDomainsPath = "/var/db/credora/tracking-domains.plist";
// Bounds of the list file.
inline constexpr size_t kCRDMaxTrackingListBytes = 64u << 20;
inline constexpr size_t kCRDMaxTrackingDomains = 1u << 20;

class _CRDTrackingDomainInfo {
  public:
    // The records of the list (every record when domains is null, else those named); nothing
    // when there is no list.
    static std::optional<std::vector<std::shared_ptr<_CRDTrackingDomainInfo>>>
    trackingDomainInfoWithDomains(const std::vector<std::string>* domains);
    // The list's update time; nothing when there is no list.
    static std::optional<FKDate> lastDatabaseUpdate();
    // Whether the records answer canBlockRequest (false without a list).
    static bool canBlockRequestSupported();

    _CRDTrackingDomainInfo(std::string domain, std::string ownerName, uint64_t source,
                           bool canBlockRequest)
        : domain_(std::move(domain)),
          ownerName_(std::move(ownerName)),
          source_(source),
          canBlockRequest_(canBlockRequest) {}
    const std::string& domain() const { return domain_; }
    const std::string& ownerName() const { return ownerName_; }
    // Bit 0: the domain is on the web list.
    uint64_t source() const { return source_; }
    bool canBlockRequest() const { return canBlockRequest_; }

  private:
    std::string domain_;
    std::string ownerName_;
    uint64_t source_;
    bool canBlockRequest_;
};

// The list in a list file's contents; nothing when it is malformed (a record without a domain
// string, a wrong kind, too many records).
struct CRDTrackingDomainList {
    FKDate lastDatabaseUpdate;
    bool canBlockRequestSupported = false;
    std::vector<std::shared_ptr<_CRDTrackingDomainInfo>> records;
};
std::optional<CRDTrackingDomainList> CRDParseTrackingDomainList(const void* bytes, size_t length);
