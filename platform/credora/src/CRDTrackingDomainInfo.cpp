/*
 * Reads the tracking-domain property list from the device root and answers three questions from
 * it: which records match, when the list was last updated, and whether blocking requests is
 * supported. Each query goes through readList, which reads and parses the file afresh, so nothing
 * is cached and two successive calls may see different lists. A file that cannot be read and one
 * that does not parse both come back as no list.
 */
#include "credora/CRDTrackingDomainInfo.h"

#include <set>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

std::optional<CRDTrackingDomainList> readList() {
    std::optional<FKData> data =
        FKReadFile(FKDevicePath(kCRDTrackingDomainsPath), kCRDMaxTrackingListBytes);
    if (!data) return std::nullopt;
    return CRDParseTrackingDomainList(data->data(), data->size());
}

}  // namespace

// All or nothing: one value of the wrong type or one entry without a domain rejects the whole
// list, so callers never get a partial one.
std::optional<CRDTrackingDomainList> CRDParseTrackingDomainList(const void* bytes, size_t length) {
    FKPropertyListLimits limits;
    FKValue plist =
        FKPropertyListSerialization::propertyListWithBytes(bytes, length, nullptr, nullptr, limits);
    const FKDictionary* top = plist.asDictionary();
    if (!top) return std::nullopt;
    CRDTrackingDomainList list;
    FKValue updated = plist.objectForKey("lastDatabaseUpdate");
    if (!updated.isNone()) {
        std::optional<FKDate> date = updated.asDate();
        if (!date) return std::nullopt;
        list.lastDatabaseUpdate = *date;
    }
    FKValue supported = plist.objectForKey("canBlockRequestSupported");
    if (!supported.isNone()) {
        std::optional<bool> b = supported.asBool();
        if (!b) return std::nullopt;
        list.canBlockRequestSupported = *b;
    }
    FKValue domainsValue = plist.objectForKey("domains");
    const FKArray* domains = domainsValue.asArray();
    // A missing "domains" array is an error while an empty one is valid; the count is checked
    // before reserve so that an oversized list allocates no records.
    if (!domains || domains->size() > kCRDMaxTrackingDomains) return std::nullopt;
    list.records.reserve(domains->size());
    for (const FKValue& entry : *domains) {
        FKValue domainValue = entry.objectForKey("domain");
        const std::string* domain = domainValue.asString();
        if (!domain) return std::nullopt;
        FKValue owner = entry.objectForKey("owner");
        FKValue source = entry.objectForKey("source");
        FKValue canBlock = entry.objectForKey("canBlockRequest");
        // Absent optional keys pass. The canBlock test asks whether a boolean is there, not what
        // it is: a stored false gives a filled optional and is accepted.
        if ((!owner.isNone() && !owner.isString()) || (!source.isNone() && !source.isNumber()) ||
            (!canBlock.isNone() && !canBlock.asBool()))
            return std::nullopt;
        list.records.push_back(std::make_shared<_CRDTrackingDomainInfo>(
            *domain, owner.isString() ? *owner.asString() : std::string(),
            source.isNone() ? 1 : source.unsignedIntegerValue(), canBlock.boolValue()));
    }
    return list;
}

std::optional<std::vector<std::shared_ptr<_CRDTrackingDomainInfo>>>
_CRDTrackingDomainInfo::trackingDomainInfoWithDomains(const std::vector<std::string>* domains) {
    std::optional<CRDTrackingDomainList> list = readList();
    if (!list) return std::nullopt;
    // A null pointer selects every record, whereas an empty vector selects none.
    if (!domains) return std::move(list->records);
    // The set drops repeated names in the request; results keep the order of the file, not of the
    // request.
    std::set<std::string, std::less<>> wanted(domains->begin(), domains->end());
    std::vector<std::shared_ptr<_CRDTrackingDomainInfo>> out;
    for (auto& record : list->records)
        if (wanted.count(record->domain())) out.push_back(record);
    return out;
}

std::optional<FKDate> _CRDTrackingDomainInfo::lastDatabaseUpdate() {
    std::optional<CRDTrackingDomainList> list = readList();
    if (!list) return std::nullopt;
    return list->lastDatabaseUpdate;
}

bool _CRDTrackingDomainInfo::canBlockRequestSupported() {
    std::optional<CRDTrackingDomainList> list = readList();
    // An unreadable list gives false, the same as a list that says no.
    return list && list->canBlockRequestSupported;
}
