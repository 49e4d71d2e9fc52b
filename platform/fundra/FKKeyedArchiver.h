// Secure keyed archiving. A class makes itself archivable by registering, under its class name,
// an encoder that writes its fields into an FKCoder by key and a decoder that rebuilds it from
// an FKDecoder. Decoding takes the list of allowed classes; any other class, an unregistered
// class or malformed data yields nothing and an error (FKCoderReadCorruptError).
//
// Built-in value kinds are allowed by these class names: FKArrayClassName (arrays),
// FKDictionaryClassName (dictionaries), FKStringClassName, FKDataClassName (or
// FKMutableDataClassName), FKNumberClassName (booleans, integers, doubles), FKNullClassName,
// FKDateClassName and FKUUIDClassName. Containers may nest; every element is checked.
//
// The archive is the binary property-list form with objects as tagged nodes; every length,
// count and the nesting depth are bounded when it is read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

extern const char* const FKArrayClassName;        // "FKArray"
extern const char* const FKDictionaryClassName;   // "FKDictionary"
extern const char* const FKStringClassName;       // "FKString"
extern const char* const FKDataClassName;         // "FKData"
extern const char* const FKMutableDataClassName;  // "FKMutableData"
extern const char* const FKNumberClassName;       // "FKNumber"
extern const char* const FKNullClassName;         // "FKNull"
extern const char* const FKDateClassName;         // "FKDate"
extern const char* const FKUUIDClassName;         // "FKUUID"

// Root key of archives made by archivedDataWithRootObject ("root").
extern const char* const FKKeyedArchiveRootObjectKey;

class FKCoder {
  public:
    // Any value: plain values, containers and registered objects (nothing is skipped).
    void encodeObject(const FKValue& value, const std::string& key);
    void encodeBool(bool value, const std::string& key) { encodeObject(FKValue(value), key); }
    void encodeInt64(int64_t value, const std::string& key) { encodeObject(FKValue(value), key); }
    void encodeDouble(double value, const std::string& key) { encodeObject(FKValue(value), key); }
    // Makes the archiving fail with this error.
    void failWithError(FKErrorPtr error);

    bool requiresSecureCoding() const { return true; }

  protected:
    friend struct FKArchiveCodec;
    explicit FKCoder(int depth) : depth_(depth) {}
    FKDictionary fields_;
    FKErrorPtr error_;
    int depth_;
};

class FKDecoder {
  public:
    bool containsValueForKey(const std::string& key) const;
    // The value under key, each object in it checked against the allowed classes of the
    // unarchiving call plus `classes`. Nothing when absent or refused (the refusal also fails
    // the whole unarchiving).
    FKValue decodeObjectOfClasses(const std::vector<std::string>& classes, const std::string& key);
    FKValue decodeObjectOfClass(const std::string& className, const std::string& key) {
        return decodeObjectOfClasses({className}, key);
    }
    // The value under key, checked against the unarchiving call's allowed classes only.
    FKValue decodeObjectForKey(const std::string& key) { return decodeObjectOfClasses({}, key); }
    // Scalars: 0 / false when absent or of another kind.
    bool decodeBoolForKey(const std::string& key) const;
    int64_t decodeInt64ForKey(const std::string& key) const;
    double decodeDoubleForKey(const std::string& key) const;

    // Makes the unarchiving fail with this error (the decoder then answers nothing).
    void failWithError(FKErrorPtr error);
    FKErrorPtr error() const;

    bool requiresSecureCoding() const { return true; }

  protected:
    friend struct FKArchiveCodec;
    struct Context;
    FKDecoder(std::shared_ptr<Context> ctx, const FKDictionary* fields, int depth)
        : ctx_(std::move(ctx)), fields_(fields), depth_(depth) {}
    std::shared_ptr<Context> ctx_;
    const FKDictionary* fields_;
    int depth_;
};

using FKEncodeFunction = std::function<void(const FKObject& object, FKCoder& coder)>;
using FKDecodeFunction = std::function<FKObjectPtr(FKDecoder& decoder)>;

// Registers (or replaces) the coding of a class. Thread-safe.
void FKRegisterSecureCodingClass(const std::string& className, FKEncodeFunction encode,
                                 FKDecodeFunction decode);

// Registers a class T with `void encodeWithCoder(FKCoder&) const` and
// `static std::shared_ptr<T> initWithCoder(FKDecoder&)` (nullptr refuses the data).
template <class T>
void FKRegisterSecureCodingClass(const std::string& className) {
    FKRegisterSecureCodingClass(
        className,
        [](const FKObject& object, FKCoder& coder) {
            static_cast<const T&>(object).encodeWithCoder(coder);
        },
        [](FKDecoder& decoder) -> FKObjectPtr { return T::initWithCoder(decoder); });
}

bool FKIsSecureCodingClassRegistered(const std::string& className);

// An archiver used by key at the top level: encode values with the FKCoder operations, then
// take encodedData().
class FKKeyedArchiver : public FKCoder {
  public:
    explicit FKKeyedArchiver(bool requiringSecureCoding = true);
    // The archive of everything encoded so far; nothing, with the error, when an encoding failed.
    std::optional<FKData> encodedData(FKErrorPtr* error = nullptr) const;

    // Archives the value. Nothing, with an error (FKCoderInvalidValueError), when it holds an
    // object whose class is not registered, or nothing itself. requiringSecureCoding is accepted
    // for the platform's signature; archives are always secure.
    static std::optional<FKData> archivedDataWithRootObject(const FKValue& root,
                                                            bool requiringSecureCoding,
                                                            FKErrorPtr* error = nullptr);
};

// An unarchiver used by key at the top level (decodeObjectOfClasses per key). Its own allowed
// list is empty, so every object decoded must be allowed by the call.
class FKKeyedUnarchiver : public FKDecoder {
  public:
    // Nothing, with FKCoderReadCorruptError, when the data is not a well-formed archive.
    static std::shared_ptr<FKKeyedUnarchiver> initForReadingFromData(const FKData& data,
                                                                     FKErrorPtr* error = nullptr);

    static FKValue unarchivedObjectOfClasses(const std::vector<std::string>& classes,
                                             const FKData& data, FKErrorPtr* error = nullptr);
    static FKValue unarchivedObjectOfClass(const std::string& className, const FKData& data,
                                           FKErrorPtr* error = nullptr) {
        return unarchivedObjectOfClasses({className}, data, error);
    }

  private:
    struct Private;
    explicit FKKeyedUnarchiver(std::shared_ptr<Private> p);
    std::shared_ptr<Private> p_;
};

// A keyed archive kept decoded, for a store that rewrites a large array of objects with few of
// them changed: when the root is an array, the bytes of each element's encoding are kept beside
// its decoded value. Archiving an array through it keeps the encoding and the decoded object of
// every element that is one of its own decoded objects (the same object), so only the other
// elements are encoded and decoded again. Its data is always an archive of its root object that
// unarchivedObjectOfClasses reads back as rootObject(). Immutable; share it freely.
class FKIncrementalArchive {
  public:
    // Reads data as unarchivedObjectOfClasses(classes, data) does: rootObject() is that answer
    // (nothing when refused) and error() its error. With a previous archive of the same classes,
    // an element whose bytes are those of one of its elements answers that element's decoded
    // object without decoding (another writer's rewrite that changed a few elements).
    static std::shared_ptr<const FKIncrementalArchive> unarchive(
        std::vector<std::string> classes, FKValue data,
        const FKIncrementalArchive* previous = nullptr);

    // The archive of array (archivedDataWithRootObject's data, up to the bytes of the elements
    // kept), read back with the same classes. Nothing, with the error, when an element cannot be
    // archived.
    std::shared_ptr<const FKIncrementalArchive> archiveArray(const FKArray& array,
                                                             FKErrorPtr* error = nullptr) const;

    // The archive, as an FKValue holding its data.
    const FKValue& data() const { return data_; }
    const FKValue& rootObject() const { return root_; }
    const FKErrorPtr& error() const { return error_; }
    const std::vector<std::string>& classes() const { return classes_; }

  private:
    struct Element {
        size_t offset = 0, length = 0;  // its bytes in data()
        size_t values = 0;              // values it holds, for the reader's bound
    };
    struct Private;
    FKIncrementalArchive() = default;

    std::vector<std::string> classes_;
    FKValue data_;
    FKValue root_;
    FKErrorPtr error_;
    std::vector<Element> elements_;  // one per element of root_ when it is an array, else none
};
