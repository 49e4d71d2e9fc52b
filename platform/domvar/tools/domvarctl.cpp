// domvarctl: loads, changes and shows the home store of the device root, and sends cloud-share
// invitations. Every change is checked before it replaces the store, so every process of the
// root sees a valid store.
//
//   domvarctl load <file.json>            install a whole store
//   domvarctl show                        print the store
//   domvarctl set <path> <json>           set a value; path segments are member names, array
//                                         indexes or the "id" of an array element:
//                                         homes/<home id>/users/<user id>/settings/<key path>
//   domvarctl add <path> <json>           append to the array at path
//   domvarctl remove <path>               remove a member or element
//   domvarctl invite <container> [<home>] send an invitation; the share token is read from
//                                         standard input (one line) and kept in a 0600 file;
//                                         prints the invitation's identifier
//   domvarctl invitation <id>             print the invitation's state

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "domvar/DomvarStore.h"
#include "fundra/FKFileManager.h"
#include "fundra/RapidJson.h"

using namespace domvar;

namespace {

// Returns 64 for main to use as the exit status, which sets a command line that cannot be used
// apart from an operation that failed, where the status is 1.
int usage() {
    std::fprintf(stderr,
                 "usage: domvarctl load <file> | show | set <path> <json> | add <path> <json> |\n"
                 "       remove <path> | invite <container> [<home>] | invitation <id>\n");
    return 64;
}

// Messages go to standard error, so standard output carries only results. Without an error object
// the line ends in "failed".
int failed(const FKErrorPtr& e, const char* what) {
    std::fprintf(stderr, "Error: %s: %s\n", what, e ? e->localizedDescription().c_str() : "failed");
    return 1;
}

// Empty segments are dropped, so leading, trailing and doubled slashes make no difference:
// "/homes//2/" gives "homes" and "2". A path of slashes alone gives an empty list, which edit
// refuses.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        // After the last segment this is one past the size, which ends the loop.
        start = slash + 1;
    }
    return parts;
}

// The element of an array named by an index or by its "id"; -1 when there is none.
long elementIndex(const rapidjson::Value& array, const std::string& segment) {
    char* end = nullptr;
    long index = std::strtol(segment.c_str(), &end, 10);
    // A segment that is a number throughout is taken as an index and is not looked up as an "id".
    // With three elements "2" gives 2, while "3" and "-1" give -1. A number too large for long is
    // clamped by strtol and so falls out of range as well.
    if (!segment.empty() && *end == '\0')
        return index >= 0 && index < long(array.Size()) ? index : -1;
    // The first match wins. The type checks come before GetString because elements may be of any
    // JSON type.
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
        const auto& e = array[i];
        if (e.IsObject() && e.HasMember("id") && e["id"].IsString() &&
            segment == e["id"].GetString())
            return long(i);
    }
    return -1;
}

enum class Edit { Set, Add, Remove };

// Walks a parsed copy of the store to the container of the last segment, makes the change there
// and writes the whole document back. The text is assigned only at the end, so a failure leaves it
// as it was, even when members were already added on the way. Only the path and the JSON syntax
// are checked here, not the rules of a store.
bool edit(std::string& text, Edit kind, const std::string& path, const std::string& json,
          FKErrorPtr* error) {
    auto fail = [&](const std::string& why) {
        return FKSetError(error, FKError::make(DVErrorDomain, DVErrorInvalidArgument, why));
    };
    FKJsonDocument doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return fail("the store on disk is malformed");
    // The value draws on the document's allocator. For Remove it stays null and json is ignored.
    FKJsonDocument value(&doc.GetAllocator());
    if (kind != Edit::Remove) {
        value.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
        if (value.HasParseError()) return fail("the value is not JSON");
    }
    auto parts = split(path);
    if (parts.empty()) return fail("no path");
    rapidjson::Value* at = &doc;
    // Stops one segment early, because the change is made through the parent: for "homes/2/name"
    // it goes to "homes", then to element 2, and leaves "name" as the last segment. A path of one
    // segment stays at the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (at->IsObject()) {
            auto it = at->FindMember(parts[i].c_str());
            if (it == at->MemberEnd()) {
                // Set and Add create missing members as objects, so setting "a/b" to 1 in {} gives
                // {"a": {"b": 1}}. Remove must not create anything, and array elements are never
                // created on the way.
                if (kind == Edit::Remove) return fail("no \"" + parts[i] + "\"");
                rapidjson::Value key(parts[i].c_str(), doc.GetAllocator());
                at->AddMember(key, rapidjson::Value(rapidjson::kObjectType), doc.GetAllocator());
                // Looked up again because adding a member can move the object's storage and leaves
                // the old iterator useless.
                it = at->FindMember(parts[i].c_str());
            }
            at = &it->value;
        } else if (at->IsArray()) {
            long index = elementIndex(*at, parts[i]);
            if (index < 0) return fail("no element \"" + parts[i] + "\"");
            at = &(*at)[rapidjson::SizeType(index)];
        } else {
            return fail("\"" + parts[i] + "\" is neither an object nor an array");
        }
    }
    const std::string& last = parts.back();
    if (at->IsObject()) {
        auto it = at->FindMember(last.c_str());
        if (kind == Edit::Remove) {
            if (it == at->MemberEnd()) return fail("no \"" + last + "\"");
            // RemoveMember fills the gap with the object's last member, so the order of the
            // remaining members can change.
            at->RemoveMember(it);
        } else if (kind == Edit::Add) {
            // Adding to a missing member starts a new array, so the first element needs no
            // separate set.
            if (it == at->MemberEnd()) {
                rapidjson::Value key(last.c_str(), doc.GetAllocator());
                at->AddMember(key, rapidjson::Value(rapidjson::kArrayType), doc.GetAllocator());
                it = at->FindMember(last.c_str());
            }
            if (!it->value.IsArray()) return fail("\"" + last + "\" is not an array");
            it->value.PushBack(rapidjson::Value(value, doc.GetAllocator()), doc.GetAllocator());
        } else if (it == at->MemberEnd()) {
            rapidjson::Value key(last.c_str(), doc.GetAllocator());
            at->AddMember(key, rapidjson::Value(value, doc.GetAllocator()), doc.GetAllocator());
        } else {
            it->value.CopyFrom(value, doc.GetAllocator());
        }
    } else if (at->IsArray()) {
        long index = elementIndex(*at, last);
        // The last segment of an add has to name a member of an object, so an array that is itself
        // an array element cannot be extended this way.
        if (kind == Edit::Add) return fail("add takes the path of an array");
        if (index < 0) return fail("no element \"" + last + "\"");
        // Erasing shifts the later elements down: after index 1 is removed, the former 2 is
        // reached as 1.
        if (kind == Edit::Remove)
            at->Erase(at->Begin() + index);
        else
            (*at)[rapidjson::SizeType(index)].CopyFrom(value, doc.GetAllocator());
    } else {
        return fail("the path does not lead into an object or an array");
    }
    FKJsonStringBuffer buffer;
    FKJsonPrettyWriter<FKJsonStringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    doc.Accept(writer);
    text.assign(buffer.GetString(), buffer.GetSize());
    text += "\n";
    return true;
}

}  // namespace

// Each command is matched together with its exact argument count, so a known command with too few
// or too many arguments falls through to the usage text at the end.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    FKErrorPtr error;
    if (command == "load" && argc == 3) {
        auto data = FKReadFile(argv[2], kMaxStoreBytes, &error);
        if (!data) return failed(error, "cannot read the file");
        if (!writeStoreText(std::string(data->begin(), data->end()), &error))
            return failed(error, "the store was not changed");
        return 0;
    }
    if (command == "show" && argc == 2) {
        auto state = readStore(&error);
        if (!state) return failed(error, "cannot read the store");
        std::fputs(serializeStore(*state).c_str(), stdout);
        return 0;
    }
    if ((command == "set" || command == "add") && argc == 4) {
        Edit kind = command == "set" ? Edit::Set : Edit::Add;
        std::string path = argv[2], json = argv[3];
        // The edit runs on the text that modifyStoreText hands in, not on a copy read beforehand,
        // so reading and replacing stay within one call.
        if (!modifyStoreText(
                [&](std::string& text, FKErrorPtr* e) { return edit(text, kind, path, json, e); },
                &error))
            return failed(error, "the store was not changed");
        return 0;
    }
    if (command == "remove" && argc == 3) {
        std::string path = argv[2];
        if (!modifyStoreText([&](std::string& text,
                                 FKErrorPtr* e) { return edit(text, Edit::Remove, path, "", e); },
                             &error))
            return failed(error, "the store was not changed");
        return 0;
    }
    if (command == "invite" && (argc == 3 || argc == 4)) {
        InvitationRecord r;
        r.id = FKUUID::UUID();
        r.container = argv[2];
        if (r.container.empty() || r.container.size() > kMaxTextBytes) return usage();
        // Without the fourth argument the home stays unset; one that is not a UUID is a usage
        // error and nothing has been written yet.
        if (argc == 4) {
            r.home = FKUUID::initWithUUIDString(argv[3]);
            if (!r.home) return usage();
        }
        std::string token;
        std::getline(std::cin, token);
        // The token is written before the record is added, so an invitation that appears in the
        // store already has its token on disk. Both are tied together by r.id.
        if (!writeSecret(r.id, "token", FKData(token.begin(), token.end()), &error))
            return failed(error, "cannot keep the share token");
        if (!modifyStore(
                [&](StoreState& s) {
                    s.invitations.push_back(r);
                    return true;
                },
                &error))
            return failed(error, "the store was not changed");
        // Printed only once both writes have succeeded, so a caller that reads an identifier can
        // pass it to the invitation command.
        std::printf("%s\n", r.id.UUIDString().c_str());
        return 0;
    }
    if (command == "invitation" && argc == 3) {
        auto id = FKUUID::initWithUUIDString(argv[2]);
        if (!id) return usage();
        auto state = readStore(&error);
        if (!state) return failed(error, "cannot read the store");
        for (const auto& r : state->invitations)
            if (r.id == *id) {
                // Indexed by the state's numeric value, so the order must follow the enum (1
                // prints "accepted") and a new state needs an entry here.
                static const char* const kStates[] = {"pending", "accepted", "declined"};
                std::printf("%s\n", kStates[static_cast<int>(r.state)]);
                return 0;
            }
        // A well-formed identifier that is not in the store exits with 1, a malformed one with 64.
        std::fprintf(stderr, "Error: no such invitation\n");
        return 1;
    }
    return usage();
}
