/*
 * Checks that objects and plain values survive archiving, and that reading refuses classes the
 * caller did not list as well as damaged data. The same archives are handled in three ways: by the
 * keyed archiver and unarchiver, as a structure that does not need the real classes, and
 * incrementally, where elements already decoded are reused. The keyed archiver and unarchiver are
 * the yardstick, so the other two must give the same bytes, values and errors. TestSetting has to
 * be registered before a test archives one, which the fixture does once for the suite.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundra/FKArchiveStructure.h"
#include "fundra/FKKeyedArchiver.h"

namespace {

// A securely codable setting, as a client class would write one.
class TestSetting final : public FKObject {
  public:
    bool allowExplicitContent = false;
    bool updateListeningHistory = false;
    std::string name;
    // May hold further settings inside an array, which lets the tests nest objects.
    FKValue extra;

    std::string className() const override { return "TestSetting"; }
    // Compares content, so a decoded copy equals its original. Tests that ask whether the very
    // same object was kept compare the asObject() pointers instead.
    bool isEqual(const FKObject& other) const override {
        auto o = dynamic_cast<const TestSetting*>(&other);
        return o && o->allowExplicitContent == allowExplicitContent &&
               o->updateListeningHistory == updateListeningHistory && o->name == name &&
               o->extra == extra;
    }
    // The keys must match those in initWithCoder. The name is written even when empty, because the
    // decoder refuses a setting without one.
    void encodeWithCoder(FKCoder& coder) const {
        coder.encodeBool(allowExplicitContent, "allowExplicitContent");
        coder.encodeBool(updateListeningHistory, "updateListeningHistory");
        coder.encodeObject(FKValue(name), "name");
        coder.encodeObject(extra, "extra");
    }
    // Returning null refuses the data, and the read that asked for the object then fails.
    static std::shared_ptr<TestSetting> initWithCoder(FKDecoder& decoder) {
        auto s = std::make_shared<TestSetting>();
        s->allowExplicitContent = decoder.decodeBoolForKey("allowExplicitContent");
        s->updateListeningHistory = decoder.decodeBoolForKey("updateListeningHistory");
        FKValue n = decoder.decodeObjectOfClass(FKStringClassName, "name");
        // This covers both a missing name and one stored as another type, since neither yields a
        // string.
        if (!n.asString()) return nullptr;  // a setting always has a name
        s->name = *n.asString();
        // This list governs what extra may contain, whatever the caller of the unarchiver allowed.
        // A date in it is refused, while a number passes even if the caller did not list numbers.
        s->extra = decoder.decodeObjectOfClasses(
            {"TestSetting", FKArrayClassName, FKNumberClassName}, "extra");
        return s;
    }
};

// Has no registered coding, so archiving one must fail.
class Unregistered final : public FKObject {
  public:
    std::string className() const override { return "Unregistered"; }
};

// Covers the kinds of value the incremental tests store, so a refusal there comes from a narrower
// list or from bad data.
const std::vector<std::string> kIncrementalClasses{FKArrayClassName,      FKStringClassName,
                                                   FKNumberClassName,     FKNullClassName,
                                                   FKDictionaryClassName, "TestSetting"};

class ArchiveTest : public ::testing::Test {
  protected:
    // The name must equal what className() returns, as that is how a value's coding is found.
    static void SetUpTestSuite() { FKRegisterSecureCodingClass<TestSetting>("TestSetting"); }

    // One flag is set to true because false is the default, so a flag lost in coding would show up
    // as a difference.
    static std::shared_ptr<TestSetting> setting(std::string name) {
        auto s = std::make_shared<TestSetting>();
        s->allowExplicitContent = true;
        s->name = std::move(name);
        return s;
    }
    // If archiving fails, the failure is recorded and empty data is returned, so callers need no
    // check of their own.
    static FKData archive(const FKValue& v) {
        FKErrorPtr err;
        auto data = FKKeyedArchiver::archivedDataWithRootObject(v, true, &err);
        EXPECT_TRUE(data) << (err ? err->description() : "");
        return data.value_or(FKData{});
    }
    // The archive of settings a and b, the string "s" and setting c, read incrementally.
    static std::shared_ptr<const FKIncrementalArchive> fourElementArchive() {
        // In the tests that use it, index 0 is a, 1 is b, 2 is the string and 3 is c.
        return FKIncrementalArchive::unarchive(
            kIncrementalClasses,
            FKValue(archive(FKValue(FKArray{FKValue(setting("a")), FKValue(setting("b")), "s",
                                            FKValue(setting("c"))}))));
    }
};

}  // namespace

TEST_F(ArchiveTest, ObjectsInContainersRoundTrip) {
    // The inner setting sits in an array, in a field of the outer one, in a dictionary, so coding
    // has to recurse through both containers and objects.
    auto inner = setting("inner");
    auto outer = setting("outer");
    outer->extra = FKValue(FKArray{FKValue(inner), 7});
    FKValue root(
        FKDictionary{{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", FKValue(outer)},
                     {"plain", FKValue(FKArray{"s", FKValue(FKData{1, 2}), FKValue::null()})}});
    FKData data = archive(root);
    FKErrorPtr err;
    // Numbers are left out of this list although the outer setting holds a 7: that value is read
    // under the list in TestSetting's own decoder.
    FKValue back = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {FKDictionaryClassName, FKArrayClassName, FKStringClassName, FKDataClassName,
         FKNullClassName, "TestSetting"},
        data, &err);
    ASSERT_TRUE(back) << err->description();
    EXPECT_EQ(back, root);
    auto decoded =
        back.objectForKey("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").asObject<TestSetting>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "outer");
    EXPECT_TRUE(decoded->allowExplicitContent);
    EXPECT_EQ(decoded->extra.objectAtIndex(0).asObject<TestSetting>()->name, "inner");
}

TEST_F(ArchiveTest, PlainValuesNeedTheirClassesAllowed) {
    // Each value is archived and then read back with its list. A boolean counts as a number, plain
    // data may be read under the mutable class name, and the list has to cover the elements of a
    // container as well. Null gets no exemption: with an empty list it is refused.
    struct Case {
        FKValue value;
        std::vector<std::string> allowed;
        bool decodes;
    } cases[] = {
        {FKValue(5), {FKNumberClassName}, true},
        {FKValue(true), {FKNumberClassName}, true},
        {FKValue(5), {FKStringClassName}, false},
        {FKValue("s"), {FKStringClassName}, true},
        {FKValue(FKData{1}), {FKMutableDataClassName}, true},
        {FKValue(FKDate(5)), {FKDateClassName}, true},
        {FKValue(FKUUID::UUID()), {FKUUIDClassName}, true},
        {FKValue(FKUUID::UUID()), {FKStringClassName}, false},
        {FKValue(FKArray{"a"}), {FKArrayClassName}, false},  // the element's class is missing
        {FKValue(FKArray{"a"}), {FKArrayClassName, FKStringClassName}, true},
        {FKValue(FKDictionary{{"k", 1}}), {FKDictionaryClassName}, false},
        {FKValue::null(), {FKNullClassName}, true},
        {FKValue::null(), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        FKErrorPtr err;
        FKValue back =
            FKKeyedUnarchiver::unarchivedObjectOfClasses(c.allowed, archive(c.value), &err);
        // An archived null must come back as a value that tests true, unlike the empty value that
        // marks a refusal.
        EXPECT_EQ(bool(back), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(back, c.value);
        } else {
            // A refusal must also say why, so an empty result without an error fails the test.
            ASSERT_TRUE(err);
            EXPECT_EQ(err->code(), FKCoderReadCorruptError);
        }
    }
}

TEST_F(ArchiveTest, ClassesNotAllowedYieldNothing) {
    FKData data = archive(FKValue(FKArray{FKValue(setting("x"))}));
    FKErrorPtr err;
    EXPECT_FALSE(FKKeyedUnarchiver::unarchivedObjectOfClasses({FKArrayClassName}, data, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), FKCoderReadCorruptError);
    // The message has to name the refused class, so that the caller can tell which one its list
    // lacks.
    EXPECT_NE(err->localizedDescription().find("TestSetting"), std::string::npos);
    // The nested object's own allowed list counts at its level only.
    auto outer = setting("o");
    // The date is not in the list TestSetting's decoder gives for extra, so the refusal deep
    // inside makes the whole read fail.
    outer->extra = FKValue(FKArray{FKValue(FKDate(1))});
    // Cleared first, or the error from the read above would satisfy the check below.
    err = nullptr;
    EXPECT_FALSE(
        FKKeyedUnarchiver::unarchivedObjectOfClass("TestSetting", archive(FKValue(outer)), &err));
    EXPECT_TRUE(err);
}

TEST_F(ArchiveTest, DecoderRefusalAndUnregisteredClasses) {
    auto nameless = std::make_shared<TestSetting>();
    // An empty name is still a name.
    FKKeyedArchiver archiver(true);
    // The root key is where unarchivedObjectOfClass looks, so a hand-driven archiver must store
    // its object there.
    archiver.encodeObject(FKValue(nameless), FKKeyedArchiveRootObjectKey);
    FKData ok = *archiver.encodedData();
    EXPECT_TRUE(FKKeyedUnarchiver::unarchivedObjectOfClass("TestSetting", ok));

    // Registers a mismatched pair: the encoder writes a number under the name key, while the
    // decoder is TestSetting's and insists on a string.
    FKRegisterSecureCodingClass(
        "Mislabelled", [](const FKObject&, FKCoder& c) { c.encodeInt64(1, "name"); },
        TestSetting::initWithCoder);
    class Mislabelled final : public FKObject {
      public:
        std::string className() const override { return "Mislabelled"; }
    };
    // A class whose archive holds the name as a number: its decoder refuses the data.
    FKErrorPtr err;
    // Archiving succeeds here, as nothing checks the decoder at that point. Only the read can find
    // the mismatch.
    FKData bad = archive(FKValue(std::make_shared<Mislabelled>()));
    EXPECT_FALSE(FKKeyedUnarchiver::unarchivedObjectOfClass("Mislabelled", bad, &err));
    ASSERT_TRUE(err);

    err = nullptr;
    EXPECT_FALSE(FKKeyedArchiver::archivedDataWithRootObject(
        FKValue(std::make_shared<Unregistered>()), true, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), FKCoderInvalidValueError);
    // An empty value is not archivable as a root, unlike FKValue::null().
    EXPECT_FALSE(FKKeyedArchiver::archivedDataWithRootObject(FKValue(), true, &err));
}

TEST_F(ArchiveTest, KeyedTopLevel) {
    FKKeyedArchiver archiver(true);
    archiver.encodeObject(FKValue(FKData{9}), "systemFields");
    archiver.encodeObject(FKValue("ns"), "namespace");
    // Encoding an empty value under a key writes no entry and is not an error: the archive is
    // still produced, and the key is absent when read.
    archiver.encodeObject(FKValue(), "skipped");
    auto data = archiver.encodedData();
    ASSERT_TRUE(data);
    auto un = FKKeyedUnarchiver::initForReadingFromData(*data);
    ASSERT_TRUE(un);
    EXPECT_TRUE(un->containsValueForKey("namespace"));
    EXPECT_FALSE(un->containsValueForKey("skipped"));
    EXPECT_EQ(un->decodeObjectOfClass(FKDataClassName, "systemFields"), FKValue(FKData{9}));
    // Another class than the one stored: nothing, and the unarchiver reports it.
    EXPECT_FALSE(un->decodeObjectOfClass(FKDateClassName, "namespace"));
    // The decode call returns only a value, so a refused class has to be looked up on the
    // unarchiver afterwards.
    EXPECT_TRUE(un->error());
}

TEST_F(ArchiveTest, MalformedArchivesAreRefused) {
    auto outer = setting("outer");
    outer->extra = FKValue(FKArray{FKValue(setting("inner")), 7});
    FKData good = archive(FKValue(FKArray{FKValue(outer), "x"}));
    std::vector<std::string> allowed{FKArrayClassName, FKStringClassName, FKNumberClassName,
                                     "TestSetting"};
    ASSERT_TRUE(FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, good));
    // Tries every proper prefix, from no bytes at all to all but the last one. Each must be
    // refused with an error, which shows that the reader notices a missing tail wherever it
    // begins.
    for (size_t n = 0; n < good.size(); ++n) {
        FKData cut(good.begin(), good.begin() + static_cast<long>(n));
        FKErrorPtr err;
        EXPECT_FALSE(FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, cut, &err)) << n;
        EXPECT_TRUE(err);
    }
    // Every single-byte change either decodes or is refused with an error; none crashes.
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t x : {0x00, 0x01, 0x0C, 0x7F, 0xFF}) {
            FKData d = good;
            d[i] = x;
            FKErrorPtr err;
            FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, d, &err);
            // Some changes, such as another letter in a name, still leave a readable archive, and
            // a few replace a byte with itself. So the test accepts a value or an error, but not
            // silence.
            EXPECT_TRUE(v || err);
        }
    }
    // A property list is not an archive, and nesting is bounded.
    FKData plist{'F', 'K', 'P', 'L', '1', 0x02};
    EXPECT_FALSE(FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, plist));
    FKData deep{'F', 'K', 'K', 'A', '1', 0x0C, 0x00, 0x01, 0x04, 'r', 'o', 'o', 't'};
    // Appending the same pair 5000 times builds the deep nesting, which must end in an error
    // before recursion can exhaust the stack.
    for (int i = 0; i < 5000; ++i) deep.push_back(0x0A), deep.push_back(0x01);
    deep.push_back(0x01);
    FKErrorPtr err;
    EXPECT_FALSE(FKKeyedUnarchiver::unarchivedObjectOfClasses(allowed, deep, &err));
    EXPECT_TRUE(err);
}

// Tools build and read archives of classes they do not link: the structure is the archive the
// class's own coding gives and reads.
TEST_F(ArchiveTest, StructureMatchesTheClassesOwnCoding) {
    auto s = setting("kitchen");
    s->extra = FKValue(FKArray{FKValue(1)});
    FKData own = archive(FKValue(FKArray{FKValue(s)}));
    FKErrorPtr error;
    // Takes no list of classes: each object comes back as an FKArchivedObject holding its class
    // name and fields, so TestSetting's decoder is not needed.
    FKValue structure = FKUnarchivedStructure(own, &error);
    ASSERT_TRUE(structure.isArray()) << (error ? error->description() : "");
    auto object = structure.objectAtIndex(0).asObject<FKArchivedObject>();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->archivedClassName(), "TestSetting");
    // Fields are looked up by the keys the class used when encoding.
    EXPECT_EQ(object->fields().at("name"), FKValue("kitchen"));
    EXPECT_EQ(object->fields().at("allowExplicitContent"), FKValue(true));

    auto built = FKArchivedDataWithStructure(structure, &error);
    ASSERT_TRUE(built);
    // Equal bytes mean that the structure lost nothing, neither a field nor the kind of a value.
    EXPECT_EQ(*built, own) << "byte for byte the same archive";
    // Strings and numbers need not be listed, since the name and extra are read under
    // TestSetting's own lists.
    FKValue back = FKKeyedUnarchiver::unarchivedObjectOfClasses({FKArrayClassName, "TestSetting"},
                                                                *built, &error);
    ASSERT_TRUE(back.objectAtIndex(0).asObject<TestSetting>());

    // Objects without a class, other objects and malformed data are refused.
    struct Case {
        const char* what;
        FKValue value;
    };
    // The three rows are an empty class name, an object that is not an FKArchivedObject, and an
    // array element without a value.
    for (const Case& c :
         {Case{"no class", FKValue(std::make_shared<const FKArchivedObject>("", FKDictionary{}))},
          Case{"another object", FKValue(std::make_shared<const Unregistered>())},
          Case{"nothing inside", FKValue(FKArray{FKValue()})}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(FKArchivedDataWithStructure(c.value, &error));
    }
    EXPECT_TRUE(FKUnarchivedStructure(FKData{'F', 'K', 'K', 'A', '1', 0xff}, &error).isNone());
    EXPECT_TRUE(error);
}

namespace {
// Reading through an incremental archive answers what the whole reading answers.
void expectReadsAsTheWholeArchive(const FKIncrementalArchive& archive,
                                  const std::vector<std::string>& classes) {
    // The whole reading uses the archive's own bytes, so the check works for archives read from
    // data as well as those made by archiveArray.
    const FKData& bytes = *archive.data().asData();
    FKErrorPtr err;
    FKValue whole = FKKeyedUnarchiver::unarchivedObjectOfClasses(classes, bytes, &err);
    // When both readings fail, both values are empty and still compare equal, so failing archives
    // go through the same check.
    EXPECT_EQ(archive.rootObject(), whole);
    EXPECT_EQ(archive.error() != nullptr, err != nullptr);
    if (archive.error() && err) {
        // Codes are compared but not messages, so the two readers may word an error differently.
        EXPECT_EQ(archive.error()->code(), err->code());
    }
}
}  // namespace

TEST_F(ArchiveTest, IncrementalArchivesReadAsTheWholeReading) {
    auto nested = setting("outer");
    nested->extra = FKValue(FKArray{FKValue(setting("inner")), 7});
    FKData garbage{'F', 'K', 'K', 'A', '1', 0x0C, 0x00, 0x01};
    // The rows mix archives that read well with ones refused for their classes or their bytes,
    // because the incremental reader must agree on failures too.
    struct Row {
        const char* what;
        FKData data;
        std::vector<std::string> classes;
    } rows[] = {
        {"objects", archive(FKValue(FKArray{FKValue(setting("a")), FKValue(nested)})),
         kIncrementalClasses},
        {"mixed elements",
         archive(FKValue(FKArray{"s", 1, FKValue::null(), FKValue(FKArray{FKValue(setting("b"))}),
                                 FKValue(FKDictionary{{"k", FKValue(setting("c"))}})})),
         kIncrementalClasses},
        {"an empty array", archive(FKValue(FKArray{})), kIncrementalClasses},
        {"a dictionary root", archive(FKValue(FKDictionary{{"k", FKValue(setting("d"))}})),
         kIncrementalClasses},
        {"an element's class not allowed",
         archive(FKValue(FKArray{FKValue(setting("e"))})),
         {FKArrayClassName}},
        {"arrays not allowed", archive(FKValue(FKArray{"s"})), {FKStringClassName}},
        {"cut short", garbage, kIncrementalClasses},
        {"a plain property list", FKData{'F', 'K', 'P', 'L', '1', 0x0A, 0x00}, kIncrementalClasses},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto archive = FKIncrementalArchive::unarchive(row.classes, FKValue(row.data));
        expectReadsAsTheWholeArchive(*archive, row.classes);
    }
    // A value that is not data still yields an archive object, with no root and an error, so the
    // result can be used without a null check.
    auto notData = FKIncrementalArchive::unarchive(kIncrementalClasses, FKValue("text"));
    EXPECT_TRUE(notData->rootObject().isNone());
    ASSERT_TRUE(notData->error());
    EXPECT_EQ(notData->error()->code(), FKCoderReadCorruptError);
}

TEST_F(ArchiveTest, IncrementalArchivesKeepTheirOwnElements) {
    auto first = fourElementArchive();
    // Refers to the array inside first, so first has to outlive the uses of own.
    const FKArray& own = *first->rootObject().asArray();
    ASSERT_EQ(own.size(), 4u);

    // c and a kept (a twice), b dropped, a changed b' and a string added.
    auto changed = setting("b'");
    // Reorders, repeats and drops elements at once, so reuse cannot depend on an element keeping
    // its position.
    FKArray next{own[3], FKValue(changed), own[0], "t", own[0]};
    auto second = first->archiveArray(next);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->data().asData(), archive(FKValue(next)))
        << "the bytes of archiving the array whole";
    expectReadsAsTheWholeArchive(*second, kIncrementalClasses);
    const FKArray& read = *second->rootObject().asArray();
    // Pointers are compared because a fresh decode would also be equal by content. Both places
    // that hold a must share one object.
    EXPECT_EQ(read[0].asObject(), own[3].asObject()) << "kept, not decoded again";
    EXPECT_EQ(read[2].asObject(), own[0].asObject());
    EXPECT_EQ(read[4].asObject(), own[0].asObject());
    EXPECT_NE(read[1].asObject(), std::static_pointer_cast<const FKObject>(changed))
        << "a new element is read back from its bytes";
    // Equal content in a different object: the archive holds its own copy, not the one the caller
    // passed in.
    EXPECT_EQ(read[1], FKValue(changed));

    // The second generation keeps the elements the first read back.
    auto third = second->archiveArray(FKArray{read[1], read[0]});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->rootObject().asArray()->at(0).asObject(), read[1].asObject());
    expectReadsAsTheWholeArchive(*third, kIncrementalClasses);
}

TEST_F(ArchiveTest, IncrementalArchivesFailAsTheWholeArchiving) {
    // The local variable hides the fixture's function of the same name, which is why calls to that
    // function are qualified below.
    auto archive = FKIncrementalArchive::unarchive(
        kIncrementalClasses,
        FKValue(ArchiveTest::archive(FKValue(FKArray{FKValue(setting("a"))}))));
    const FKValue kept = archive->rootObject().asArray()->front();

    // An element that cannot be archived: nothing, as the whole archiving.
    FKErrorPtr err;
    // One bad element makes the whole call return nothing, even though the kept element beside it
    // could be archived.
    EXPECT_FALSE(
        archive->archiveArray(FKArray{kept, FKValue(std::make_shared<Unregistered>())}, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), FKCoderInvalidValueError);

    // An element archived but not allowed back: the data is there, the reading refuses it.
    auto narrow =
        FKIncrementalArchive::unarchive({FKArrayClassName, FKStringClassName},
                                        FKValue(ArchiveTest::archive(FKValue(FKArray{"s"}))));
    // The setting comes from another archive, whose list allowed it. Being decoded already must
    // not carry it past the narrower list here.
    auto refused = narrow->archiveArray(FKArray{narrow->rootObject().asArray()->front(), kept});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused->data().asData(), ArchiveTest::archive(FKValue(FKArray{"s", kept})));
    // Writing and reading are judged separately: the bytes are complete, but there is no root, as
    // a fresh read would find.
    EXPECT_TRUE(refused->rootObject().isNone());
    expectReadsAsTheWholeArchive(*refused, {FKArrayClassName, FKStringClassName});
}

TEST_F(ArchiveTest, IncrementalArchivesFindAPreviousArchivesElementsByTheirBytes) {
    auto previous = fourElementArchive();
    const FKArray& own = *previous->rootObject().asArray();

    // Another writer's archive: b changed in place, c moved to the front, a kept, d added.
    auto changedB = setting("b");
    // Only this flag differs from the b in the previous archive. The name is the same, so the
    // change shows in the bytes alone.
    changedB->updateListeningHistory = true;
    FKData rewritten = archive(
        FKValue(FKArray{own[3], own[0], FKValue(changedB), "s", FKValue(setting("d")), own[0]}));
    // Each element's bytes are looked up among those of the previous archive, wherever they stood:
    // c moves from index 3 to 0, and a is found for both index 1 and index 5.
    auto read =
        FKIncrementalArchive::unarchive(kIncrementalClasses, FKValue(rewritten), previous.get());
    expectReadsAsTheWholeArchive(*read, kIncrementalClasses);
    const FKArray& back = *read->rootObject().asArray();
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[0].asObject(), own[3].asObject()) << "found again, not decoded";
    EXPECT_EQ(back[1].asObject(), own[0].asObject());
    EXPECT_EQ(back[5].asObject(), own[0].asObject());
    // The changed b must not be mistaken for the earlier one, or the other writer's update would
    // be lost.
    EXPECT_NE(back[2].asObject(), own[1].asObject()) << "other bytes are decoded";
    EXPECT_EQ(back[2], FKValue(changedB));

    // Another list of classes: nothing is taken from the previous archive.
    auto narrow = FKIncrementalArchive::unarchive({FKArrayClassName, FKStringClassName},
                                                  FKValue(rewritten), previous.get());
    expectReadsAsTheWholeArchive(*narrow, {FKArrayClassName, FKStringClassName});
    // The previous archive holds decoded settings whose bytes match, but this list lacks
    // TestSetting. Reusing them would let a class through that a fresh read refuses.
    EXPECT_TRUE(narrow->rootObject().isNone());
}
