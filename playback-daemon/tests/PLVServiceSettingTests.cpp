/*
 * Checks how a map of service settings survives being turned into archive bytes and back, which
 * flags a fresh setting starts with, and which inputs the decoder refuses. The tests share no
 * state, and each builds the values it needs. Unusable input gives an empty result rather than a
 * partly filled map.
 */
#include <gtest/gtest.h>

#include "fundra/FKKeyedArchiver.h"
#include "plavorainterfacekit/PLVServiceSetting.h"

namespace {

std::shared_ptr<PLVServiceSetting> setting(bool explicitContent, bool history) {
    auto s = std::make_shared<PLVServiceSetting>();
    s->setAllowExplicitContent(explicitContent);
    s->setUpdateListeningHistory(history);
    return s;
}

TEST(PLVServiceSettingTest, MapRoundTripsThroughItsArchive) {
    // The two entries carry opposite flags, so a decoder that swapped the flags or the keys would
    // fail the comparisons below.
    PLVServiceSetting::Map map{{"A", setting(true, false)}, {"B", setting(false, true)}};
    auto data = PLVServiceSetting::archivedDataWithSettingDictionary(map);
    ASSERT_TRUE(data);
    auto back = PLVServiceSetting::settingDictionaryFromData(&*data);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_TRUE(back->at("A")->isEqual(*map.at("A")));
    EXPECT_TRUE(back->at("B")->isEqual(*map.at("B")));
    // An isEqual that answered yes to everything would pass the two checks above but fail here.
    EXPECT_FALSE(back->at("A")->isEqual(*map.at("B")));
}

TEST(PLVServiceSettingTest, NewSettingHasBothFlagsOff) {
    PLVServiceSetting s;
    EXPECT_FALSE(s.allowExplicitContent());
    EXPECT_FALSE(s.updateListeningHistory());
    EXPECT_EQ(s.description(),
              "<PLVServiceSetting: allowExplicitContent: NO, updateListeningHistory: NO>");
}

TEST(PLVServiceSettingTest, MissingOrForeignDataDecodesToNothing) {
    EXPECT_FALSE(PLVServiceSetting::settingDictionaryFromData(nullptr));
    FKData empty;
    EXPECT_FALSE(PLVServiceSetting::settingDictionaryFromData(&empty));
    // The bytes start with the binary property list signature, so looking at the header alone is
    // not enough to refuse them.
    FKData garbage{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    EXPECT_FALSE(PLVServiceSetting::settingDictionaryFromData(&garbage));
    // A map whose element is not a setting is refused as a whole.
    FKDictionary foreign{{"A", FKValue("not a setting")}};
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(foreign), true);
    ASSERT_TRUE(data);
    EXPECT_FALSE(PLVServiceSetting::settingDictionaryFromData(&*data));
    // So is a root that is not a map.
    auto array = FKKeyedArchiver::archivedDataWithRootObject(FKValue(FKArray{}), true);
    ASSERT_TRUE(array);
    EXPECT_FALSE(PLVServiceSetting::settingDictionaryFromData(&*array));
}

}  // namespace
