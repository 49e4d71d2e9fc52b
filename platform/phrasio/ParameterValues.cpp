/*
 * Resolves dotted paths in JSON values, finds variables by name and turns JSON values into text. A
 * path is split once, its first name picks the scope, and Step then descends one part at a time.
 * The pointers LookupParameterPath returns point into the caller's JSON, so they last only as long
 * as it stays alive and unchanged.
 */
#include "phrasio/ParameterValues.h"

#include "phrasio/JsonValues.h"
#include "phrasio/Strings.h"

namespace vesk::phrasio {

namespace {

const rapidjson::Value* Step(const rapidjson::Value& value, const std::string& part) {
    if (value.IsObject()) {
        auto member = value.FindMember(part.c_str());
        return member == value.MemberEnd() ? nullptr : &member->value;
    }
    if (value.IsArray()) {
        // At most nine digits keeps the index within 999999999, so stoul cannot throw and the cast
        // to SizeType loses nothing. Signs and mixed text such as "-1" or "1x" are refused.
        bool digits = !part.empty() && part.size() < 10 &&
                      part.find_first_not_of("0123456789") == std::string::npos;
        size_t index = digits ? std::stoul(part) : 0;
        return digits && index < value.Size() ? &value[static_cast<rapidjson::SizeType>(index)]
                                              : nullptr;
    }
    return nullptr;
}

}  // namespace

const rapidjson::Value* LookupParameterPath(const std::string& path,
                                            std::initializer_list<const rapidjson::Value*> scopes) {
    const std::vector<std::string> parts = StringSplit(path, ".");
    for (const rapidjson::Value* scope : scopes) {
        if (scope == nullptr || !scope->IsObject()) continue;
        const rapidjson::Value* value = Step(*scope, parts[0]);
        if (value == nullptr) continue;
        // The scope is settled by now: if the first one holds "location" without "city",
        // "location.city" gives nullptr even when a later scope has both.
        for (size_t i = 1; value != nullptr && i < parts.size(); ++i)
            value = Step(*value, parts[i]);
        return value;
    }
    return nullptr;
}

const Variable* FindVariable(const File& file, const Dialog* dialog, const std::string& name) {
    // The dialog is searched first, so its variable hides one of the same name in the file.
    if (dialog != nullptr) {
        for (const auto& variable : dialog->GetVariables()) {
            if (variable.GetName() == name) return &variable;
        }
    }
    for (const auto& variable : file.GetVariables()) {
        if (variable.GetName() == name) return &variable;
    }
    return nullptr;
}

std::string FormatParameterValue(const rapidjson::Value& value) {
    // Strings are taken out before the JSON fallback, which would put quotes around them.
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    if (value.IsBool()) return value.GetBool() ? "true" : "false";
    if (value.IsNull()) return {};
    return WriteCompactJSON(value);
}

}  // namespace vesk::phrasio
