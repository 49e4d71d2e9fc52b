/*
 * Checks that the provisa value classes survive a keyed archive and that incomplete or malformed
 * archives decode to defaults or to nothing. Sound objects go through roundTrip, which archives
 * them and reads them back with a list of allowed class names. Odd archives are made by
 * registering another encoder under the real class name, archiving, and then registering the real
 * coding again. That registry is shared by the whole process, so a skipped restore would spoil
 * later tests. Error translation is tested separately and involves no archive.
 */
#include <gtest/gtest.h>

#include "fundra/FKKeyedArchiver.h"
#include "provisa/MediaService.h"
#include "provisa/PVServiceResolutionInfo.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"
#include "provisa/ProvisaConstants.h"

namespace {

const FKUUID kService = *FKUUID::initWithUUIDString("CCCCCCCC-0000-0000-0000-000000000001");

// Returns null both when archiving fails and when the reader refuses the data, but the first also
// records a test failure. Callers can therefore use EXPECT_FALSE on the result to check for a
// refusal by the reader.
template <class T>
std::shared_ptr<const T> roundTrip(const std::shared_ptr<T>& object,
                                   const std::vector<std::string>& classes) {
    ProvisaRegisterSecureCodingClasses();
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(object), true);
    // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, so
    // the failure is recorded here and the next line leaves by hand.
    EXPECT_TRUE(data);
    if (!data) return nullptr;
    return FKKeyedUnarchiver::unarchivedObjectOfClasses(classes, *data).template asObject<T>();
}

TEST(ProvisaValueClasses, MediaServiceKeepsItsFieldsAndNeverDescribesTokens) {
    auto s = std::make_shared<MediaService>(kService);
    s->setServiceName("Tunes");
    // This flag and the next are set to the opposite of what decoding falls back to (removable, no
    // fatal error), so a field lost on the way shows up below.
    s->setIsServiceRemovable(false);
    s->setAuthFatalError(true);
    s->setUpdateListeningHistoryEnabled(true);
    s->setAccessToken("secret-access");
    s->setRefreshToken("secret-refresh");
    s->setTokenType("Bearer");
    // Both tokens contain "secret", so one search covers them; the token type has to stay out of
    // the description as well.
    EXPECT_EQ(s->description().find("secret"), std::string::npos);
    EXPECT_EQ(s->description().find("Bearer"), std::string::npos);

    auto back = roundTrip(s, {kMediaServiceClassName, FKUUIDClassName, FKStringClassName});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serviceName(), "Tunes");
    EXPECT_FALSE(back->isServiceRemovable());
    EXPECT_TRUE(back->authFatalError());
    EXPECT_TRUE(back->updateListeningHistoryEnabled());
    // The tokens are kept out of the description but not out of the archive, which has to carry
    // them unchanged.
    EXPECT_EQ(back->accessToken(), "secret-access");
    EXPECT_EQ(back->tokenType(), "Bearer");
}

TEST(ProvisaValueClasses, AnArchiveWithOnlyTheServiceIDStillDecodes) {
    // Registers the real coding of all the classes first; the call below then replaces the one for
    // MediaService alone.
    ProvisaRegisterSecureCodingClasses();
    // What older archives hold: the service ID alone (written by a stand-in encoder, then the
    // real coding is registered again).
    FKRegisterSecureCodingClass(
        kMediaServiceClassName,
        [](const FKObject&, FKCoder& coder) { coder.encodeObject(FKValue(kService), "serviceID"); },
        [](FKDecoder& d) -> FKObjectPtr { return MediaService::initWithCoder(d); });
    auto s = std::make_shared<MediaService>(kService);
    // Set to non-default values so that the defaults seen at the end cannot have come from this
    // object.
    s->setIsServiceRemovable(false);
    s->setAuthFatalError(true);
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(s), true);
    // Comes before the assertion, because a failing ASSERT_TRUE leaves the test at once and the
    // substitute encoder would stay registered for the tests that follow.
    FKRegisterSecureCodingClass<MediaService>(kMediaServiceClassName);
    ASSERT_TRUE(data);
    auto back = FKKeyedUnarchiver::unarchivedObjectOfClasses(
                    {kMediaServiceClassName, FKUUIDClassName, FKStringClassName}, *data)
                    .asObject<MediaService>();
    ASSERT_TRUE(back);
    // Absent keys decode to removable and to no fatal error, the reverse of what was set on the
    // object above.
    EXPECT_TRUE(back->isServiceRemovable());
    EXPECT_FALSE(back->authFatalError());
}

TEST(ProvisaValueClasses, ResolutionInfoRoundTripsAndRefusesAMissingPart) {
    auto app = std::make_shared<PVServiceAppInfo>("Tunes", "com.tunes.app");
    app->setAlternateBundleIDS({"com.tunes.app", "com.tunes.lite"});
    auto account = std::make_shared<PVUserAccountInfo>(std::string("U1"), std::nullopt);
    auto info = std::make_shared<PVServiceResolutionInfo>(app, account);
    // The list has to name the nested classes too, not just the outer one: the app info, the
    // account info, the array of alternate bundle IDs and the strings.
    const std::vector<std::string> classes = {
        PVServiceResolutionInfo::kClassName, PVServiceAppInfo::kClassName,
        PVUserAccountInfo::kClassName, FKArrayClassName, FKStringClassName};
    auto back = roundTrip(info, classes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*info));
    // The missing shared user ID has to come back as missing, not as an empty string.
    EXPECT_FALSE(back->userAccountInfo()->sharedUserID());

    // An object without an account can be archived, since roundTrip would report a failure
    // otherwise; it is the reader that turns it down.
    auto partial = std::make_shared<PVServiceResolutionInfo>(app, nullptr);
    EXPECT_FALSE(roundTrip(partial, classes));
    // A class not allowed by the reader is refused.
    EXPECT_FALSE(roundTrip(info, {PVServiceAppInfo::kClassName, PVUserAccountInfo::kClassName}));
}

}  // namespace

#include "provisa/FKError+Provisa.h"

namespace {

TEST(ProvisaErrors, CloudErrorsBecomeProvisaErrorsWithTheCloudErrorBeneath) {
    EXPECT_EQ(translateCRErrorToPVError(nullptr), nullptr);
    // An error already in the provisa domain comes back as it is, with no second wrapping. The
    // same holds for null and for domains other than the cloud one.
    auto pv = FKError::errorWithDomain(PVErrorDomain, 5);
    EXPECT_EQ(translateCRErrorToPVError(pv), pv);
    auto foreign = FKError::make("MWErrorDomain", 2, "offline");
    EXPECT_EQ(translateCRErrorToPVError(foreign), foreign);
    // The code is carried over, 9 staying 9, while the domain changes; the original error remains
    // reachable as the underlying one.
    auto cloud = FKError::make(CRErrorDomain, 9, "zone not found");
    auto translated = translateCRErrorToPVError(cloud);
    ASSERT_TRUE(translated);
    EXPECT_EQ(translated->domain(), PVErrorDomain);
    EXPECT_EQ(translated->code(), 9);
    ASSERT_TRUE(translated->underlyingError());
    EXPECT_EQ(translated->underlyingError()->domain(), CRErrorDomain);
}

}  // namespace

namespace {

const FKUUID kHomeID = *FKUUID::initWithUUIDString("11111111-1111-1111-1111-111111111111");
const FKUUID kUserID = *FKUUID::initWithUUIDString("AAAAAAAA-0000-0000-0000-000000000001");

TEST(ProvisaValueClasses, SetUpBundlesAndUpdateOptionsTravelAsArchives) {
    auto bundle = roundTrip(std::make_shared<PVSetupBundle>(kHomeID, kUserID),
                            {PVSetupBundle::kClassName, FKUUIDClassName});
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->homeID(), kHomeID);
    EXPECT_EQ(bundle->homeUserID(), kUserID);

    auto options = std::make_shared<PVServiceUpdateOptions>(
        PVServicePropertyTypeUpdateListeningHistory, FKValue(true));
    // A second entry with another type number and a text value shows that the options hold several
    // properties with values of different kinds.
    options->setValue(7, FKValue("later"));
    auto back = roundTrip(options, {PVServiceUpdateOptions::kClassName});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*options));
    EXPECT_EQ(back->propertyInfo().at(PVServicePropertyTypeUpdateListeningHistory), FKValue(true));
}

// Archives of other shapes: written by a stand-in encoder for the class name.
FKValue decodeAs(const char* className, const std::function<void(FKCoder&)>& encode,
                 const std::vector<std::string>& classes) {
    // Encodes an arbitrary set of keys under a real class name, then decodes the result with that
    // class's real initWithCoder. The registry is changed only between this call and the two
    // restoring calls below.
    ProvisaRegisterSecureCodingClasses();
    // Carries nothing but a class name, under which the substitute encoder is registered; the keys
    // themselves come from the encode callback.
    struct Raw final : FKObject {
        std::string name;
        std::string className() const override { return name; }
        std::string description() const override { return name; }
    };
    auto raw = std::make_shared<Raw>();
    raw->name = className;
    // The two lambdas have different types, so one is wrapped explicitly to give the conditional a
    // common type. Names are compared as text, not as pointers, and any name other than
    // PVSetupBundle's gets the update options decoder.
    std::function<FKObjectPtr(FKDecoder&)> decode =
        className == std::string(PVSetupBundle::kClassName)
            ? std::function<FKObjectPtr(FKDecoder&)>(
                  [](FKDecoder& d) -> FKObjectPtr { return PVSetupBundle::initWithCoder(d); })
            : [](FKDecoder& d) -> FKObjectPtr { return PVServiceUpdateOptions::initWithCoder(d); };
    FKRegisterSecureCodingClass(
        className, [encode](const FKObject&, FKCoder& c) { encode(c); }, decode);
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(FKObjectPtr(raw)), true);
    // Both classes are restored whichever was replaced, and before the early return, so no path
    // leaves the substitute registered.
    FKRegisterSecureCodingClass<PVSetupBundle>(PVSetupBundle::kClassName);
    FKRegisterSecureCodingClass<PVServiceUpdateOptions>(PVServiceUpdateOptions::kClassName);
    if (!data) return FKValue();
    return FKKeyedUnarchiver::unarchivedObjectOfClasses(classes, *data);
}

TEST(ProvisaValueClasses, MalformedBundlesAndOptionsDoNotDecode) {
    EXPECT_FALSE(decodeAs(PVSetupBundle::kClassName,
                          [](FKCoder& c) { c.encodeObject(FKValue(kHomeID), "homeID"); },
                          {PVSetupBundle::kClassName, FKUUIDClassName})
                     .asObject<PVSetupBundle>())
        << "no home user";
    // The text is a well-formed UUID and strings are allowed by the list, so the refusal has to
    // come from the decoder's own check of the value's type.
    EXPECT_FALSE(decodeAs(PVSetupBundle::kClassName,
                          [](FKCoder& c) {
                              c.encodeObject(FKValue("11111111-1111-1111-1111-111111111111"),
                                             "homeID");
                              c.encodeObject(FKValue(kUserID), "homeUserID");
                          },
                          {PVSetupBundle::kClassName, FKUUIDClassName, FKStringClassName})
                     .asObject<PVSetupBundle>())
        << "a home ID that is a string";
    // Each row breaks a single rule of the two parallel arrays. In the last one, the parentheses
    // make 65 copies of an element, where braces would make an array of two; the lengths match and
    // the elements are plain, so the count alone is what gets it refused.
    struct Row {
        const char* what;
        FKArray types, values;
    } rows[] = {
        {"lengths differ", {FKValue(0)}, {}},
        {"a negative type", {FKValue(-1)}, {FKValue(true)}},
        {"a type that is text", {FKValue("0")}, {FKValue(true)}},
        {"a nested value", {FKValue(0)}, {FKValue(FKArray{FKValue(true)})}},
        {"too many", FKArray(65, FKValue(0)), FKArray(65, FKValue(true))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The encoder may capture the row by reference because decodeAs replaces it in the
        // registry before returning.
        EXPECT_FALSE(decodeAs(PVServiceUpdateOptions::kClassName,
                              [&](FKCoder& c) {
                                  c.encodeObject(FKValue(row.types), "propertyTypes");
                                  c.encodeObject(FKValue(row.values), "propertyValues");
                              },
                              {PVServiceUpdateOptions::kClassName})
                         .asObject<PVServiceUpdateOptions>());
    }
}

}  // namespace
