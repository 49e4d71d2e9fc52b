// Associated domains of apps as the shared web credentials service knows them: which domains an
// app claims and whether each claim is approved. The claims are the property list
// "/var/db/credora/associated-domains.plist" below the device root:
//
//   { "<application identifier>": [ { "domain": <string>, "approved": <boolean>,
//                                     "serviceType": <string> }, ... ], ... }
//
// Read on every call. Without the file there are no details (an empty answer); a malformed file
// fails with an error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"

inline constexpr const char* kCRDAssociatedDomainsPath = "/var/db/credora/associated-domains.plist";
inline constexpr const char* kCRDErrorDomain = "_CRDErrorDomain";

// Which claims a lookup asks for: nothing in a field matches every value of it.
class _CRDServiceSpecifier {
  public:
    _CRDServiceSpecifier(std::optional<std::string> serviceType,
                         std::optional<std::string> applicationIdentifier,
                         std::optional<std::string> domain)
        : serviceType_(std::move(serviceType)),
          applicationIdentifier_(std::move(applicationIdentifier)),
          domain_(std::move(domain)) {}
    const std::optional<std::string>& serviceType() const { return serviceType_; }
    const std::optional<std::string>& applicationIdentifier() const {
        return applicationIdentifier_;
    }
    const std::optional<std::string>& domain() const { return domain_; }

  private:
    std::optional<std::string> serviceType_;
    std::optional<std::string> applicationIdentifier_;
    std::optional<std::string> domain_;
};

class _CRDServiceDetails {
  public:
    // The claims that match; nothing with an error when the claims file is malformed.
    static std::optional<std::vector<std::shared_ptr<_CRDServiceDetails>>>
    serviceDetailsWithServiceSpecifier(const _CRDServiceSpecifier& specifier, FKErrorPtr* error);

    _CRDServiceDetails(std::string applicationIdentifier, std::string domain,
                       std::string serviceType, bool approved)
        : applicationIdentifier_(std::move(applicationIdentifier)),
          domain_(std::move(domain)),
          serviceType_(std::move(serviceType)),
          approved_(approved) {}
    const std::string& applicationIdentifier() const { return applicationIdentifier_; }
    const std::string& domain() const { return domain_; }
    const std::string& serviceType() const { return serviceType_; }
    bool isApproved() const { return approved_; }

  private:
    std::string applicationIdentifier_;
    std::string domain_;
    std::string serviceType_;
    bool approved_;
};
