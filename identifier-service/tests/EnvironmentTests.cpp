// The environment, errors and list helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TallyidTestSupport.h"
#include "environment/FKArray+Utilities.h"
#include "environment/LGConstants.h"
#include "environment/LGError.h"
#include "environment/LGInterprocessChangeNotifier.h"
#include "fundra/FKUserDefaults.h"
#include "system/LogTesting.h"

namespace {

// Checks the process-wide environment settings and the small helpers built around them: the data
// path, the switches that count only on internal builds, error construction and logging, list
// helpers and notifier names. Settings are written to the user defaults suite first and read back
// through the shared environment or a new scheme. The internal-build flag and the exceptions
// switch are global, so a test that flips one sets it explicitly before relying on it.
class Environment : public TallyidTest {};

TEST_F(Environment, DataPathFromAFileURLLosesSchemeAndDoubledSlashes) {
    LogCapture log;
    auto env = LGFrameworkEnvironment::sharedEnvironment();
    env->setLocalDataPath("file:///tmp//data//x");
    EXPECT_EQ(env->localDataPath(), "/tmp/data/x");
    size_t lines = 0;
    // Matches only the start of the message, since the text after it may vary; the count below
    // shows that one call logs one line.
    for (const auto& r : log.records())
        if (r.message.find("Ledgra: Expected a path but got a full url") == 0) {
            ++lines;
            EXPECT_EQ(r.type, OS_LOG_TYPE_ERROR);
        }
    EXPECT_EQ(lines, 1u);
}

TEST_F(Environment, DefaultDataPathIsPrivate) {
    std::string path = LGFrameworkEnvironment::sharedEnvironment()->localDataPath();
    EXPECT_EQ(path, rootPath() + "/var/mobile/Library/com.korvane.Tallyid");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that stat also reports, leaving the permissions: 0700 is
    // access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Environment, SandboxOnlyOnInternalBuilds) {
    auto defaults = FKUserDefaults::initWithSuiteName("com.korvane.Tallyid");
    defaults->setObject(FKValue("Development"), "LGLedgraContainerEnvironment");
    // The stored setting stays "Development" across both checks and only the flag changes, so the
    // answer must follow the flag at the time of the call.
    LGFrameworkEnvironmentTestingSetInternalBuild(false);
    EXPECT_FALSE(LGFrameworkEnvironment::sharedEnvironment()->useCirrakSandbox());
    LGFrameworkEnvironmentTestingSetInternalBuild(true);
    EXPECT_TRUE(LGFrameworkEnvironment::sharedEnvironment()->useCirrakSandbox());
    defaults->setObject(FKValue("Production"), "LGLedgraContainerEnvironment");
    EXPECT_FALSE(LGFrameworkEnvironment::sharedEnvironment()->useCirrakSandbox());
}

TEST_F(Environment, LifespanOverrideOnInternalBuildsOnly) {
    auto defaults = FKUserDefaults::initWithSuiteName("com.korvane.Tallyid");
    defaults->setObject(FKValue(120), "LGIDServiceLifespanOverride");
    // The part after "~" is a namespace: this value applies to "special" alone and wins there over
    // the general 120.
    defaults->setObject(FKValue(30), "LGIDServiceLifespanOverride~special");
    LGFrameworkEnvironmentTestingSetInternalBuild(false);
    auto daily = FKValue(FKDictionary{{"rotation", "daily"}});
    // Without the internal flag both overrides are ignored, and daily rotation gives 24 * 60 * 60
    // = 86400 seconds.
    EXPECT_EQ(LGIDScheme::initWithNamespace("ns", daily)->lifespan, 86400);
    LGFrameworkEnvironmentTestingSetInternalBuild(true);
    auto general = LGIDScheme::initWithNamespace("ns", daily);
    EXPECT_EQ(general->lifespan, 120);
    // The override replaces the schedule as well as the length: it reads 0 although the options
    // still ask for daily rotation.
    EXPECT_EQ(general->rotationSchedule, 0);
    EXPECT_EQ(LGIDScheme::initWithNamespace("special", LGIDTypeUser)->lifespan, 30);
}

TEST_F(Environment, Errors) {
    EXPECT_EQ(LGError(400)->localizedDescription(), "Ledgra error");
    EXPECT_EQ(LGError(400)->domain(), "LGError");
    auto under = FKError::make("D", 1, "inner text");
    // The wrapper takes its description from the inner error and keeps that error reachable, with
    // the extra keys in its own userInfo.
    auto wrapped = LGWrappedError(under, 9, {{"k", 1}});
    EXPECT_EQ(wrapped->localizedDescription(), "inner text");
    EXPECT_EQ(wrapped->underlyingError(), under);
    EXPECT_EQ(wrapped->userInfo().at("k"), FKValue(1));

    LogCapture log;
    // Runs i from 0 to 200. The first 200 calls, up to "bad 199", still reach the log.
    for (int i = 0; i < 201; ++i) LGConfigurationError(5, "bad " + std::to_string(i));
    EXPECT_TRUE(log.contains("Ledgra: Error occurred with code 5: bad 199"));
    EXPECT_FALSE(log.contains("Ledgra: Error occurred with code 5: bad 200"))
        << "the 201st is returned, not logged";
    EXPECT_EQ(LGUndelegatedMethodError("x")->code(), 101);

    LGSetExceptionsEnabled(true);
    EXPECT_THROW(LGConfigurationError(5, "raised"), LGException);
    // The switch is global, so it must go back off or later tests would see configuration errors
    // thrown instead of returned. EXPECT_THROW does not end the test on failure, so this line is
    // still reached.
    LGSetExceptionsEnabled(false);
}

TEST_F(Environment, ListHelpers) {
    FKValue a(FKDictionary{{"x", 1}, {"y", 1}}), b(FKDictionary{{"y", 2}}),
        c(FKDictionary{{"z", 3}});
    // Neighbouring dictionaries merge and the later value wins, so y becomes 2. The number 5 ends
    // that run, and c starts a new one: four items become three.
    FKArray condensed = lg_condensedArray({a, b, FKValue(5), c});
    ASSERT_EQ(condensed.size(), 3u);
    EXPECT_EQ(condensed[0], FKValue(FKDictionary{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(condensed[1], FKValue(5));
    EXPECT_EQ(condensed[2], c);
    // A mapping that yields no value leaves a null in its place, so the result keeps its length
    // and positions.
    EXPECT_EQ(lg_map({FKValue(1), FKValue(2)},
                     [](const FKValue& v) { return v == FKValue(1) ? FKValue() : v; }),
              (FKArray{FKValue::null(), FKValue(2)}));
    EXPECT_EQ(lg_deepCopy({FKValue(FKArray{1}), FKValue(2)}), (FKArray{FKValue(FKArray{1}), 2}));
    // No error means the list is valid; a null entry is accepted beside dictionaries.
    EXPECT_FALSE(lg_verifyEventData({FKValue::null(), a}));
    auto e = lg_verifyEventData({a, FKValue("text")});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 108);
    // The index counts from zero: the text is the second item.
    EXPECT_NE(e->localizedDescription().find("index 1"), std::string::npos);
}

TEST_F(Environment, NotifierNames) {
    EXPECT_EQ(LGInterprocessChangeNotifier::fullIdentifier("ns"), "LGLedgra:ns");
    auto n = LGInterprocessChangeNotifier::initWithIdentifier("ns", nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->identifier(), "LGLedgra:ns");
    EXPECT_GE(n->token(), 0);
    n->stop();
    // A token of 0 or more means registered; stop() resets it to -1.
    EXPECT_EQ(n->token(), -1);
}

}  // namespace
