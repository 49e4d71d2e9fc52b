// Keyed archives of the set-up framework's value classes, as a peer or a stored suite may hand
// them over: decoding ends in an object or nothing, never in a crash.
#include <cstddef>
#include <cstdint>

#include "fundra/FKKeyedArchiver.h"
#include "provisa/PVServiceResolutionInfo.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"
#include "provisa/ProvisaConstants.h"

// The result of decoding is not judged: an empty value is as good as an object, and 0 is returned
// either way. What counts is that the decoders and description() get through the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProvisaRegisterSecureCodingClasses();
    FKData bytes(data, data + size);
    // Static, so the list is built once and reused for later inputs. It names the number, array,
    // dictionary, string and UUID classes as well, so that nested values reach the decoders
    // instead of being refused by the list.
    static const std::vector<std::string> classes = {kMediaServiceClassName,
                                                     kPVDDefaultsInfoClassName,
                                                     kPVPublicDBInfoClassName,
                                                     PVServiceResolutionInfo::kClassName,
                                                     PVServiceAppInfo::kClassName,
                                                     PVUserAccountInfo::kClassName,
                                                     PVSetupBundle::kClassName,
                                                     PVServiceUpdateOptions::kClassName,
                                                     FKNumberClassName,
                                                     FKArrayClassName,
                                                     FKDictionaryClassName,
                                                     FKStringClassName,
                                                     FKUUIDClassName};
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(classes, bytes);
    // Building the description reads the decoded fields, which brings out an object that was
    // accepted in a bad state.
    if (auto o = v.asObject()) (void)o->description();
    return 0;
}
