// Schemes, spans, secrets and the base-62 names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "TallyidTestSupport.h"
#include "environment/LGConstants.h"
#include "fundra/EnvironmentTesting.h"
#include "fundra/FKCalendar.h"
#include "fundra/FKKeyedArchiver.h"
#include "model/FKString+SHA1Base62.h"
#include "model/FKUUID+Base62.h"
#include "model/LGIDCommon.h"
#include "model/LGIDSpan.h"

namespace {

class Model : public TallyidTest {};

// The lifespan is set straight into the field, past the options-reading constructor, so the tests
// can give zero, negative and very large values as they are.
LGIDScheme fixed(int64_t lifespan) {
    LGIDScheme s;
    s.idNamespace = "ns";
    s.idType = LGIDTypeClient;
    s.lifespan = lifespan;
    return s;
}

TEST_F(Model, PoolSizesAndIntervals) {
    struct Case {
        int64_t lifespan;
        uint64_t pool;
    };
    // The expected sizes agree with 32 days divided by the lifespan and held between 3 and 32: 7
    // days gives 4, 14 days would give 2 and is raised to 3, and an hour is cut to 32. Zero stands
    // apart with one slot, and a negative lifespan gets the lower bound.
    for (const Case& c : {Case{0, 1}, Case{86400, 32}, Case{2 * 86400, 16}, Case{7 * 86400, 4},
                          Case{14 * 86400, 3}, Case{3600, 32}, Case{-5, 3}, Case{100 * 86400, 3}}) {
        SCOPED_TRACE(c.lifespan);
        EXPECT_EQ(fixed(c.lifespan).storagePoolSize(), c.pool);
    }
    // The capital letter is deliberate: the rotation is recognised whatever the case of its first
    // letter. No lifespan is given, yet the pool is the same as for a lifespan of one day.
    auto daily = LGIDScheme::initWithNamespace("ns", FKValue(FKDictionary{{"rotation", "Daily"}}));
    EXPECT_EQ(daily->rotationSchedule, LGIDRotationDaily);
    EXPECT_EQ(daily->storagePoolSize(), 32u);
    EXPECT_EQ(daily->maxPastTimeInterval(), 2 * 86400.0);
    EXPECT_EQ(daily->maxFutureTimeInterval(), 30 * 86400.0);
    // A lifespan of zero has no end, so the limit into the future is the largest finite double.
    EXPECT_EQ(fixed(0).maxFutureTimeInterval(), 1.7976931348623157e308);
}

TEST_F(Model, ClientConstructorReadsOptions) {
    struct Case {
        FKValue type;
        int64_t idType;
    };
    // The whole word must match, in any case: "users" is not taken as "user". A number or an
    // absent type falls back to client instead of failing.
    for (const Case& c :
         {Case{"user", LGIDTypeUser}, Case{"UserID", LGIDTypeUser}, Case{"uSeR", LGIDTypeUser},
          Case{"client", LGIDTypeClient}, Case{"users", LGIDTypeClient}, Case{2, LGIDTypeClient},
          Case{FKValue(), LGIDTypeClient}}) {
        SCOPED_TRACE(c.type.description());
        FKDictionary options{{"lifespan", 3600}};
        // An empty value is left out of the dictionary, so the last case tests a missing key and
        // not a key with an empty value.
        if (!c.type.isNone()) options["type"] = c.type;
        EXPECT_EQ(LGIDScheme::initWithNamespace("ns", FKValue(options))->idType, c.idType);
    }
    auto s = LGIDScheme::initWithNamespace("ns",
                                           FKValue(FKDictionary{{"lifespan", 7200},
                                                                {"correlations", FKArray{"a", "b"}},
                                                                {"version", "2"},
                                                                {"container", "com.example.c"}}));
    EXPECT_EQ(s->lifespan, 7200);
    EXPECT_EQ(s->rotationSchedule, LGIDRotationFixed);
    EXPECT_EQ(s->correlations, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->containerIdentifier(), "com.example.c");
    EXPECT_EQ(s->localHash, s->calculateHash());
    // Options that are not a dictionary still give a scheme, with the defaults of a client type
    // and no lifespan.
    auto notDict = LGIDScheme::initWithNamespace("ns", FKValue("x"));
    EXPECT_EQ(notDict->idType, LGIDTypeClient);
    EXPECT_EQ(notDict->lifespan, 0);

    FKDictionary rep = s->dictionaryRepresentation();
    EXPECT_EQ(rep["type"], FKValue("client"));
    EXPECT_EQ(rep["lifespan"], FKValue(7200));
    EXPECT_EQ(rep.count("default"), 0u);
}

TEST_F(Model, ContainerDefaults) {
    auto user = LGIDScheme::initWithNamespace("ns", LGIDTypeUser);
    EXPECT_EQ(user->containerIdentifier(), "com.korvane.zqm-ae.ledgra.identifiers");
    auto client = LGIDScheme::initWithNamespace("ns", LGIDTypeClient);
    EXPECT_EQ(client->containerIdentifier(), "com.korvane.Tallyid");
}

TEST_F(Model, SchemeArchiveRoundTripKeepsLow32BitsOfTheHashes) {
    auto s = LGIDScheme::initWithNamespace(
        "ns", FKValue(FKDictionary{{"type", "user"}, {"correlations", FKArray{"c"}}}));
    // Bit 31 is set and the upper half is not zero, so the test shows both effects of the archive:
    // 0x12345678 is lost, and the sign bit of 0x80000001 fills the upper half with ones. The next
    // hash has bit 31 clear and comes back unchanged.
    s->localHash = 0x1234567880000001ull;
    s->correlationHash = 0x00000000000000ffull;
    s->topics = std::vector<std::string>{"t"};
    s->isDefault = true;
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(FKObjectPtr(s)), true);
    ASSERT_TRUE(data);
    auto back =
        FKKeyedUnarchiver::unarchivedObjectOfClass("LGIDScheme", *data).asObject<LGIDScheme>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->localHash, 0xffffffff80000001ull) << "sign-extended low 32 bits";
    EXPECT_EQ(back->correlationHash, 0xffull);
    // The scheme was made without a container, so what comes back as explicit is the default for
    // user schemes, worked out when it was encoded.
    EXPECT_EQ(back->explicitContainerIdentifier, "com.korvane.zqm-ae.ledgra.identifiers")
        << "the container travels resolved";
    EXPECT_EQ(back->idType, LGIDTypeUser);
    EXPECT_EQ(back->topics, s->topics);
    EXPECT_TRUE(back->isDefault);

    // Lists hold strings only.
    FKKeyedArchiver archiver;
    // The number 5 is the only thing wrong here. The namespace is present, so the null result can
    // only come from the list, and one bad element refuses the whole scheme.
    archiver.encodeObject(FKValue(FKArray{"a", 5}), "correlations");
    archiver.encodeObject(FKValue("ns"), "namespace");
    auto bad = archiver.encodedData();
    ASSERT_TRUE(bad);
    auto decoder = FKKeyedUnarchiver::initForReadingFromData(*bad);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(LGIDScheme::initWithCoder(*decoder), nullptr);
}

TEST_F(Model, EqualityAndText) {
    auto a = LGIDScheme::initWithNamespace("ns", FKValue(FKDictionary{{"lifespan", 60}}));
    auto b = LGIDScheme::initWithNamespace(
        "ns", FKValue(FKDictionary{{"lifespan", 60}, {"correlations", FKArray{}}}));
    EXPECT_TRUE(a->isEqual(*b)) << "an absent list equals an empty one";
    auto c = LGIDScheme::initWithNamespace("other", FKValue(FKDictionary{{"lifespan", 60}}));
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_NE(a->description().find("namespace: ns, lifespan: 60 correlations:"), std::string::npos)
        << a->description();

    // The two secrets differ only in the last flag, which equality ignores. An end date one second
    // later is enough to make s3 different.
    LGIDSecret s1("v", FKDate(10), FKDate(20), true), s2("v", FKDate(10), FKDate(20), false);
    LGIDSecret s3("v", FKDate(10), FKDate(21), true);
    EXPECT_TRUE(s1.isEqual(s2));
    EXPECT_FALSE(s1.isEqual(s3));
    // The text of a secret must not show its value, since descriptions end up in logs and
    // messages.
    EXPECT_EQ(s1.description().find("\"v\""), std::string::npos);
}

TEST_F(Model, FixedSpans) {
    const FKDate r = FKDate::dateWithTimeIntervalSince1970(1704067200);
    LGIDScheme s = fixed(1000);
    LGIDSpan span = LGIDSpan::spanForScheme(s, r.dateByAddingTimeInterval(1500), r);
    // The date lies 1500 seconds after the reference and 1500 / 1000 is 1 in whole spans, so span
    // 1 runs from 1000 to 2000 seconds after the reference.
    EXPECT_EQ(span.serialNumber, 1u);
    EXPECT_EQ(span.startDate, r.dateByAddingTimeInterval(1000));
    EXPECT_EQ(span.endDate, r.dateByAddingTimeInterval(2000));
    // A date before the reference counts as span 0, because the serial is unsigned and can't go
    // below it.
    EXPECT_EQ(LGIDSpan::spanForScheme(s, r.dateByAddingTimeInterval(-5), r).serialNumber, 0u);
    // With no reference the serial is counted from 1970, 5500 / 1000 = 5, but the span then has no
    // dates.
    EXPECT_EQ(LGIDSpan::spanForScheme(s, FKDate::dateWithTimeIntervalSince1970(5500), std::nullopt)
                  .serialNumber,
              5u);
    EXPECT_FALSE(LGIDSpan::spanForScheme(s, r, std::nullopt).startDate);
    LGIDSpan none = LGIDSpan::spanForScheme(fixed(0), r, r);
    EXPECT_EQ(none.serialNumber, 0u);
    EXPECT_FALSE(none.startDate);
    EXPECT_FALSE(LGIDSpan::spanForScheme(fixed(-60), r, r).endDate);
}

TEST_F(Model, FarAndInvalidDatesSaturate) {
    LGIDScheme s = fixed(1);
    struct Case {
        double date;
        uint64_t serial;
    };
    // With a lifespan of one second the serial would equal the distance in seconds, which does not
    // fit 64 bits here. Converting such a double, or NaN, to an integer is undefined in C++, so
    // the ends and NaN need their own results.
    for (const Case& c : {Case{1e300, UINT64_MAX}, Case{-1e300, 0},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0},
                          Case{std::numeric_limits<double>::infinity(), UINT64_MAX}}) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(LGIDSpan::spanForScheme(s, FKDate(c.date), FKDate(0)).serialNumber, c.serial);
    }
}

// Sets TZ for the test and puts the zone back at the end.
struct ScopedZone {
    explicit ScopedZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // The environment has to be restored before tzset runs, or the C library would read the test's
    // zone again. A plain member would be destroyed only after this body, which is why it is held
    // by pointer.
    ~ScopedZone() {
        environment.reset();
        tzset();
    }
    // Member initialisers run before the constructor's body, so this object exists before TZ is
    // changed.
    std::unique_ptr<FKScopedEnvironment> environment = std::make_unique<FKScopedEnvironment>();
};

TEST_F(Model, DailySpansFollowLocalMidnightsAcrossDaylightSaving) {
    ScopedZone berlin("Europe/Berlin");
    auto daily = LGIDScheme::initWithNamespace("ns", FKValue(FKDictionary{{"rotation", "daily"}}));
    // Reference 2024-03-28 12:00 +01:00; the request on 31 March 12:00 +02:00, the day the
    // clocks go forward.
    const FKDate reference = FKDate::dateWithTimeIntervalSince1970(1711623600);
    const FKDate d = FKDate::dateWithTimeIntervalSince1970(1711879200);
    LGIDSpan span = LGIDSpan::spanForScheme(*daily, d, reference);
    // Only 71 hours lie between the two dates, and 71 / 24 would give 2. Counting local midnights
    // from 28 to 31 March gives 3.
    EXPECT_EQ(span.serialNumber, 3u);
    ASSERT_TRUE(span.startDate && span.endDate);
    EXPECT_EQ(span.startDate->timeIntervalSince1970(), 1711839600.0);  // 31 March 00:00 +01:00
    EXPECT_EQ(span.endDate->timeIntervalSinceDate(*span.startDate), 23 * 3600.0);
    EXPECT_FALSE(LGIDSpan::spanForScheme(*daily, d, std::nullopt).startDate);

    // The shared calendar follows a change of zone.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(LGIDSpan::localCalendar()->timeZone().name(), "UTC");
    LGIDSpan utcSpan = LGIDSpan::spanForScheme(*daily, d, reference);
    EXPECT_EQ(utcSpan.endDate->timeIntervalSinceDate(*utcSpan.startDate), 86400.0);
}

TEST_F(Model, Base62Texts) {
    EXPECT_EQ(lg_base62String(FKUUID()), "AAAAAAAAAAAAAAAAAAAAAAAA");
    // Each four bytes become six digits, highest first, with A to Z, a to z and 0 to 9 as the
    // digits. The SHA-1 of "abc" begins a9 99 3e 36, read as the little-endian number 0x363e99a9,
    // whose first digits 0, 61 and 36 are A, 9 and k.
    EXPECT_EQ(lg_SHA1Base62String("abc"), "A9kjWZB65Y2bCEc5wWB9eJCY");
    EXPECT_EQ(lg_SHA1Base62String("abc_1f"), "D0MI9kAABPApENbADvEB3EXy");
    FKUUID::Bytes ones;
    ones.fill(0xff);
    // A word of all ones is 4294967295, which gives the digits 4, 42, 41, 15, 12 and 3, that is
    // EqpPMD, four times over.
    EXPECT_EQ(lg_base62String(FKUUID(ones)), "EqpPMDEqpPMDEqpPMDEqpPMD");
    EXPECT_EQ(LGIDCommon::idOptions().size(), 9u);
    EXPECT_EQ(LGIDCommon::idOptions().front(), "date");
    EXPECT_EQ(LGIDCommon::idOptions().back(), "existingOnly");
}

}  // namespace
