// Feeds arbitrary archive bodies to the secure unarchiver with a registered class that decodes
// nested values; nothing may crash, and every refusal carries an error.
#include <cstdlib>

#include "fundra/FKKeyedArchiver.h"

namespace {
class Sample final : public FKObject {
  public:
    FKValue payload;
    int64_t number = 0;
    std::string className() const override { return "Sample"; }
    void encodeWithCoder(FKCoder& c) const {
        c.encodeObject(payload, "payload");
        c.encodeInt64(number, "number");
    }
    static std::shared_ptr<Sample> initWithCoder(FKDecoder& d) {
        auto s = std::make_shared<Sample>();
        // Read in the opposite order to encodeWithCoder, which works because fields are found by
        // key and not by position.
        s->number = d.decodeInt64ForKey("number");
        // Listing Sample among its own payload classes lets an input nest samples inside samples,
        // so the decoder's recursion is exercised too.
        s->payload =
            d.decodeObjectOfClasses({"Sample", FKArrayClassName, FKDataClassName}, "payload");
        return s;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The entry point runs once per input, but a static initialiser runs only once, so the class
    // is registered a single time.
    static bool registered = (FKRegisterSecureCodingClass<Sample>("Sample"), true);
    (void)registered;
    FKData input{'F', 'K', 'K', 'A', '1'};
    input.insert(input.end(), data, data + size);
    FKErrorPtr err;
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {"Sample", FKDictionaryClassName, FKStringClassName, FKNumberClassName, FKNullClassName},
        input, &err);
    if (!v && !err) std::abort();
    // Whatever was accepted must also archive again; aborting is how the fuzzer learns of a broken
    // rule.
    if (v && !FKKeyedArchiver::archivedDataWithRootObject(v, true)) std::abort();
    // A second route over the same bytes: the root is decoded by key with a different class list,
    // and its result is ignored.
    auto un = FKKeyedUnarchiver::initForReadingFromData(input, &err);
    if (un) un->decodeObjectOfClasses({"Sample", FKArrayClassName}, "root");
    return 0;
}
