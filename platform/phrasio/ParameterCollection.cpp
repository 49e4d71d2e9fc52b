#include "phrasio/ParameterCollection.h"

#include <algorithm>

#include "phrasio/Context.h"
#include "phrasio/ObjectRegistry.h"

namespace vesk::phrasio {

namespace {

bool SameDefinition(const ObjectProperty& a, const ObjectProperty& b) {
    return a.GetType() == b.GetType() && a.GetFullPath() == b.GetFullPath() &&
           a.GetLineNumber() == b.GetLineNumber();
}

// The type as the context knows it: a type name that only differs by letter case from a known
// one is still a different type; unknown names are compared as written.
std::string CanonicalType(Context& context, const std::string& type) {
    std::string resolved = ResolveType(context, type, nullptr, TypeMode::TypeName);
    return resolved.empty() ? type : resolved;
}

}  // namespace

void ParameterCollection::AddParameter(const ObjectProperty& property) {
    auto& list = definitions_[property.GetName()];
    for (const auto& existing : list) {
        if (SameDefinition(existing, property)) return;
    }
    list.push_back(property);
}

void ParameterCollection::AddParameters(const std::vector<ObjectProperty>& properties) {
    for (const auto& property : properties) AddParameter(property);
}

void ParameterCollection::RemoveParameter(const std::string& name) {
    definitions_.erase(name);
}

ParameterMap ParameterCollection::GetUniqueParameters(Context& context) const {
    ParameterMap out;
    for (const auto& [name, list] : definitions_) {
        if (list.empty()) continue;
        ObjectProperty merged = list.front();
        const std::string type = CanonicalType(context, merged.GetType());
        for (size_t i = 1; i < list.size(); ++i) {
            const ObjectProperty& other = list[i];
            if (CanonicalType(context, other.GetType()) != type) continue;
            if (merged.GetDescription().empty()) merged.SetDescription(other.GetDescription());
            if (merged.GetSemanticConcept().empty()) {
                merged.SetSemanticConcept(other.GetSemanticConcept());
            }
            if (merged.GetDeprecated().empty()) merged.SetDeprecated(other.GetDeprecated());
        }
        out.emplace(name, std::move(merged));
    }
    return out;
}

std::map<std::string, std::vector<ObjectProperty>> ParameterCollection::GetConflictingParameters(
    Context& context) const {
    std::map<std::string, std::vector<ObjectProperty>> out;
    for (const auto& [name, list] : definitions_) {
        if (list.size() < 2) continue;
        const std::string first = CanonicalType(context, list.front().GetType());
        bool conflict = std::any_of(list.begin() + 1, list.end(), [&](const ObjectProperty& p) {
            return CanonicalType(context, p.GetType()) != first;
        });
        if (conflict) out.emplace(name, list);
    }
    return out;
}

const std::set<std::string>& AllComputedParameterNames() {
    static const std::set<std::string> kNames{
        "device",      // facts about the device answering: idiom, screen, capabilities
        "locale",      // the locale of the request
        "randomSeed",  // the seed of the request's random choices
        "requestId",   // the identifier of the request
        "timestamp",   // the time of the request
    };
    return kNames;
}

}  // namespace vesk::phrasio
