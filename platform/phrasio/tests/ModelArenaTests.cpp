#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "phrasio/CatBinary.h"
#include "phrasio/ChunkText.h"
#include "phrasio/Dialog.h"
#include "phrasio/Group.h"
#include "phrasio/ModelArena.h"

using namespace vesk::phrasio;

namespace {

// Counts the objects alive, so that a test sees every one destroyed exactly once.
struct Counted {
    static inline std::atomic<int> alive{0};
    explicit Counted(std::string text) : text(std::move(text)) { ++alive; }
    ~Counted() { --alive; }
    std::string text;
    char padding[40] = {};
};

TEST(ModelArena, ObjectsOutliveTheirMakerAndGoOnAnyThread) {
    std::vector<std::shared_ptr<Counted>> kept;
    {
        ModelArena* arena = ModelArena::Create(256);  // several blocks' worth below
        for (int i = 0; i < 200; ++i) {
            auto object = arena->MakeShared<Counted>("object number " + std::to_string(i));
            if (i % 3 == 0) kept.push_back(object);  // the others go while the maker makes
        }
        // One object larger than any block.
        struct Large {
            char bytes[100 * 1024];
        };
        auto large = arena->MakeShared<Large>();
        large->bytes[sizeof large->bytes - 1] = 'x';
        arena->Release();
    }
    ASSERT_EQ(Counted::alive, static_cast<int>(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i]->text, "object number " + std::to_string(i * 3));
    // Each thread lets go of its share of the objects; the last one frees the arena (a leak or
    // a use after free shows in the sanitizer builds).
    std::vector<std::thread> threads;
    constexpr size_t kThreads = 4;
    std::vector<std::vector<std::shared_ptr<Counted>>> shares(kThreads);
    for (size_t i = 0; i < kept.size(); ++i) shares[i % kThreads].push_back(std::move(kept[i]));
    for (auto& share : shares)
        threads.emplace_back([objects = std::move(share)]() mutable { objects.clear(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ModelArena, AnArenaWithoutObjectsGoesWithItsMaker) {
    ModelArena::Create(1024)->Release();
    ModelArena* arena = ModelArena::Create(1024);
    { auto gone = arena->MakeShared<Counted>("gone before the maker lets go"); }
    EXPECT_EQ(Counted::alive, 0);
    arena->Release();
}

// The block of an arena given back serves the next arena made on the thread, whose objects start
// afresh in it; a thread that ends frees the block it kept (a leak shows in the sanitizer builds).
TEST(ModelArena, AThreadsNextArenaReusesTheBlockGivenBack) {
    const auto makeAndRelease = [](const std::string& text) {
        ModelArena* arena = ModelArena::Create(4096);
        auto object = arena->MakeShared<Counted>(text);
        const auto at = reinterpret_cast<std::uintptr_t>(object.get());
        arena->Release();
        EXPECT_EQ(object->text, text);
        return at;
    };
    const std::uintptr_t first = makeAndRelease("the first arena's object");
    EXPECT_EQ(makeAndRelease("the second arena's object, in the same room"), first);
    EXPECT_EQ(Counted::alive, 0);

    std::thread([&] {
        makeAndRelease("an object of another thread");
        makeAndRelease("and its second");
    }).join();
    EXPECT_EQ(Counted::alive, 0);
}

// A chunk of a binary CAT stays whole after the file it was read from is gone.
TEST(ModelArena, ChunksOfABinaryCatOutliveTheirFile) {
    File file(FileKind::DialogCat);
    file.SetCatId("kept#chunks");
    file.SetLocale("en");
    file.SetFormatVersion("2.0");
    auto root = std::make_shared<Group>();
    auto dialog = std::make_shared<Dialog>();
    dialog->SetId("d");
    dialog->MutableFull().MutablePrintChunks().Append(
        std::make_shared<ChunkText>("a text long enough to be kept outside the chunk"));
    dialog->MutableFull().SetSpeakSameAsPrint();
    root->AddNode(dialog);
    file.SetRoot(root);
    const std::string bytes = WriteCatLocaleBinary(file);

    ChunkPtr chunk;
    {
        File loaded(FileKind::DialogCat);
        std::string error;
        ASSERT_TRUE(ReadCatLocaleBinary(bytes, "kept#chunks.cat/en.cat.bin", loaded, &error))
            << error;
        const auto& read = static_cast<const Dialog&>(*loaded.GetRoot()->GetNodes().at(0));
        chunk = read.GetFull().GetPrintChunks().GetChunks().at(0);
    }
    EXPECT_EQ(static_cast<const ChunkText&>(*chunk).GetText(),
              "a text long enough to be kept outside the chunk");
}

}  // namespace
