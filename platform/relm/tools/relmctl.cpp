// relmctl: pokes a service of the device root (NERITH_ROOT) by hand.
//
//   relmctl send [--no-reply] <service> '<typed JSON dictionary>'
//       sends a raw message and prints the reply as typed JSON
//   relmctl call <service> <selector> ['<typed JSON array of arguments>']
//       calls an operation of a protocol service and prints the reply's arguments
//
// Typed JSON: {"$uint64": 5}, {"$int64": -1}, {"$double": 2}, {"$data": "<base64>"},
// {"$uuid": "..."}, {"$fd": "/path"} (opened read-only); for protocol calls also
// {"$archive": <value>}, a value sent as a secure keyed archive. Inside an archive,
// {"$class": "Name", "field": value, ...} is an archived object of that class with those fields
// and {"$date": "2024-01-01T00:00:00Z"} a date. Replies that hold archives print in the same
// forms, objects of any class included.
#include <cstdio>
#include <cstring>
#include <string>

#include "fundra/FKArchiveStructure.h"
#include "fundra/FKKeyedArchiver.h"
#include "relm/FKRelmArgumentCodec.h"
#include "relm/FKRelmWire.h"
#include "relm/TypedJson.h"
#include "relm/relm.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: relmctl send [--no-reply] <service> '<JSON dictionary>'\n"
                 "       relmctl call <service> <selector> ['<JSON array of arguments>']\n");
    return 2;
}

// A typed-JSON value inside "$archive" as an archivable value: {"$class": ...} dictionaries
// become archived objects, {"$date": ...} dates.
FKValue archivable(const relm_object_t& v, std::string* error) {
    if (relm_get_type(v) == RELM_TYPE_ARRAY) {
        FKArray out;
        for (const auto& e : *v->array()) {
            FKValue a = archivable(e, error);
            if (a.isNone()) return {};
            out.push_back(std::move(a));
        }
        return FKValue(std::move(out));
    }
    if (relm_get_type(v) == RELM_TYPE_DICTIONARY) {
        auto date = relm_dictionary_get_value(v, "$date");
        if (date && relm_dictionary_get_count(v) == 1) {
            FKDate d;
            if (relm_get_type(date) != RELM_TYPE_STRING ||
                !FKDate::parseISO8601(date->stringValue(), &d)) {
                *error = "$date needs an ISO 8601 date";
                return {};
            }
            return FKValue(d);
        }
        auto cls = relm_dictionary_get_value(v, "$class");
        FKDictionary fields;
        bool ok = true;
        relm_dictionary_apply(v, [&](const char* key, const relm_object_t& e) {
            if (cls && std::strcmp(key, "$class") == 0) return true;
            FKValue a = archivable(e, error);
            if (a.isNone()) return ok = false;
            fields.emplace(key, std::move(a));
            return true;
        });
        if (!ok) return {};
        if (!cls) return FKValue(std::move(fields));
        if (relm_get_type(cls) != RELM_TYPE_STRING || cls->stringValue().empty()) {
            *error = "$class needs a class name";
            return {};
        }
        return FKValue(
            std::make_shared<const FKArchivedObject>(cls->stringValue(), std::move(fields)));
    }
    FKValue plain = FKRelmValueFromMessageValue(v);
    if (plain.isNone()) *error = "a value that cannot be archived";
    return plain;
}

// Replaces {"$archive": value} wrappers (parsed as one-key dictionaries) by keyed archives.
relm_object_t archiveArguments(const relm_object_t& args, std::string* error) {
    auto out = relm_array_create();
    for (const auto& a : *args->array()) {
        auto inner = relm_dictionary_get_value(a, "$archive");
        if (relm_get_type(a) == RELM_TYPE_DICTIONARY && relm_dictionary_get_count(a) == 1 &&
            inner) {
            FKValue v = archivable(inner, error);
            FKErrorPtr e;
            auto data = v.isNone() ? std::nullopt : FKArchivedDataWithStructure(v, &e);
            if (!data) {
                *error = "cannot archive an argument" + (error->empty() ? "" : ": " + *error);
                return nullptr;
            }
            relm_array_append_value(out, relm::Object::makeData(*data));
        } else {
            relm_array_append_value(out, a);
        }
    }
    return out;
}

// An unarchived value in the typed-JSON forms above.
relm_object_t printable(const FKValue& v) {
    if (const FKArray* a = v.asArray()) {
        auto out = relm_array_create();
        for (const auto& e : *a) relm_array_append_value(out, printable(e));
        return out;
    }
    auto dictionary = [](const FKDictionary& fields, const std::string* cls) {
        auto d = relm_dictionary_create();
        if (cls) relm_dictionary_set_string(d, "$class", cls->c_str());
        for (const auto& [k, e] : fields) relm_dictionary_set_value(d, k.c_str(), printable(e));
        return d;
    };
    if (const FKDictionary* d = v.asDictionary()) return dictionary(*d, nullptr);
    if (auto object = v.asObject<FKArchivedObject>())
        return dictionary(object->fields(), &object->archivedClassName());
    if (auto date = v.asDate()) {
        auto d = relm_dictionary_create();
        relm_dictionary_set_string(d, "$date", date->ISO8601String().c_str());
        return d;
    }
    return FKRelmMessageValueFromValue(v);
}

// Data that holds a keyed archive prints as {"$archive": ...}.
relm_object_t unarchiveForPrinting(const relm_object_t& v) {
    if (relm_get_type(v) == RELM_TYPE_DATA) {
        FKValue structure = FKUnarchivedStructure(v->dataValue(), nullptr);
        if (!structure.isNone()) {
            auto d = relm_dictionary_create();
            relm_dictionary_set_value(d, "$archive", printable(structure));
            return d;
        }
    }
    if (relm_get_type(v) == RELM_TYPE_ARRAY) {
        auto a = relm_array_create();
        for (const auto& e : *v->array()) relm_array_append_value(a, unarchiveForPrinting(e));
        return a;
    }
    return v;
}

relm_connection_t connect(const char* service) {
    auto c = relm_connection_create_named_service(service, nullptr, 0);
    if (!c) return nullptr;
    relm_connection_set_event_handler(c, [](relm_object_t) {});
    relm_connection_resume(c);
    return c;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "relmctl: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    std::string error;
    if (cmd == "send") {
        int i = 2;
        bool noReply = false;
        if (i < argc && std::strcmp(argv[i], "--no-reply") == 0) {
            noReply = true;
            ++i;
        }
        if (argc - i != 2) return usage();
        auto message = relm::parseTypedJson(argv[i + 1], &error, relm::kTypedJsonAllowFds);
        if (!message || relm_get_type(message) != RELM_TYPE_DICTIONARY)
            return fail("the message must be a JSON dictionary" +
                        (error.empty() ? "" : ": " + error));
        auto c = connect(argv[i]);
        if (!c) return fail(std::string("invalid service name ") + argv[i]);
        if (noReply) {
            // The message is written to the socket before the send returns.
            relm_connection_send_message(c, message);
            relm_connection_cancel(c);
            return 0;
        }
        auto reply = relm_connection_send_message_with_reply_sync(c, message);
        relm_connection_cancel(c);
        if (relm_get_type(reply) != RELM_TYPE_DICTIONARY)
            return fail("no reply: " + relm_copy_description(reply));
        std::printf("%s\n", relm::printTypedJson(reply, true).c_str());
        return 0;
    }
    if (cmd == "call") {
        if (argc != 4 && argc != 5) return usage();
        relm_object_t args = relm_array_create();
        if (argc == 5) {
            args = relm::parseTypedJson(argv[4], &error,
                                        relm::kTypedJsonAllowFds | relm::kTypedJsonKeepArchive);
            if (!args || relm_get_type(args) != RELM_TYPE_ARRAY)
                return fail("the arguments must be a JSON array" +
                            (error.empty() ? "" : ": " + error));
            args = archiveArguments(args, &error);
            if (!args) return fail(error);
        }
        auto message = relm_dictionary_create();
        relm_dictionary_set_string(message, fkrelm_wire::kSelectorKey, argv[3]);
        relm_dictionary_set_value(message, fkrelm_wire::kArgumentsKey, args);
        auto c = connect(argv[2]);
        if (!c) return fail(std::string("invalid service name ") + argv[2]);
        auto reply = relm_connection_send_message_with_reply_sync(c, message);
        relm_connection_cancel(c);
        if (relm_get_type(reply) != RELM_TYPE_DICTIONARY)
            return fail("no reply: " + relm_copy_description(reply));
        if (auto e = relm_dictionary_get_value(reply, fkrelm_wire::kErrorKey))
            return fail("the service refused the call: " + relm::printTypedJson(e));
        auto replyArgs = relm_dictionary_get_array(reply, fkrelm_wire::kArgumentsKey);
        std::printf("%s\n", relm::printTypedJson(unarchiveForPrinting(replyArgs), true).c_str());
        return 0;
    }
    return usage();
}
