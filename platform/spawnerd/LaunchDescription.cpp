/*
 * Turns the JSON files that describe the launcher's programs into checked LaunchDescription
 * values. parse() is strict: the first problem ends it with a reason, and nothing half-filled
 * reaches the caller. loadDirectory() feeds it one file at a time in name order and keeps the
 * labels and services already taken, so a description that collides with an earlier one is
 * dropped. A bad file costs its own entry and leaves the others standing.
 */
#include "LaunchDescription.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "fundra/DeviceRoot.h"
#include "fundra/RapidJson.h"
#include "relm/AdministratorFile.h"
#include "relm/ServicePaths.h"

namespace {

// Stream and activity names go through here too, so they follow the same rule as service names.
bool validLabel(const std::string& s) {
    return relm::isValidServiceName(s);
}

// Appends to out as it goes, so on false it may already hold the strings before the bad element;
// parse() then throws the whole description away. An empty array is accepted and leaves out as it
// was.
bool readStrings(const rapidjson::Value& v, std::vector<std::string>& out) {
    if (!v.IsArray()) return false;
    for (const auto& e : v.GetArray()) {
        if (!e.IsString()) return false;
        out.emplace_back(e.GetString(), e.GetStringLength());
    }
    return true;
}

}  // namespace

std::string LaunchDescription::directory() {
    return FKDevicePath("/Library/LaunchDaemons");
}

std::optional<LaunchDescription> LaunchDescription::parse(const std::string& json,
                                                          std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<LaunchDescription> {
        if (error) *error = why;
        return std::nullopt;
    };
    FKJsonDocument doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return fail("not a JSON object");
    LaunchDescription d;
    // A key outside this list refuses the file, so a misspelt KeepAlive is reported instead of
    // silently leaving the default. A new key must be added here as well as read below.
    static const std::set<std::string> known = {
        "Label",     "Program",         "ProgramArguments", "EnvironmentVariables",
        "Services",  "EventStreams",    "Activities",       "KeepAlive",
        "RunAtLoad", "ThrottleInterval"};
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
        if (!known.count(it->name.GetString()))
            return fail(std::string("unknown key ") + it->name.GetString());
    if (!doc.HasMember("Label") || !doc["Label"].IsString()) return fail("Label must be a string");
    d.label = doc["Label"].GetString();
    if (!validLabel(d.label)) return fail("Label \"" + d.label + "\" is not a valid name");
    // Read before Program, which falls back on the first argument.
    if (doc.HasMember("ProgramArguments") && !readStrings(doc["ProgramArguments"], d.arguments))
        return fail("ProgramArguments must be an array of strings");
    if (doc.HasMember("Program")) {
        if (!doc["Program"].IsString()) return fail("Program must be a string");
        d.program = doc["Program"].GetString();
    } else if (!d.arguments.empty()) {
        d.program = d.arguments[0];
    }
    // With ProgramArguments ["Tactora", "--verbose"] and no Program, the program would be
    // "Tactora" and is refused here; ["/usr/libexec/Tactora"] passes.
    if (d.program.empty() || d.program[0] != '/') return fail("Program must be an absolute path");
    // The argument vector is not empty after this, so argument zero exists for the spawn.
    if (d.arguments.empty()) d.arguments.push_back(d.program);
    if (doc.HasMember("EnvironmentVariables")) {
        const auto& env = doc["EnvironmentVariables"];
        if (!env.IsObject()) return fail("EnvironmentVariables must be an object");
        for (auto it = env.MemberBegin(); it != env.MemberEnd(); ++it) {
            std::string key = it->name.GetString();
            // An = inside a name would move the split: name A=B with value c gives A=B=c, which
            // reads as A set to B=c.
            if (!it->value.IsString() || key.empty() || key.find('=') != std::string::npos)
                return fail("EnvironmentVariables must map names to strings");
            d.environment[key] = it->value.GetString();
        }
    }
    if (doc.HasMember("Services") && !readStrings(doc["Services"], d.services))
        return fail("Services must be an array of strings");
    if (doc.HasMember("EventStreams") && !readStrings(doc["EventStreams"], d.eventStreams))
        return fail("EventStreams must be an array of strings");
    for (const auto& s : d.services)
        if (!relm::isValidServiceName(s)) return fail("service name \"" + s + "\" is not valid");
    for (const auto& s : d.eventStreams)
        if (!validLabel(s)) return fail("stream name \"" + s + "\" is not valid");
    if (doc.HasMember("Activities")) {
        const auto& acts = doc["Activities"];
        if (!acts.IsObject()) return fail("Activities must be an object");
        for (auto it = acts.MemberBegin(); it != acts.MemberEnd(); ++it) {
            std::string id = it->name.GetString();
            if (!validLabel(id)) return fail("activity name \"" + id + "\" is not valid");
            const auto& c = it->value;
            if (!c.IsObject()) return fail("the criteria of " + id + " must be an object");
            ActivityCriteria criteria;
            for (auto m = c.MemberBegin(); m != c.MemberEnd(); ++m) {
                std::string k = m->name.GetString();
                // A negative or non-numeric Interval matches no branch and ends in the bad
                // criterion error, so Interval -5 refuses the whole description.
                if ((k == "Interval" || k == "GracePeriod") && m->value.IsNumber() &&
                    m->value.GetDouble() >= 0) {
                    (k == "Interval" ? criteria.interval : criteria.gracePeriod) =
                        m->value.GetDouble();
                } else if (k == "Repeating" && m->value.IsBool()) {
                    criteria.repeating = m->value.GetBool();
                } else if (k == "Priority" || k == "AllowBattery" ||
                           k == "RequireNetworkConnectivity") {
                    // Conditions of the device that this launcher does not model.
                } else {
                    return fail("bad criterion " + k + " of " + id);
                }
            }
            d.activities[id] = criteria;
        }
    }
    for (const char* flag : {"KeepAlive", "RunAtLoad"}) {
        if (!doc.HasMember(flag)) continue;
        if (!doc[flag].IsBool()) return fail(std::string(flag) + " must be a boolean");
        (std::string(flag) == "KeepAlive" ? d.keepAlive : d.runAtLoad) = doc[flag].GetBool();
    }
    if (doc.HasMember("ThrottleInterval")) {
        const auto& v = doc["ThrottleInterval"];
        // A value that is not a number becomes -1, so the test below refuses it together with the
        // negative ones. That test is written as not >= 0 to catch NaN too. 200000 passes and is
        // cut to 86400.
        double seconds = v.IsNumber() ? v.GetDouble() : -1;
        if (!(seconds >= 0) || !std::isfinite(seconds))
            return fail("ThrottleInterval must be a non-negative number");
        // Read as a double and bounded before it becomes nanoseconds, so no value overflows.
        d.throttleInterval = std::min(seconds, kMaxThrottleInterval);
    }
    return d;
}

std::vector<LaunchDescription> LaunchDescription::loadDirectory(
    const std::string& dir, std::vector<std::string>* problems) {
    std::vector<LaunchDescription> out;
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list and no entry in problems.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0 && n[0] != '.')
                names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order; sorting by name settles which file wins a clash.
    std::sort(names.begin(), names.end());
    std::set<std::string> labels, services;
    for (const auto& n : names) {
        std::string path = dir + "/" + n, text, why;
        if (!relm::readAdministratorFile(path, 1 << 20, text, &why)) {
            if (problems) problems->push_back(why);
            continue;
        }
        auto desc = parse(text, &why);
        if (!desc) {
            if (problems) problems->push_back(path + ": " + why);
            continue;
        }
        // Compared with the descriptions accepted so far, so a file refused earlier reserves
        // nothing. One shared service is enough to drop the whole description.
        bool clash = labels.count(desc->label) > 0;
        for (const auto& s : desc->services) clash = clash || services.count(s) > 0;
        if (clash) {
            if (problems) problems->push_back(path + ": label or service already taken");
            continue;
        }
        labels.insert(desc->label);
        services.insert(desc->services.begin(), desc->services.end());
        out.push_back(std::move(*desc));
    }
    return out;
}
