/*
 * Turns values into binary keyed archives and back, using encode and decode functions registered
 * under class names. Encoding replaces each object with an ArchivedNode holding its class name and
 * keyed fields, then writes the tree; decoding reads that tree and resolves it against the classes
 * the caller allows. The first error sticks, in the coder or in the context that nested decoders
 * share, and later steps then yield nothing. Incremental archives also record where each element
 * of a root array lies in the bytes, so that a later reading or writing can reuse it.
 */
#include "fundra/FKKeyedArchiver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "PropertyListCodec.h"
#include "fundra/FKProcessShared.h"

using fundra_internal::ArchivedNode;

const char* const FKArrayClassName = "FKArray";
const char* const FKDictionaryClassName = "FKDictionary";
const char* const FKStringClassName = "FKString";
const char* const FKDataClassName = "FKData";
const char* const FKMutableDataClassName = "FKMutableData";
const char* const FKNumberClassName = "FKNumber";
const char* const FKNullClassName = "FKNull";
const char* const FKDateClassName = "FKDate";
const char* const FKUUIDClassName = "FKUUID";
const char* const FKKeyedArchiveRootObjectKey = "root";

namespace {

// Bounds nesting when encoding, reading and resolving, so that recursion stays finite. In resolve
// a value at depth 256 is still accepted and one at 257 is refused.
constexpr int kMaxObjectDepth = 256;

// Either function may be empty: encoding and decoding each test the one they need, so a class can
// be registered for one direction.
struct Coding {
    FKEncodeFunction encode;
    FKDecodeFunction decode;
};

std::mutex gRegistryMutex;
std::unordered_map<std::string, Coding>& registry() {
    // Never destroyed: decoding on another thread may still look classes up at exit.
    static FKNoDestroy<std::unordered_map<std::string, Coding>> r;
    return r.get();
}

// Copies the pair out so that the registry is unlocked while the functions run. They may encode or
// decode nested objects, which comes back here and would deadlock on a mutex still held.
bool lookup(const std::string& name, Coding* out) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = registry().find(name);
    if (it == registry().end()) return false;
    *out = it->second;
    return true;
}

FKErrorPtr invalidValue(const std::string& what) {
    return FKError::make(FKMorvoErrorDomain, FKCoderInvalidValueError, what);
}

FKErrorPtr readCorrupt(const std::string& what) {
    return FKError::make(
        FKMorvoErrorDomain, FKCoderReadCorruptError,
        "The data couldn't be read because it isn't in the correct format: " + what);
}

using ClassList = std::vector<std::string>;

// A class named in either list is enough: callers pass the list of the whole reading and the one
// given for a single decode call.
bool allowed(const ClassList& a, const ClassList& b, const char* name) {
    return std::find(a.begin(), a.end(), name) != a.end() ||
           std::find(b.begin(), b.end(), name) != b.end();
}

}  // namespace

// Shared by all decoders of one reading, so a failure deep inside a nested object is seen by the
// decoders above it.
struct FKDecoder::Context {
    ClassList allowed;
    FKErrorPtr error;
};

struct FKArchiveCodec {
    // Turns a value into its archived form: registered objects become tagged nodes.
    static FKValue toArchived(const FKValue& v, int depth, FKErrorPtr* error) {
        // error is written without a null test, so callers must pass a real pointer. Leaves that
        // are not objects go through unchanged.
        return fundra_internal::mapContainers(
            v, depth, kMaxObjectDepth, error, [error](const FKValue& leaf, int at) -> FKValue {
                if (leaf.isNone()) {
                    *error = invalidValue("cannot archive nothing");
                    return {};
                }
                if (!leaf.isObject()) return leaf;
                auto object = leaf.asObject();
                std::string name = object->className();
                Coding coding;
                if (name.empty() || !lookup(name, &coding) || !coding.encode) {
                    *error = invalidValue("class '" + name + "' does not support secure coding");
                    return {};
                }
                // An object counts as a level of its own: one at depth 0 has fields starting at
                // depth 1. Objects that encode other objects therefore reach the depth limit too,
                // although each one starts a new coder.
                FKCoder child(at + 1);
                // Exceptions from a registered function become coder errors. If the function had
                // already recorded a failure before throwing, failWithError keeps that earlier
                // one.
                try {
                    coding.encode(*object, child);
                } catch (const std::exception& e) {
                    child.failWithError(
                        invalidValue("encoding '" + name + "' failed: " + e.what()));
                } catch (...) {
                    child.failWithError(invalidValue("encoding '" + name + "' failed"));
                }
                // Handing the child's error up lets encode store it in the parent coder, and so on
                // up to the archiver.
                if (child.error_) {
                    *error = child.error_;
                    return {};
                }
                return FKValue(
                    std::make_shared<const ArchivedNode>(name, std::move(child.fields_)));
            });
    }

    static void encode(FKCoder& coder, const FKValue& value, const std::string& key) {
        // A value that tests false is skipped without an error, so its key is simply absent from
        // the archive. After a failure further calls do nothing.
        if (coder.error_ || !value) return;
        FKErrorPtr err;
        FKValue a = toArchived(value, coder.depth_, &err);
        if (!a) {
            coder.error_ = err;
            return;
        }
        // Encoding twice under one key keeps the later value.
        coder.fields_[key] = std::move(a);
    }

    // Records only the first reason and returns nothing, so that callers can return its result
    // directly.
    static FKValue refuse(FKDecoder::Context& ctx, const std::string& what) {
        if (!ctx.error) ctx.error = readCorrupt(what);
        return {};
    }

    // Rebuilds a decoded value, checking every element against the allowed classes.
    static FKValue resolve(const std::shared_ptr<FKDecoder::Context>& ctx, const FKValue& v,
                           const ClassList& extra, int depth) {
        auto& c = *ctx;
        if (depth > kMaxObjectDepth) return refuse(c, "nesting too deep");
        // The base list holds for the whole reading; extra comes from one decode call and follows
        // the value down through arrays and dictionaries.
        const ClassList& base = c.allowed;
        auto need = [&](const char* name) { return allowed(base, extra, name); };
        auto notAllowed = [&](const std::string& name) {
            return refuse(c, "value of class '" + name + "' is not allowed");
        };
        switch (v.kind()) {
            case FKValueKind::None:
                return {};
            case FKValueKind::Null:
                return need(FKNullClassName) ? v : notAllowed(FKNullClassName);
            case FKValueKind::Boolean:
            case FKValueKind::Integer:
            case FKValueKind::UnsignedInteger:
            case FKValueKind::Double:
                // Booleans and all numeric kinds go by the one name FKNumber.
                return need(FKNumberClassName) ? v : notAllowed(FKNumberClassName);
            case FKValueKind::String:
                return need(FKStringClassName) ? v : notAllowed(FKStringClassName);
            case FKValueKind::Data:
                // Data is accepted under either of its two class names, while the refusal mentions
                // only FKData.
                return need(FKDataClassName) || need(FKMutableDataClassName)
                           ? v
                           : notAllowed(FKDataClassName);
            case FKValueKind::Date:
                return need(FKDateClassName) ? v : notAllowed(FKDateClassName);
            case FKValueKind::UUID:
                return need(FKUUIDClassName) ? v : notAllowed(FKUUIDClassName);
            case FKValueKind::Array: {
                if (!need(FKArrayClassName)) return notAllowed(FKArrayClassName);
                FKArray out;
                out.reserve(v.asArray()->size());
                for (const auto& e : *v.asArray()) {
                    FKValue r = resolve(ctx, e, extra, depth + 1);
                    // One element that fails discards the whole array; no partial result is
                    // returned.
                    if (!r) return {};
                    out.push_back(std::move(r));
                }
                return FKValue(std::move(out));
            }
            case FKValueKind::Dictionary: {
                if (!need(FKDictionaryClassName)) return notAllowed(FKDictionaryClassName);
                FKDictionary out;
                for (const auto& [k, e] : *v.asDictionary()) {
                    FKValue r = resolve(ctx, e, extra, depth + 1);
                    if (!r) return {};
                    out.emplace(k, std::move(r));
                }
                return FKValue(std::move(out));
            }
            case FKValueKind::Object: {
                auto node = v.asObject<ArchivedNode>();
                // An empty class name marks the top node of an archive, so a nested node without a
                // name is malformed.
                if (!node || node->archivedClass.empty()) return refuse(c, "malformed object");
                const std::string& name = node->archivedClass;
                // Tested before the registry is consulted, so the decode function of a class that
                // is not allowed never runs.
                if (!allowed(base, extra, name.c_str())) return notAllowed(name);
                Coding coding;
                if (!lookup(name, &coding) || !coding.decode)
                    return refuse(c, "class '" + name + "' does not support secure coding");
                // The child only borrows the fields, which node keeps alive until decoding
                // returns. It is not given extra: inside the object, each decode call adds its own
                // classes to the shared list.
                FKDecoder child(ctx, &node->fields, depth + 1);
                FKObjectPtr object;
                try {
                    object = coding.decode(child);
                } catch (const std::exception& e) {
                    return refuse(c, "decoding '" + name + "' failed: " + e.what());
                } catch (...) {
                    return refuse(c, "decoding '" + name + "' failed");
                }
                // A decode function may still return an object after a nested value has failed, so
                // the shared error is tested first. An empty result without an error counts as a
                // refusal by the class.
                if (c.error) return {};
                if (!object) return refuse(c, "class '" + name + "' refused the archived data");
                return FKValue(object);
            }
        }
        return {};
    }

    static FKValue decode(FKDecoder& d, const ClassList& classes, const std::string& key) {
        // A missing key yields nothing and records no error, which lets callers tell absence from
        // damage through the context. Once an error is recorded, every key yields nothing.
        if (d.ctx_->error || !d.fields_) return {};
        auto it = d.fields_->find(key);
        if (it == d.fields_->end()) return {};
        return resolve(d.ctx_, it->second, classes, d.depth_);
    }

    // Reads an archive down to its top-level keyed node.
    static std::shared_ptr<const ArchivedNode> top(const FKData& data, FKErrorPtr* error) {
        FKPropertyListLimits limits;
        limits.maxDepth = kMaxObjectDepth;
        FKErrorPtr err;
        // The true flag matches the one encodedData passes when writing; property lists pass false
        // to the same pair of functions.
        FKValue v = fundra_internal::decodeBinary(data.data(), data.size(), true, limits, &err);
        if (!v) {
            FKSetError(error, readCorrupt(err ? err->localizedDescription() : "malformed archive"));
            return nullptr;
        }
        auto node = v.asObject<ArchivedNode>();
        // encodedData writes the top node with an empty class name, so any other root means this
        // is not a keyed archive.
        if (!node || !node->archivedClass.empty()) {
            FKSetError(error, readCorrupt("not a keyed archive"));
            return nullptr;
        }
        return node;
    }

    static FKValue root(const std::shared_ptr<FKDecoder::Context>& ctx, const ArchivedNode& node) {
        FKDecoder top(ctx, &node.fields, 0);
        // No extra classes are given, so the context's list alone decides what the root may
        // contain.
        return decode(top, {}, FKKeyedArchiveRootObjectKey);
    }

    static std::shared_ptr<FKDecoder::Context> context(ClassList allowed) {
        auto c = std::make_shared<FKDecoder::Context>();
        c->allowed = std::move(allowed);
        return c;
    }
};

void FKCoder::encodeObject(const FKValue& value, const std::string& key) {
    FKArchiveCodec::encode(*this, value, key);
}

void FKCoder::failWithError(FKErrorPtr error) {
    // The first error wins, and a null argument still fails the coder, with a general message.
    if (!error_) error_ = error ? std::move(error) : invalidValue("encoding failed");
}

bool FKDecoder::containsValueForKey(const std::string& key) const {
    return fields_ && fields_->find(key) != fields_->end();
}

FKValue FKDecoder::decodeObjectOfClasses(const std::vector<std::string>& classes,
                                         const std::string& key) {
    return FKArchiveCodec::decode(*this, classes, key);
}

namespace {
// A missing key and a value that is not a number both give an empty value, which the callers
// convert. No error is recorded and the class list is not consulted.
FKValue scalar(const FKDictionary* fields, const std::string& key) {
    if (!fields) return {};
    auto it = fields->find(key);
    if (it == fields->end() || !it->second.isNumber()) return {};
    return it->second;
}
}  // namespace

bool FKDecoder::decodeBoolForKey(const std::string& key) const {
    return scalar(fields_, key).boolValue();
}
int64_t FKDecoder::decodeInt64ForKey(const std::string& key) const {
    return scalar(fields_, key).integerValue();
}
double FKDecoder::decodeDoubleForKey(const std::string& key) const {
    return scalar(fields_, key).doubleValue();
}

void FKDecoder::failWithError(FKErrorPtr error) {
    // Writes to the shared context, so a decode function that fails its own decoder fails the
    // entire reading.
    if (!ctx_->error) ctx_->error = error ? std::move(error) : readCorrupt("decoding failed");
}

FKErrorPtr FKDecoder::error() const {
    return ctx_->error;
}

void FKRegisterSecureCodingClass(const std::string& className, FKEncodeFunction encode,
                                 FKDecodeFunction decode) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    // Registering a name again replaces its functions; a call that has already looked them up goes
    // on with its copies.
    registry()[className] = Coding{std::move(encode), std::move(decode)};
}

// Tells only whether the name is present, even if one of its functions is empty.
bool FKIsSecureCodingClassRegistered(const std::string& className) {
    Coding c;
    return lookup(className, &c);
}

FKKeyedArchiver::FKKeyedArchiver(bool) : FKCoder(0) {}

std::optional<FKData> FKKeyedArchiver::encodedData(FKErrorPtr* error) const {
    if (error_) {
        FKSetError(error, error_);
        return std::nullopt;
    }
    // The fields are copied, so the archiver keeps its state and can encode more and be asked
    // again. The empty class name is what top looks for when reading.
    FKValue root(std::make_shared<const ArchivedNode>(std::string(), fields_));
    FKData out;
    if (!fundra_internal::encodeBinary(root, true, &out, error)) return std::nullopt;
    return out;
}

std::optional<FKData> FKKeyedArchiver::archivedDataWithRootObject(const FKValue& root, bool,
                                                                  FKErrorPtr* error) {
    // Tested here because encodeObject would silently skip an empty value and leave an archive
    // without a root.
    if (!root) {
        FKSetError(error, invalidValue("cannot archive nothing"));
        return std::nullopt;
    }
    FKKeyedArchiver archiver(true);
    archiver.encodeObject(root, FKKeyedArchiveRootObjectKey);
    return archiver.encodedData(error);
}

// Owns the node because the decoder base class keeps just a pointer to its fields.
struct FKKeyedUnarchiver::Private {
    std::shared_ptr<const ArchivedNode> node;
    std::shared_ptr<FKDecoder::Context> ctx;
};

// The base is initialized before p_, so p can still be read there and moved afterwards. The move
// does not relocate the node, and the pointer to its fields stays valid.
FKKeyedUnarchiver::FKKeyedUnarchiver(std::shared_ptr<Private> p)
    : FKDecoder(p->ctx, &p->node->fields, 0), p_(std::move(p)) {}

std::shared_ptr<FKKeyedUnarchiver> FKKeyedUnarchiver::initForReadingFromData(const FKData& data,
                                                                             FKErrorPtr* error) {
    auto node = FKArchiveCodec::top(data, error);
    if (!node) return nullptr;
    auto p = std::make_shared<Private>();
    p->node = std::move(node);
    // With an empty shared list, each decodeObjectOfClasses call has to name every class it
    // accepts, containers included.
    p->ctx = FKArchiveCodec::context({});
    return std::shared_ptr<FKKeyedUnarchiver>(new FKKeyedUnarchiver(std::move(p)));
}

FKValue FKKeyedUnarchiver::unarchivedObjectOfClasses(const std::vector<std::string>& classes,
                                                     const FKData& data, FKErrorPtr* error) {
    auto node = FKArchiveCodec::top(data, error);
    if (!node) return {};
    auto ctx = FKArchiveCodec::context(classes);
    FKValue v = FKArchiveCodec::root(ctx, *node);
    // Order matters: a refused root is also empty, so the recorded error is reported first. Only
    // an empty result without an error, such as an archive lacking the root key, becomes
    // FKCoderValueNotFoundError.
    if (ctx->error) {
        FKSetError(error, ctx->error);
        return {};
    }
    if (!v) {
        FKSetError(error, FKError::make(FKMorvoErrorDomain, FKCoderValueNotFoundError,
                                        "The archive has no root object"));
        return {};
    }
    return v;
}

// ---- incremental archives ----

namespace {
// Sets the same limits as top, so that reading by element and reading as a whole are bound alike.
FKPropertyListLimits archiveLimits() {
    FKPropertyListLimits limits;
    limits.maxDepth = kMaxObjectDepth;
    return limits;
}
// Values an archive holds besides its root array's elements: the top node and the array.
constexpr size_t kArchivedArrayFrame = 2;
// Depth of the root array's elements below the top decoder.
constexpr int kRootElementDepth = 1;
}  // namespace

// Reads a root array by element where it can and falls back to decoding the whole archive where it
// cannot.
struct FKIncrementalArchive::Private {
    // Reads an archive whose root is an array, element by element, keeping where each one's
    // bytes are. False, with nothing kept, when the data is laid out otherwise or anything in it
    // fails: the whole reading then gives the answer and its error.
    static bool unarchiveArray(FKIncrementalArchive& archive, const FKData& bytes,
                               const FKIncrementalArchive* previous) {
        const FKPropertyListLimits limits = archiveLimits();
        uint64_t count = 0;
        size_t offset = 0;
        if (bytes.size() > limits.maxBytes ||
            !fundra_internal::readArchivedArrayHead(bytes.data(), bytes.size(), &count, &offset))
            return false;
        auto ctx = FKArchiveCodec::context(archive.classes_);
        // The root array itself does not pass through resolve here, so its class has to be checked
        // separately.
        if (!allowed(ctx->allowed, {}, FKArrayClassName)) return false;
        Reuse reuse(previous, archive.classes_);
        FKArray decoded;
        std::vector<Element> elements;
        decoded.reserve(count);
        elements.reserve(count);
        size_t values = kArchivedArrayFrame;
        for (uint64_t i = 0; i < count; ++i) {
            Element e;
            e.offset = offset;
            // Cheapest case first: while elements follow in their previous order, a byte
            // comparison replaces both parsing and decoding. A match fills in length and values
            // but leaves offset for the code below to advance.
            FKValue r = reuse.next(bytes, offset, &e);
            if (!r) {
                // The reader advances offset while e.offset keeps the start, so an element read
                // from 120 to 150 gets length 30.
                FKValue v = fundra_internal::readArchivedArrayElement(
                    bytes.data(), bytes.size(), &offset, limits, &e.values, nullptr);
                if (!v) return false;
                e.length = offset - e.offset;
                // Now that the exact length is known, an element that moved can be found by hash,
                // and only a new one is resolved. From A B C D to A C D, A matches directly, C is
                // found by hash, and the cursor then stands at D, which matches directly again.
                r = reuse.found(bytes, e);
                if (!r) r = FKArchiveCodec::resolve(ctx, v, {}, kRootElementDepth);
                if (!r || ctx->error) return false;
            }
            offset = e.offset + e.length;
            // The total starts at 2, so elements holding 1 and 4 values bring it to 7. Reused
            // elements add their remembered counts, which keeps the limit the same as without
            // reuse.
            values += e.values;
            if (values > limits.maxElements) return false;
            decoded.push_back(std::move(r));
            elements.push_back(e);
        }
        // Bytes left after the last element mean another layout, so the whole reading decides.
        if (offset != bytes.size()) return false;
        // Results are stored only after every check has passed, so returning false leaves the
        // archive as it was.
        archive.root_ = FKValue(std::move(decoded));
        archive.elements_ = std::move(elements);
        return true;
    }

    // The elements of a previous archive, found again by their bytes. An element's encoding
    // delimits itself, so bytes that begin with a previous element's whole encoding hold that
    // element, which reads back as the previous one did (same depth, same classes).
    class Reuse {
      public:
        Reuse(const FKIncrementalArchive* previous, const std::vector<std::string>& classes) {
            // Reuse needs the same class list in the same order, because a decoded value is valid
            // only under the classes it was checked against.
            if (!previous || previous->classes_ != classes || !previous->data_.asData()) return;
            const FKArray* root = previous->root_.asArray();
            // An archive that was read as a whole has no element positions, so the sizes differ
            // for a non-empty array and nothing is reused.
            if (!root || root->size() != previous->elements_.size()) return;
            previous_ = previous;
        }

        // The previous archive's next element, when the bytes at offset begin with it.
        FKValue next(const FKData& bytes, size_t offset, Element* e) {
            // A mismatch leaves the cursor where it is, so the same previous element is tried
            // again for the next position.
            if (!previous_ || cursor_ >= previous_->elements_.size()) return {};
            return matchAt(bytes, offset, cursor_, e);
        }

        // A previous element with exactly the bytes of e, read by the reader.
        FKValue found(const FKData& bytes, const Element& e) {
            if (!previous_) return {};
            // Built on the first miss, so an archive whose elements all match in order is never
            // hashed.
            if (index_.empty()) {
                for (size_t i = 0; i < previous_->elements_.size(); ++i)
                    index_.emplace(hashOf(previousBytes(), previous_->elements_[i]), i);
            }
            auto [begin, end] = index_.equal_range(hashOf(bytes, e));
            // An equal hash only proposes candidates; matchAt compares the bytes. It accepts a
            // previous element that is merely a prefix, hence the length test, and it writes to a
            // copy so that a rejected candidate cannot change e.
            for (auto it = begin; it != end; ++it) {
                Element copy = e;
                if (FKValue v = matchAt(bytes, e.offset, it->second, &copy);
                    v && copy.length == e.length)
                    return v;
            }
            return {};
        }

      private:
        const FKData& previousBytes() const { return *previous_->data_.asData(); }
        static size_t hashOf(const FKData& bytes, const Element& e) {
            return std::hash<std::string_view>()(
                std::string_view(reinterpret_cast<const char*>(bytes.data()) + e.offset, e.length));
        }
        FKValue matchAt(const FKData& bytes, size_t offset, size_t index, Element* e) {
            // offset must not exceed bytes.size(), as the subtraction is unsigned. With 100 bytes,
            // offset 90 and a previous length of 12, the 10 bytes left are too few and memcmp is
            // not reached.
            const Element& p = previous_->elements_[index];
            if (bytes.size() - offset < p.length ||
                std::memcmp(bytes.data() + offset, previousBytes().data() + p.offset, p.length))
                return {};
            e->length = p.length;
            e->values = p.values;
            // Continues after the matched element wherever it was found, so a block that moved as
            // a unit needs one hash lookup and then matches in sequence.
            cursor_ = index + 1;
            return (*previous_->root_.asArray())[index];
        }

        // Stays null when nothing can be reused; otherwise the previous archive must outlive this
        // object.
        const FKIncrementalArchive* previous_ = nullptr;
        size_t cursor_ = 0;
        // Maps hash to element index, with several entries for duplicates or colliding hashes.
        std::unordered_multimap<size_t, size_t> index_;
    };

    static void unarchiveWhole(FKIncrementalArchive& archive, const FKData& bytes) {
        // Without positions, later calls find a size mismatch for a non-empty root and reuse
        // nothing from this archive.
        archive.elements_.clear();
        archive.error_ = nullptr;
        archive.root_ =
            FKKeyedUnarchiver::unarchivedObjectOfClasses(archive.classes_, bytes, &archive.error_);
    }
};

// Returns an archive even on failure, with the reason in error_. The previous archive is needed
// only during the call.
std::shared_ptr<const FKIncrementalArchive> FKIncrementalArchive::unarchive(
    std::vector<std::string> classes, FKValue data, const FKIncrementalArchive* previous) {
    std::shared_ptr<FKIncrementalArchive> archive(new FKIncrementalArchive());
    archive->classes_ = std::move(classes);
    archive->data_ = std::move(data);
    // Points into the archive's own data_, so it is taken after the move.
    const FKData* bytes = archive->data_.asData();
    if (!bytes) {
        archive->error_ = readCorrupt("the value is not archive data");
    } else if (!Private::unarchiveArray(*archive, *bytes, previous)) {
        Private::unarchiveWhole(*archive, *bytes);
    }
    return archive;
}

// Builds a new archive and leaves this one unchanged. Null is returned only when an element cannot
// be encoded; bytes that cannot be read back under the class list still give an archive, with the
// error inside it.
std::shared_ptr<const FKIncrementalArchive> FKIncrementalArchive::archiveArray(
    const FKArray& array, FKErrorPtr* error) const {
    // Where each of this archive's decoded objects sits among its elements.
    std::unordered_map<const FKObject*, size_t> own;
    const FKArray* previous = root_.asArray();
    const FKData* previousBytes = data_.asData();
    if (previous && previousBytes && previous->size() == elements_.size()) {
        own.reserve(previous->size());
        for (size_t i = 0; i < previous->size(); ++i)
            if ((*previous)[i].isObject()) own.emplace((*previous)[i].asObject().get(), i);
    }

    const FKPropertyListLimits limits = archiveLimits();
    auto ctx = FKArchiveCodec::context(classes_);
    // Turns false for good once something written cannot be read back. Writing continues, but the
    // decoded list is then incomplete and is replaced by a whole reading at the end.
    bool readable = allowed(ctx->allowed, {}, FKArrayClassName);
    FKData out;
    out.reserve((previousBytes ? previousBytes->size() : 0) + 256);
    fundra_internal::appendArchivedArrayHead(array.size(), &out);
    FKArray decoded;
    std::vector<Element> elements;
    decoded.reserve(array.size());
    elements.reserve(array.size());
    size_t values = kArchivedArrayFrame;
    for (const FKValue& v : array) {
        Element e;
        e.offset = out.size();
        // Objects are recognized by address alone, so a change must arrive as a new object, not as
        // an edit to a decoded one. Values that are not objects are encoded again.
        auto kept = v.isObject() ? own.find(v.asObject().get()) : own.end();
        if (kept != own.end()) {
            const Element& from = elements_[kept->second];
            auto begin = previousBytes->begin() + static_cast<std::ptrdiff_t>(from.offset);
            // The bytes are copied verbatim from this archive's data, a separate buffer, so growth
            // of out does not disturb the iterators.
            out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(from.length));
            e.length = from.length;
            e.values = from.values;
            decoded.push_back((*previous)[kept->second]);
        } else {
            FKErrorPtr err;
            FKValue archived = FKArchiveCodec::toArchived(v, kRootElementDepth, &err);
            if (!archived || !fundra_internal::appendArchivedArrayElement(archived, &out, &err)) {
                FKSetError(error, err ? err : invalidValue("cannot archive nothing"));
                return nullptr;
            }
            e.length = out.size() - e.offset;
            // Reads back what was just written, so the new archive holds what a later reader would
            // get instead of the caller's own object. This also supplies the value count for the
            // limit.
            if (readable) {
                size_t at = e.offset;
                FKValue read = fundra_internal::readArchivedArrayElement(
                    out.data(), out.size(), &at, limits, &e.values, nullptr);
                FKValue r =
                    read ? FKArchiveCodec::resolve(ctx, read, {}, kRootElementDepth) : FKValue();
                // The reader must stop exactly where the writer did, or the recorded length would
                // be wrong for later reuse.
                readable = r && !ctx->error && at == e.offset + e.length;
                if (readable) decoded.push_back(std::move(r));
            }
        }
        values += e.values;
        elements.push_back(e);
    }

    std::shared_ptr<FKIncrementalArchive> next(new FKIncrementalArchive());
    next->classes_ = classes_;
    // Per-element checks cannot see the totals, so these are compared with the reader's limits
    // here.
    readable = readable && values <= limits.maxElements && out.size() <= limits.maxBytes;
    if (readable) {
        next->root_ = FKValue(std::move(decoded));
        next->elements_ = std::move(elements);
        next->data_ = FKValue(std::move(out));
    } else {
        // The data is stored before it is read, because the whole reading works on the archive's
        // own copy.
        next->data_ = FKValue(std::move(out));
        Private::unarchiveWhole(*next, *next->data_.asData());
    }
    return next;
}
