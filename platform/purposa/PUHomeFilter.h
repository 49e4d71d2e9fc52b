// A filter over the places and devices of a home, as the assistant understood them from a request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "purposa/PUSpeakableString.h"

// A read-only value: everything sits in one Fields struct that is filled before construction and
// has no setters afterwards, so one filter can be shared by several intents and records.
class PUHomeFilter {
  public:
    // Lets a caller set just the fields it needs by name. The rest keep their defaults: null
    // names, type 0 and both flags false.
    struct Fields {
        // Unset means that no identifiers were given, which differs from an empty list.
        std::optional<std::vector<std::string>> entityIdentifiers;
        PUSpeakableStringPtr entityName;
        int64_t entityType = 0;
        int64_t outerDeviceType = 0;
        PUSpeakableStringPtr outerDeviceName;
        int64_t deviceType = 0;
        PUSpeakableStringPtr home;
        PUSpeakableStringPtr zone;
        PUSpeakableStringPtr group;
        PUSpeakableStringPtr room;
        bool isExcludeFilter = false;
        bool hasAllQuantifier = false;
    };

    // Explicit, so a Fields struct does not turn into a filter unnoticed; the struct is moved in,
    // not copied again.
    explicit PUHomeFilter(Fields fields) : f_(std::move(fields)) {}

    // The arguments go by position, and neighbours share a type: home, zone, group and room are
    // all speakable strings, and the last two are both bool. Swapping zone and room, for example,
    // still compiles, so check the order at each call or fill a Fields struct by name instead.
    static std::shared_ptr<const PUHomeFilter> initWithEntityIdentifiers(
        std::optional<std::vector<std::string>> entityIdentifiers, PUSpeakableStringPtr entityName,
        int64_t entityType, int64_t outerDeviceType, PUSpeakableStringPtr outerDeviceName,
        int64_t deviceType, PUSpeakableStringPtr home, PUSpeakableStringPtr zone,
        PUSpeakableStringPtr group, PUSpeakableStringPtr room, bool isExcludeFilter,
        bool hasAllQuantifier);

    const std::optional<std::vector<std::string>>& entityIdentifiers() const {
        return f_.entityIdentifiers;
    }
    const PUSpeakableStringPtr& entityName() const { return f_.entityName; }
    int64_t entityType() const { return f_.entityType; }
    int64_t outerDeviceType() const { return f_.outerDeviceType; }
    const PUSpeakableStringPtr& outerDeviceName() const { return f_.outerDeviceName; }
    int64_t deviceType() const { return f_.deviceType; }
    const PUSpeakableStringPtr& home() const { return f_.home; }
    const PUSpeakableStringPtr& zone() const { return f_.zone; }
    const PUSpeakableStringPtr& group() const { return f_.group; }
    const PUSpeakableStringPtr& room() const { return f_.room; }
    bool isExcludeFilter() const { return f_.isExcludeFilter; }
    bool hasAllQuantifier() const { return f_.hasAllQuantifier; }
    // To get a changed filter, copy this struct, alter the copy and construct a new PUHomeFilter
    // from it. The reference itself is valid only while the filter lives.
    const Fields& fields() const { return f_; }

    // "<PUHomeFilter home=... zone=... room=... ...>", absent places as "(null)".
    std::string description() const;

  private:
    Fields f_;
};

using PUHomeFilterPtr = std::shared_ptr<const PUHomeFilter>;
using PUHomeFilterList = std::vector<PUHomeFilterPtr>;

// "(\n    <filter>,\n    <filter>\n)", the printed form of a list of filters.
std::string PUHomeFilterListDescription(const PUHomeFilterList& filters);
