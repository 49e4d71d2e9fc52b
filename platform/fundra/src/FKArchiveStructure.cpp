/*
 * Converts between plain value structures and keyed archive data without needing the archived
 * classes themselves. Objects are held as a class name plus a dictionary of fields. Writing turns
 * them into archive nodes, wraps the result in a nameless top node under the root key and encodes
 * it; reading decodes, checks that top node and converts back. Both conversions recurse through
 * object fields under the same depth limit, and an empty value signals failure at each stage.
 */
#include "fundra/FKArchiveStructure.h"

#include "PropertyListCodec.h"
#include "fundra/FKKeyedArchiver.h"

using fundra_internal::ArchivedNode;

namespace {

constexpr int kMaxDepth = 256;

FKErrorPtr invalid(const std::string& what) {
    return FKError::make(FKMorvoErrorDomain, FKCoderInvalidValueError, what);
}

// Structure to archived form: FKArchivedObject values become archived nodes.
FKValue toNodes(const FKValue& v, int depth, FKErrorPtr* error) {
    // The callback calls toNodes again on an object's fields, one level deeper, so objects nested
    // inside other objects are converted and counted against the depth limit too.
    return fundra_internal::mapContainers(
        v, depth, kMaxDepth, error, [error](const FKValue& leaf, int at) -> FKValue {
            // An empty value also means failure here, so archiving one has to be refused with its
            // own error.
            if (leaf.isNone()) {
                *error = invalid("cannot archive nothing");
                return {};
            }
            if (!leaf.isObject()) return leaf;
            auto object = leaf.asObject<FKArchivedObject>();
            // The empty class name is reserved for the top node, which the reader recognises by
            // it.
            if (!object || object->archivedClassName().empty()) {
                *error = invalid("only archived objects of a named class can be archived here");
                return {};
            }
            FKValue fields = toNodes(FKValue(object->fields()), at + 1, error);
            if (!fields) return {};
            return FKValue(std::make_shared<const ArchivedNode>(object->archivedClassName(),
                                                                *fields.asDictionary()));
        });
}

// Archived form to structure: archived nodes become FKArchivedObject values.
FKValue fromNodes(const FKValue& v, int depth) {
    // The detailed reason is dropped because FKUnarchivedStructure reports one general error for
    // an unreadable root.
    FKErrorPtr ignored;
    return fundra_internal::mapContainers(
        v, depth, kMaxDepth, &ignored, [](const FKValue& leaf, int at) -> FKValue {
            auto node = leaf.asObject<ArchivedNode>();
            if (!node) return leaf;
            // A nameless node is valid only at the top, so one found deeper makes the conversion
            // fail.
            if (node->archivedClass.empty()) return {};
            FKValue fields = fromNodes(FKValue(node->fields), at + 1);
            if (!fields) return {};
            return FKValue(std::make_shared<const FKArchivedObject>(node->archivedClass,
                                                                    *fields.asDictionary()));
        });
}

}  // namespace

std::string FKArchivedObject::description() const {
    return "<" + archivedClassName_ + " (archived) " + FKValue(fields_).description() + ">";
}

bool FKArchivedObject::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const FKArchivedObject*>(&other);
    return o && o->archivedClassName_ == archivedClassName_ && o->fields_ == fields_;
}

std::optional<FKData> FKArchivedDataWithStructure(const FKValue& root, FKErrorPtr* error) {
    FKErrorPtr e;
    FKValue nodes = toNodes(root, 1, &e);
    if (!nodes) {
        FKSetError(error, e);
        return std::nullopt;
    }
    FKValue top(std::make_shared<const ArchivedNode>(
        std::string(), FKDictionary{{FKKeyedArchiveRootObjectKey, nodes}}));
    FKData out;
    if (!fundra_internal::encodeBinary(top, true, &out, error)) return std::nullopt;
    return out;
}

FKValue FKUnarchivedStructure(const FKData& data, FKErrorPtr* error) {
    FKPropertyListLimits limits;
    limits.maxDepth = kMaxDepth;
    FKErrorPtr err;
    FKValue v = fundra_internal::decodeBinary(data.data(), data.size(), true, limits, &err);
    auto top = v.asObject<ArchivedNode>();
    // This covers both a failed decode and data that decodes to something other than a nameless
    // top node; the decoder's own message is used when there is one.
    if (!top || !top->archivedClass.empty()) {
        FKSetError(error, fundra_internal::readCorrupt(err ? err->localizedDescription()
                                                           : "not a keyed archive"));
        return {};
    }
    auto it = top->fields.find(FKKeyedArchiveRootObjectKey);
    // A missing root key and a root that fails conversion both leave root empty and share the
    // error below.
    FKValue root = it == top->fields.end() ? FKValue() : fromNodes(it->second, 1);
    if (!root) {
        FKSetError(error, FKError::make(FKMorvoErrorDomain, FKCoderValueNotFoundError,
                                        "The archive has no readable root object"));
        return {};
    }
    return root;
}
