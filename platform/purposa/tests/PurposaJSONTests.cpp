/*
 * Exercises the JSON conversion in both directions: text is decoded into intents, and results and
 * responses built by their factories are encoded into text. Decoded intents arrive as a general
 * intent pointer, so a test casts to the class it expects and asserts the pointer before reading
 * through it. Input that cannot be accepted must give a null intent, and the main list of bad
 * inputs also demands an error message. Expected output is compared as exact text, so the order of
 * the members and the printing of absent values count as part of the format.
 */
#include <gtest/gtest.h>

#include <string>

#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUJSON.h"
#include "purposa/PUMediaIntents.h"
#include "purposa/PUResolutionResult.h"

namespace json = purposa::json;

TEST(PurposaJSON, DecodesEveryIntentClassWithItsProperties) {
    std::string error;
    // The endpoint appears twice with different values, "E" inside _metadata and "F" in
    // _endpointId, so a decoder that filled one from the other would fail. The keys cover both the
    // properties shared by intents and those of the announcement class.
    auto intent = json::decodeIntent(R"({"class": "PUSendAnnouncementIntent", "identifier": "A",
        "_idiom": 4, "_metadata": {"endpointId": "E"}, "_endpointId": "F",
        "announcement": {"identifier": "B", "speechDataURL": "file:///a.wav",
                         "speechDataTranscription": "tea"},
        "recipients": [{"home": "Home", "zone": null, "room": "Kitchen", "entityType": 1,
                        "entityIdentifiers": ["x"], "isExcludeFilter": true}],
        "isReply": false, "sharedUserID": "S"})",
                                     &error);
    // Assertions that stop the test are used here because the lines below dereference the pointer;
    // the decoder's message is printed on failure.
    ASSERT_TRUE(intent) << error;
    auto send = std::dynamic_pointer_cast<const PUSendAnnouncementIntent>(intent);
    ASSERT_TRUE(send);
    EXPECT_EQ(send->identifier, "A");
    EXPECT_EQ(send->_idiom, 4);
    EXPECT_EQ(send->_metadata->endpointId, "E");
    EXPECT_EQ(send->_endpointId, "F");
    EXPECT_EQ(send->announcement->speechDataTranscription, "tea");
    // The size is asserted before front() is called, which would be undefined on an empty list.
    ASSERT_EQ(send->recipients->size(), 1u);
    const auto& f = *send->recipients->front();
    EXPECT_EQ(f.home()->spokenPhrase(), "Home");
    // The explicit null for zone must come back as no object, not as a phrase with empty text.
    EXPECT_FALSE(f.zone());
    EXPECT_EQ(f.room()->spokenPhrase(), "Kitchen");
    EXPECT_TRUE(f.isExcludeFilter());
    EXPECT_EQ(send->isReply, false);
    EXPECT_EQ(send->sharedUserID, "S");

    auto sound = std::dynamic_pointer_cast<const PUPlayAnnouncementSoundIntent>(json::decodeIntent(
        R"({"class": "PUPlayAnnouncementSoundIntent", "soundType": 1, "audioSessionID": 4294967295})",
        &error));
    ASSERT_TRUE(sound) << error;
    // 4294967295 is the largest unsigned 32-bit number and has to survive unchanged. The next
    // number, 4294967296, is among the refused inputs in the test below.
    EXPECT_EQ(sound->audioSessionID, 4294967295u);
    auto read = std::dynamic_pointer_cast<const PUReadAnnouncementIntent>(json::decodeIntent(
        R"({"class": "PUReadAnnouncementIntent", "startAnnouncementIdentifier": null})", &error));
    ASSERT_TRUE(read) << error;
    EXPECT_FALSE(read->startAnnouncementIdentifier) << "null is the same as absent";
    // The class alone is enough: all other properties may be missing. The next line shows that the
    // base class can also be named directly.
    EXPECT_TRUE(json::decodeIntent(R"({"class": "PUStopAnnouncementIntent"})", &error));
    EXPECT_TRUE(json::decodeIntent(R"({"class": "PUIntent", "identifier": "X"})", &error));
}

TEST(PurposaJSON, RefusesMalformedAndWronglyTypedInput) {
    // The entries range from broken syntax to valid JSON of the wrong shape. Some mark a rule that
    // is easy to lose: 1.5 is not a whole number, 18446744073709551615 is beyond the signed 64-bit
    // range, a repeated key is refused even though JSON parsers often keep the last one, and
    // unknown keys are errors. The entry with the \xff byte, which never occurs in UTF-8, is an
    // ordinary literal because raw strings do not process escapes.
    const char* cases[] = {
        "",
        "[]",
        "{",
        R"({"class": 3})",
        R"({"class": "PUBogusIntent"})",
        R"({"class": "PUIntent", "identifier": 1})",
        R"({"class": "PUIntent", "_idiom": 1.5})",
        R"({"class": "PUIntent", "_idiom": 18446744073709551615})",
        R"({"class": "PUIntent", "_metadata": {"endpointId": 7}})",
        R"({"class": "PUIntent", "_metadata": {"other": "x"}})",
        R"({"class": "PUIntent", "_metadata": "E"})",
        R"({"class": "PUIntent", "identifier": "a", "identifier": "b"})",
        R"({"class": "PUIntent", "unknown": true})",
        R"({"class": "PUSendAnnouncementIntent", "isReply": "yes"})",
        R"({"class": "PUSendAnnouncementIntent", "recipients": {}})",
        R"({"class": "PUSendAnnouncementIntent", "recipients": [{"room": 4}]})",
        R"({"class": "PUSendAnnouncementIntent", "recipients": [{"entityIdentifiers": [1]}]})",
        R"({"class": "PUSendAnnouncementIntent", "announcement": {"speechDataURL": false}})",
        R"({"class": "PUSendAnnouncementIntent", "announcement": []})",
        R"({"class": "PUPlayAnnouncementSoundIntent", "audioSessionID": 4294967296})",
        R"({"class": "PUPlayAnnouncementSoundIntent", "soundType": "1"})",
        "{\"class\": \"PUIntent\", \"identifier\": \"\xff\"}",
        R"({"class": "PUIntent"} trailing)",
    };
    for (const char* text : cases) {
        // Names the failing input in the output, since all entries share the same two checks.
        SCOPED_TRACE(text);
        // Declared inside the loop so that a message left by an earlier entry cannot satisfy the
        // check for this one.
        std::string error;
        EXPECT_FALSE(json::decodeIntent(text, &error));
        EXPECT_FALSE(error.empty());
    }
    // Deep nesting is refused without recursion.
    std::string deep = R"({"class": "PUIntent", "_metadata": )" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    // The brackets above are balanced, 100000 of each kind, so the nested text is well-formed
    // JSON. The second input is one character longer than kMaxIntentText.
    std::string error;
    EXPECT_FALSE(json::decodeIntent(deep, &error));
    EXPECT_FALSE(json::decodeIntent(std::string(json::kMaxIntentText + 1, ' '), &error));
}

TEST(PurposaJSON, EncodesResultsAndResponses) {
    // The room's phrase contains a quotation mark to exercise escaping: K"1 must be written as
    // K\"1. The absent identifiers must be written as null, not as an empty list.
    auto filter = PUHomeFilter::initWithEntityIdentifiers(
        std::nullopt, nullptr, 1, 37, nullptr, 37, PUSpeakableString::initWithSpokenPhrase("H"),
        nullptr, nullptr, PUSpeakableString::initWithSpokenPhrase("K\"1"), false, false);
    auto wrapped = PUSendAnnouncementRecipientResolutionResult::initWithHomeFilterResolutionResult(
        PUHomeFilterResolutionResult::successWithResolvedHomeFilter(filter));
    // The recipient result prints just like the home filter result inside it, because its value()
    // hands over the wrapped value. The whole text is compared, so adding or moving a member
    // changes this expectation.
    EXPECT_EQ(json::encodeResult(*wrapped),
              R"({"kind":"success","homeFilter":{"entityIdentifiers":null,"entityName":null,)"
              R"("entityType":1,"outerDeviceType":37,"outerDeviceName":null,"deviceType":37,)"
              R"("home":"H","zone":null,"group":null,"room":"K\"1","isExcludeFilter":false,)"
              R"("hasAllQuantifier":false}})");
    // Only the kind and the reason are printed; the empty slots of the value do not appear.
    EXPECT_EQ(
        json::encodeResult(*PUSendAnnouncementRecipientResolutionResult::unsupportedForReason(2)),
        R"({"kind":"unsupportedForReason","reason":2})");
    auto response = PUStopAnnouncementIntentResponse::initWithCode(4, nullptr);
    // Records that were never set are written as null.
    EXPECT_EQ(json::encodeResponse(*response), R"({"code":4,"records":null})");
    response->setStoppedAnnouncementRecords(
        {PUAnnouncementRecord::initWithOriginator(filter, std::string("A"), 2.5)});
    // Only the end of the record is matched, which also fixes duration as its last member and 2.5
    // as its printed form.
    EXPECT_NE(json::encodeResponse(*response).find(R"("identifier":"A","duration":2.5})"),
              std::string::npos);
}

// The private data is flat in JSON but nested in the objects. For example, speakerSharedUserId "S"
// ends up in privateMediaIntentData, under speakerIDInfo, as sharedUserID, and
// proxiedBundleIdentifier ends up under proxiedThirdPartyAppInfo. The tests follow these paths for
// three intent classes, each with its own key for the outer object.
TEST(PurposaJSON, MediaIntentsCarryTheirPrivateData) {
    std::string error;
    auto play = std::dynamic_pointer_cast<const PUPlayMediaIntent>(json::decodeIntent(
        R"({"class": "PUPlayMediaIntent", "_mediaRouteId": "R",
            "privatePlayMediaIntentData": {"speakerSharedUserId": "S",
                "proxiedBundleIdentifier": "com.tunes.app",
                "alternativeProviderBundleIdentifier": "com.radio.app"}})",
        &error));
    ASSERT_TRUE(play) << error;
    // This reference points into the intent, so it is valid only while play holds it. The
    // alternative provider sits directly on this object, while the other two values lie one level
    // deeper.
    const auto& data = *play->privatePlayMediaIntentData;
    EXPECT_EQ(data.alternativeProviderBundleIdentifier, "com.radio.app");
    EXPECT_EQ(data.privateMediaIntentData->speakerIDInfo->sharedUserID, "S");
    EXPECT_EQ(data.privateMediaIntentData->proxiedThirdPartyAppInfo->bundleIdentifier,
              "com.tunes.app");

    // Only one of the private values is given here, so the others must be optional.
    auto add = std::dynamic_pointer_cast<const PUAddMediaIntent>(json::decodeIntent(
        R"({"class": "PUAddMediaIntent",
            "privateAddMediaIntentData": {"proxiedBundleIdentifier": "com.tunes.app"}})",
        &error));
    ASSERT_TRUE(add) << error;
    EXPECT_EQ(add->privateAddMediaIntentData->privateMediaIntentData->proxiedThirdPartyAppInfo
                  ->bundleIdentifier,
              "com.tunes.app");
    auto affinity = std::dynamic_pointer_cast<const PUUpdateMediaAffinityIntent>(json::decodeIntent(
        R"({"class": "PUUpdateMediaAffinityIntent", "affinityType": 1,
            "privateUpdateMediaAffinityIntentData": {"speakerSharedUserId": "S"}})",
        &error));
    ASSERT_TRUE(affinity) << error;
    EXPECT_EQ(affinity->privateUpdateMediaAffinityIntentData->privateMediaIntentData->speakerIDInfo
                  ->sharedUserID,
              "S");

    // One bad input for each of the three classes: an unknown key, a number where a string
    // belongs, and an array where an object belongs. The error string is shared with the decodes
    // above, so only the null result is checked.
    for (
        const char* bad :
        {R"({"class": "PUPlayMediaIntent", "privatePlayMediaIntentData": {"other": "x"}})",
         R"({"class": "PUAddMediaIntent", "privateAddMediaIntentData": {"proxiedBundleIdentifier": 3}})",
         R"({"class": "PUUpdateMediaAffinityIntent", "privateUpdateMediaAffinityIntentData": []})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::decodeIntent(bad, &error));
    }
}
