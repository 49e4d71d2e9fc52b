// How the arguments of protocol operations travel. Plain kinds go as message values of their own
// kind; objects, containers of objects and property-list values go as secure keyed archives and
// are decoded only with the classes the interface allows for that argument.
//
// Supported argument types: bool, signed and unsigned integers, double, std::string, FKData,
// FKUUID, FKValue, FKDictionary, FKErrorPtr, std::vector<std::string>,
// std::shared_ptr<const T> and std::vector<std::shared_ptr<const T>> for an FKObject class T
// registered for secure coding, std::optional of any of these, and relm_object_t itself (for
// descriptors and endpoints).
//
// An object argument is allowed by the classes set on the interface for it (setClasses); a class
// T that declares `static constexpr const char* kClassName` is allowed without being set.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKValue.h"
#include "relm/relm.h"

using FKRelmClassList = std::vector<std::string>;

namespace fkrelm_detail {

// The property-list classes every archived value may hold.
const FKRelmClassList& plistClasses();
// Archives a value (nothing and an error when it holds an unregistered class).
relm_object_t archive(const FKValue& value, FKErrorPtr* error);
// Unarchives data with the given allowed classes.
FKValue unarchive(const relm_object_t& data, const FKRelmClassList& allowed, FKErrorPtr* error);
// The text names what was expected, not what arrived. The decoders below pass it to FKSetError and
// return that result as their failure.
FKErrorPtr decodeError(const std::string& what);

// The fallback, chosen when T has no kClassName. The second parameter exists only so that the
// specialization below can drop out without a compile error.
template <class T, class = void>
struct HasClassName : std::false_type {};
template <class T>
struct HasClassName<T, std::void_t<decltype(T::kClassName)>> : std::true_type {};

// Takes the list by value, so the name is added to a copy and the interface's own list stays as it
// was.
template <class T>
FKRelmClassList withOwnName(FKRelmClassList allowed) {
    if constexpr (HasClassName<T>::value) allowed.push_back(T::kClassName);
    return allowed;
}

}  // namespace fkrelm_detail

// Message values and the base framework's values, converted kind for kind (descriptors,
// endpoints and connections have no FKValue: nothing; FKValue objects and dates have no message
// value: their description as a string).
FKValue FKRelmValueFromMessageValue(const relm_object_t& object);
relm_object_t FKRelmMessageValueFromValue(const FKValue& value);

// Left undefined on purpose: an argument type without a codec fails at compile time, not when a
// message is sent. The second parameter gives the partial specializations a place for their
// enable_if conditions.
template <class T, class = void>
struct FKRelmArgumentCodec;

template <>
struct FKRelmArgumentCodec<bool> {
    static relm_object_t encode(bool v, FKErrorPtr*) { return relm_bool_create(v); }
    // The pattern of the plain kinds: the message kind must match exactly, and out is written only
    // after the check, so a failed decode leaves it untouched.
    static bool decode(const relm_object_t& o, const FKRelmClassList&, bool& out, FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_BOOL)
            return FKSetError(e, fkrelm_detail::decodeError("bool"));
        out = relm_bool_get_value(o);
        return true;
    }
};

// One codec for all integer widths. bool is also an integral type, but it travels as its own kind
// and is excluded here.
template <class T>
struct FKRelmArgumentCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    // The value is widened to 64 bits and its signedness selects the message kind. Both ends must
    // therefore agree on signedness: an int 5 does not decode as an unsigned 5, though it does
    // decode as an int64_t.
    static relm_object_t encode(T v, FKErrorPtr*) {
        if constexpr (std::is_signed_v<T>)
            return relm_int64_create(int64_t(v));
        else
            return relm_uint64_create(uint64_t(v));
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList&, T& out, FKErrorPtr* e) {
        if constexpr (std::is_signed_v<T>) {
            if (relm_get_type(o) != RELM_TYPE_INT64)
                return FKSetError(e, fkrelm_detail::decodeError("signed integer"));
            int64_t v = relm_int64_get_value(o);
            // The wire value may be wider than T, so it is checked before narrowing. For int8_t a
            // 200 is refused here; the cast alone would turn it into -56.
            if (v < int64_t(std::numeric_limits<T>::min()) ||
                v > int64_t(std::numeric_limits<T>::max()))
                return FKSetError(e, fkrelm_detail::decodeError("integer in range"));
            out = T(v);
        } else {
            if (relm_get_type(o) != RELM_TYPE_UINT64)
                return FKSetError(e, fkrelm_detail::decodeError("unsigned integer"));
            uint64_t v = relm_uint64_get_value(o);
            // Only the upper bound needs a check, as the value cannot be negative. For uint8_t a
            // 300 is refused instead of becoming 44.
            if (v > uint64_t(std::numeric_limits<T>::max()))
                return FKSetError(e, fkrelm_detail::decodeError("integer in range"));
            out = T(v);
        }
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<double> {
    static relm_object_t encode(double v, FKErrorPtr*) { return relm_double_create(v); }
    // Integers are not accepted in place of a double; a sender that encodes 3 as an int fails
    // here.
    static bool decode(const relm_object_t& o, const FKRelmClassList&, double& out, FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_DOUBLE)
            return FKSetError(e, fkrelm_detail::decodeError("double"));
        out = relm_double_get_value(o);
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<std::string> {
    static relm_object_t encode(const std::string& v, FKErrorPtr*) {
        return relm::Object::makeString(v);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList&, std::string& out,
                       FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_STRING)
            return FKSetError(e, fkrelm_detail::decodeError("string"));
        out = o->stringValue();
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<FKData> {
    static relm_object_t encode(const FKData& v, FKErrorPtr*) { return relm::Object::makeData(v); }
    static bool decode(const relm_object_t& o, const FKRelmClassList&, FKData& out, FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_DATA)
            return FKSetError(e, fkrelm_detail::decodeError("data"));
        out = o->dataValue();
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<FKUUID> {
    static relm_object_t encode(const FKUUID& v, FKErrorPtr*) {
        return relm_uuid_create(v.bytes().data());
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList&, FKUUID& out, FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_UUID)
            return FKSetError(e, fkrelm_detail::decodeError("UUID"));
        out = FKUUID(o->uuidValue());
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<FKValue> {
    // An empty value has no archive and travels as a null message value, which decode recognises
    // before it tries to unarchive.
    static relm_object_t encode(const FKValue& v, FKErrorPtr* e) {
        if (v.isNone()) return relm_null_create();
        return fkrelm_detail::archive(v, e);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed, FKValue& out,
                       FKErrorPtr* e) {
        // Null has to be handled first: it is the one case where an empty result is a success.
        // Past this point an empty value means that unarchiving failed.
        if (relm_get_type(o) == RELM_TYPE_NULL) {
            out = FKValue();
            return true;
        }
        // The property-list classes are always permitted, and the interface's classes are added to
        // a copy of that list. A plain dictionary thus decodes with an empty allowed list, while
        // objects inside it need their class named.
        FKRelmClassList classes = fkrelm_detail::plistClasses();
        classes.insert(classes.end(), allowed.begin(), allowed.end());
        out = fkrelm_detail::unarchive(o, classes, e);
        return !out.isNone();
    }
};

template <>
struct FKRelmArgumentCodec<FKDictionary> {
    static relm_object_t encode(const FKDictionary& v, FKErrorPtr* e) {
        // Shares the FKValue encoding, so the two types have the same wire form and a dictionary
        // can be received as an FKValue.
        return FKRelmArgumentCodec<FKValue>::encode(FKValue(v), e);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed, FKDictionary& out,
                       FKErrorPtr* e) {
        FKValue v;
        if (!FKRelmArgumentCodec<FKValue>::decode(o, allowed, v, e)) return false;
        // A null message succeeds as an empty dictionary, so a receiver cannot tell "nothing sent"
        // from "no entries". Use std::optional where that difference matters.
        if (v.isNone()) {
            out.clear();
            return true;
        }
        // The FKValue decoder accepts any property-list value, a string or an array for example,
        // so the kind is checked here.
        if (!v.asDictionary()) return FKSetError(e, fkrelm_detail::decodeError("dictionary"));
        out = *v.asDictionary();
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<FKErrorPtr> {
    static relm_object_t encode(const FKErrorPtr& v, FKErrorPtr*);
    static bool decode(const relm_object_t& o, const FKRelmClassList&, FKErrorPtr& out,
                       FKErrorPtr* e);
};

template <>
struct FKRelmArgumentCodec<relm_object_t> {
    // A null pointer becomes a null message value. Since decode hands over whatever arrived, the
    // receiver gets an object of the null kind, not a null pointer.
    static relm_object_t encode(const relm_object_t& v, FKErrorPtr*) {
        return v ? v : relm_null_create();
    }
    // Does no kind check and cannot fail. The operation that receives the argument has to check
    // that it is the descriptor or endpoint it expects.
    static bool decode(const relm_object_t& o, const FKRelmClassList&, relm_object_t& out,
                       FKErrorPtr*) {
        out = o;
        return true;
    }
};

template <>
struct FKRelmArgumentCodec<std::vector<std::string>> {
    // Strings are plain kinds, so the list travels as a message array of string values and no
    // archive or allowed class is involved.
    static relm_object_t encode(const std::vector<std::string>& v, FKErrorPtr*) {
        auto a = relm_array_create();
        for (const auto& s : v) relm_array_append_value(a, relm::Object::makeString(s));
        return a;
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList&,
                       std::vector<std::string>& out, FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_ARRAY)
            return FKSetError(e, fkrelm_detail::decodeError("array of strings"));
        // The output is filled while the elements are checked: with "a" followed by an integer,
        // decode returns false and out already holds "a". Use out only after a true result.
        out.clear();
        for (const auto& s : *o->array()) {
            if (relm_get_type(s) != RELM_TYPE_STRING)
                return FKSetError(e, fkrelm_detail::decodeError("array of strings"));
            out.push_back(s->stringValue());
        }
        return true;
    }
};

// Objects travel as a keyed archive, and T itself need not be listed by the interface when it
// declares kClassName.
template <class T>
struct FKRelmArgumentCodec<std::shared_ptr<const T>,
                           std::enable_if_t<std::is_base_of_v<FKObject, T>>> {
    static relm_object_t encode(const std::shared_ptr<const T>& v, FKErrorPtr* e) {
        if (!v) return relm_null_create();
        return fkrelm_detail::archive(FKValue(FKObjectPtr(v)), e);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed,
                       std::shared_ptr<const T>& out, FKErrorPtr* e) {
        // Null is a valid argument and gives a null pointer with success, so a null pointer after
        // unarchiving can only mean failure.
        if (relm_get_type(o) == RELM_TYPE_NULL) {
            out = nullptr;
            return true;
        }
        FKValue v = fkrelm_detail::unarchive(o, fkrelm_detail::withOwnName<T>(allowed), e);
        out = v.template asObject<T>();
        // Reached with out null when unarchiving failed and also when an allowed class other than
        // T was decoded. The allowed list by itself does not guarantee the type.
        if (!out) return FKSetError(e, fkrelm_detail::decodeError("object of the declared class"));
        return true;
    }
};

// Lets an operation declare a pointer to a mutable object. The const condition is needed because
// shared_ptr<const T> would otherwise match this specialization as well as the one above.
template <class T>
struct FKRelmArgumentCodec<
    std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<FKObject, T> && !std::is_const_v<T>>> {
    static relm_object_t encode(const std::shared_ptr<T>& v, FKErrorPtr* e) {
        return FKRelmArgumentCodec<std::shared_ptr<const T>>::encode(v, e);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed,
                       std::shared_ptr<T>& out, FKErrorPtr* e) {
        // Decoded into a local first, so out changes only on success. The cast shares ownership of
        // the decoded object and makes no copy.
        std::shared_ptr<const T> c;
        if (!FKRelmArgumentCodec<std::shared_ptr<const T>>::decode(o, allowed, c, e)) return false;
        out = std::const_pointer_cast<T>(c);
        return true;
    }
};

template <class T>
struct FKRelmArgumentCodec<std::vector<std::shared_ptr<const T>>,
                           std::enable_if_t<std::is_base_of_v<FKObject, T>>> {
    // The whole vector becomes one archive, not a message array of archives. A null element is
    // written as an explicit null value, so the elements after it keep their positions.
    static relm_object_t encode(const std::vector<std::shared_ptr<const T>>& v, FKErrorPtr* e) {
        FKArray items;
        for (const auto& o : v) items.push_back(o ? FKValue(FKObjectPtr(o)) : FKValue::null());
        return fkrelm_detail::archive(FKValue(std::move(items)), e);
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed,
                       std::vector<std::shared_ptr<const T>>& out, FKErrorPtr* e) {
        FKRelmClassList classes = fkrelm_detail::withOwnName<T>(allowed);
        // The top object of the archive is the array, so its class has to be allowed along with
        // that of the elements.
        classes.push_back(FKArrayClassName);
        FKValue v = fkrelm_detail::unarchive(o, classes, e);
        if (!v.asArray()) return FKSetError(e, fkrelm_detail::decodeError("array of objects"));
        out.clear();
        for (const auto& item : *v.asArray()) {
            auto obj = item.template asObject<T>();
            // The first element that does not yield a T ends the decode with an error. The
            // elements before it are already in out, so out counts only after a true result.
            if (!obj)
                return FKSetError(
                    e, fkrelm_detail::decodeError("array of objects of the declared class"));
            out.push_back(std::move(obj));
        }
        return true;
    }
};

template <class T>
struct FKRelmArgumentCodec<std::optional<T>> {
    // Adds no wrapper: a present value has exactly the wire form of T, and nullopt is a null
    // message value.
    static relm_object_t encode(const std::optional<T>& v, FKErrorPtr* e) {
        return v ? FKRelmArgumentCodec<T>::encode(*v, e) : relm_null_create();
    }
    static bool decode(const relm_object_t& o, const FKRelmClassList& allowed,
                       std::optional<T>& out, FKErrorPtr* e) {
        // Null is taken as nullopt before T's own codec sees it. For types that use null
        // themselves the distinction is lost: an optional FKValue holding an empty value comes
        // back as nullopt.
        if (relm_get_type(o) == RELM_TYPE_NULL) {
            out.reset();
            return true;
        }
        // T must be default constructible. Decoding into a local keeps the old content of out when
        // T's codec fails.
        T v;
        if (!FKRelmArgumentCodec<T>::decode(o, allowed, v, e)) return false;
        out = std::move(v);
        return true;
    }
};
