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
    if (depth > kMaxDepth) {
        *error = invalid("nesting too deep to archive");
        return {};
    }
    switch (v.kind()) {
        case FKValueKind::None:
            *error = invalid("cannot archive nothing");
            return {};
        case FKValueKind::Array: {
            FKArray out;
            for (const auto& e : *v.asArray()) {
                FKValue n = toNodes(e, depth + 1, error);
                if (!n) return {};
                out.push_back(std::move(n));
            }
            return FKValue(std::move(out));
        }
        case FKValueKind::Dictionary: {
            FKDictionary out;
            for (const auto& [k, e] : *v.asDictionary()) {
                FKValue n = toNodes(e, depth + 1, error);
                if (!n) return {};
                out.emplace(k, std::move(n));
            }
            return FKValue(std::move(out));
        }
        case FKValueKind::Object: {
            auto object = v.asObject<FKArchivedObject>();
            if (!object || object->archivedClassName().empty()) {
                *error = invalid("only archived objects of a named class can be archived here");
                return {};
            }
            FKValue fields = toNodes(FKValue(object->fields()), depth + 1, error);
            if (!fields) return {};
            return FKValue(std::make_shared<const ArchivedNode>(object->archivedClassName(),
                                                                *fields.asDictionary()));
        }
        default:
            return v;
    }
}

// Archived form to structure.
FKValue fromNodes(const FKValue& v, int depth) {
    if (depth > kMaxDepth) return {};
    if (const FKArray* a = v.asArray()) {
        FKArray out;
        for (const auto& e : *a) {
            FKValue s = fromNodes(e, depth + 1);
            if (!s) return {};
            out.push_back(std::move(s));
        }
        return FKValue(std::move(out));
    }
    if (const FKDictionary* d = v.asDictionary()) {
        FKDictionary out;
        for (const auto& [k, e] : *d) {
            FKValue s = fromNodes(e, depth + 1);
            if (!s) return {};
            out.emplace(k, std::move(s));
        }
        return FKValue(std::move(out));
    }
    if (auto node = v.asObject<ArchivedNode>()) {
        if (node->archivedClass.empty()) return {};
        FKValue fields = fromNodes(FKValue(node->fields), depth + 1);
        if (!fields) return {};
        return FKValue(
            std::make_shared<const FKArchivedObject>(node->archivedClass, *fields.asDictionary()));
    }
    return v;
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
    if (!top || !top->archivedClass.empty()) {
        FKSetError(error, fundra_internal::readCorrupt(err ? err->localizedDescription()
                                                           : "not a keyed archive"));
        return {};
    }
    auto it = top->fields.find(FKKeyedArchiveRootObjectKey);
    FKValue root = it == top->fields.end() ? FKValue() : fromNodes(it->second, 1);
    if (!root) {
        FKSetError(error, FKError::make(FKMorvoErrorDomain, FKCoderValueNotFoundError,
                                        "The archive has no readable root object"));
        return {};
    }
    return root;
}
