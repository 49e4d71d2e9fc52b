/*
 * Answers which domain claims match a specifier by reading and filtering the claims file on each
 * call. The result is all or nothing: one malformed claim met on the way discards the matches
 * collected so far.
 */
#include "credora/CRDServiceDetails.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

constexpr size_t kMaxClaimsBytes = 4u << 20;

FKErrorPtr malformed() {
    return FKError::errorWithDomain(kCRDErrorDomain, 1,
                                    {{"NSDebugDescription", FKValue("malformed claims file")}});
}

// An unset field accepts everything; a set one needs the exact text, so "Example.com" doesn't
// match "example.com".
bool matches(const std::optional<std::string>& wanted, const std::string& value) {
    return !wanted || *wanted == value;
}

}  // namespace

std::optional<std::vector<std::shared_ptr<_CRDServiceDetails>>>
_CRDServiceDetails::serviceDetailsWithServiceSpecifier(const _CRDServiceSpecifier& specifier,
                                                       FKErrorPtr* error) {
    std::vector<std::shared_ptr<_CRDServiceDetails>> out;
    FKErrorPtr readError;
    std::optional<FKData> data =
        FKReadFile(FKDevicePath(kCRDAssociatedDomainsPath), kMaxClaimsBytes, &readError);
    if (!data) {
        // Only a missing file counts as having no claims. Other read failures go to the caller,
        // with the malformed error standing in when the reader gave none.
        if (readError && readError->code() == FKFileReadNoSuchFileError) return out;
        if (error) *error = readError ? readError : malformed();
        return std::nullopt;
    }
    FKValue plist = FKPropertyListSerialization::propertyListWithData(*data);
    const FKDictionary* apps = plist.asDictionary();
    if (!apps) {
        if (error) *error = malformed();
        return std::nullopt;
    }
    for (const auto& [app, claims] : *apps) {
        // Applications filtered out here are skipped before their claims are checked, so a
        // malformed list under one of them doesn't fail the call.
        if (!matches(specifier.applicationIdentifier(), app)) continue;
        const FKArray* list = claims.asArray();
        if (!list) {
            if (error) *error = malformed();
            return std::nullopt;
        }
        for (const FKValue& claim : *list) {
            FKValue domainValue = claim.objectForKey("domain");
            const std::string* domain = domainValue.asString();
            // Checked before the filters below, so a claim without a domain string fails the call
            // even if its service type wouldn't have matched.
            if (!domain) {
                if (error) *error = malformed();
                return std::nullopt;
            }
            FKValue type = claim.objectForKey("serviceType");
            // A claim without a type is kept as "", which matches a specifier with no type but not
            // one asking for a named type.
            std::string serviceType = type.isString() ? *type.asString() : std::string();
            if (!matches(specifier.serviceType(), serviceType) ||
                !matches(specifier.domain(), *domain))
                continue;
            out.push_back(std::make_shared<_CRDServiceDetails>(
                app, *domain, serviceType, claim.objectForKey("approved").boolValue()));
        }
    }
    return out;
}
