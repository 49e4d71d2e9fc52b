/*
 * Turns the File model into three binary layouts and back. The write functions and the reader's
 * methods mirror each other field by field, so the order of calls on one side is the format and
 * must be matched on the other. Reading goes through one Reader, which holds the cursor over the
 * bytes and the arena for the model objects. A bad value marks the cursor as failed, the loops
 * stop at their next check, and the outcome is judged once at the end. The load functions add the
 * reading of the bytes, into a buffer kept for the thread.
 */
#include "phrasio/CatBinary.h"

#include <fcntl.h>

#include <algorithm>

#include "phrasio/BinaryStream.h"
#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/Files.h"
#include "phrasio/ModelArena.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

// These numbers are stored in files, so renumbering one would make existing files read as another
// kind of chunk. Being separate from ChunkKind, they stay the same when that enum is reordered.
enum ChunkTag : uint8_t { kTagText = 0, kTagVariable = 1, kTagPhrase = 2 };
enum NodeTag : uint8_t { kTagDialog = 0, kTagGroup = 1 };

// --- writing ---

void WriteAttributes(BinaryWriter& out, const std::map<std::string, std::string>& attributes) {
    // The count goes first so that the reader knows how many pairs follow. A std::map is walked in
    // name order, so equal attributes give equal bytes, which the sharing of chunks in ReadChunks
    // depends on.
    out.Count(attributes.size());
    for (const auto& [name, value] : attributes) {
        out.Text(name);
        out.Text(value);
    }
}

// Each chunk is its tag byte followed by the fields of its kind, with no length in between. A
// phrase chunk has its id alone and no attribute list. ReadChunk must take the same fields in the
// same order.
void WriteChunks(BinaryWriter& out, const ChunkList& list) {
    out.Count(list.GetChunks().size());
    for (const auto& chunk : list.GetChunks()) {
        switch (chunk->GetKind()) {
            case ChunkKind::Text: {
                const auto& text = static_cast<const ChunkText&>(*chunk);
                out.U8(kTagText);
                out.Text(text.GetText());
                WriteAttributes(out, text.GetAttributes());
                break;
            }
            case ChunkKind::Variable: {
                const auto& variable = static_cast<const ChunkVariable&>(*chunk);
                out.U8(kTagVariable);
                out.Text(variable.GetName());
                out.Text(variable.GetText());
                WriteAttributes(out, variable.GetAttributes());
                break;
            }
            case ChunkKind::Phrase:
                out.U8(kTagPhrase);
                out.Text(static_cast<const ChunkPhrase&>(*chunk).GetPhraseId());
                break;
        }
    }
}

// The flag comes before the print chunks because the reader has to know by then whether a second
// list follows. When both forms are equal the speak list is left out altogether, not written as an
// empty list.
void WriteSpeakable(BinaryWriter& out, const SpeakableString& text) {
    bool same = text.GetPrintChunks() == text.GetSpeakChunks();
    out.Bool(same);
    WriteChunks(out, text.GetPrintChunks());
    if (!same) WriteChunks(out, text.GetSpeakChunks());
}

// A null condition is one false flag. The parsed form written here is what ReadCondition expects
// from version 2 on; version 1 has the condition's text at this place.
void WriteCondition(BinaryWriter& out, const ConditionPtr& condition) {
    out.Bool(condition != nullptr);
    if (condition) condition->WriteParsed(out);
}

void WriteVariables(BinaryWriter& out, const std::vector<Variable>& variables) {
    out.Count(variables.size());
    for (const auto& variable : variables) {
        out.Text(variable.GetName());
        WriteSpeakable(out, variable.GetValue());
    }
}

// Parameters files and visual CATs both use this block, so a field added here changes both formats
// and has to be added to ReadParameters at the same place.
void WriteParameters(BinaryWriter& out, const File& file) {
    out.Count(file.GetParameters().size());
    for (const auto& parameter : file.GetParameters()) {
        out.Text(parameter.GetName());
        out.Text(parameter.GetType());
        out.Text(parameter.GetDescription());
        out.Text(parameter.GetDeprecated());
        out.Text(parameter.GetSemanticConcept());
        out.Text(parameter.GetDefaultValue());
    }
    // Each key is written once with its values behind it: a key with two values gives the key, the
    // count 2 and then the two texts.
    out.Count(file.GetAllMetadata().size());
    for (const auto& [key, values] : file.GetAllMetadata()) {
        out.Text(key);
        out.Count(values.size());
        for (const auto& value : values) out.Text(value);
    }
}

// The two texts have no presence flag, so they are written even when they hold no chunks.
// ReadDialog takes the fields in this same order.
void WriteDialog(BinaryWriter& out, const Dialog& dialog) {
    out.Text(dialog.GetId());
    WriteCondition(out, dialog.GetCondition());
    WriteSpeakable(out, dialog.GetFull());
    WriteSpeakable(out, dialog.GetSupporting());
    WriteVariables(out, dialog.GetVariables());
    out.Count(dialog.GetVisualRefs().size());
    for (const auto& ref : dialog.GetVisualRefs()) {
        out.Text(ref.id);
        out.Count(ref.parameters.size());
        for (const auto& parameter : ref.parameters) {
            out.Text(parameter.name);
            out.Text(parameter.from);
            WriteSpeakable(out, parameter.text);
        }
    }
}

void WriteGroup(BinaryWriter& out, const Group& group) {
    // The mode is stored as the number of its enumerator, which makes the order of GroupMode part
    // of the format. Nothing here tells a root from a fallback or a phrases group: that follows
    // from the place in the file.
    out.U8(static_cast<uint8_t>(group.GetMode()));
    out.Text(group.GetId());
    WriteCondition(out, group.GetCondition());
    out.Count(group.GetNodes().size());
    for (const auto& node : group.GetNodes()) {
        // A node that is not a dialog is taken to be a group. Its whole body is written before the
        // next sibling, so the tree needs no offsets or end marks, just the node counts.
        if (node->GetKind() == NodeKind::Dialog) {
            out.U8(kTagDialog);
            WriteDialog(out, static_cast<const Dialog&>(*node));
        } else {
            out.U8(kTagGroup);
            WriteGroup(out, static_cast<const Group&>(*node));
        }
    }
}

void WriteVisualNode(BinaryWriter& out, const VisualNode& node) {
    out.Text(node.GetName());
    WriteAttributes(out, node.GetAttributes());
    WriteCondition(out, node.GetCondition());
    // The flag is stored beside the text because the chunks alone do not tell an element with an
    // empty text from an element that has no text. The text follows in both cases.
    out.Bool(node.HasText());
    WriteSpeakable(out, node.GetText());
    out.Count(node.GetChildren().size());
    for (const auto& child : node.GetChildren()) WriteVisualNode(out, *child);
}

// --- reading ---

// Room made ahead for the items a count announces. A damaged file can announce far more items
// than it holds; beyond this many the lists grow as items really arrive.
size_t RoomFor(uint32_t count) {
    // A count of 5 makes room for 5 items and a count of 4000000 for 1024; in the second case the
    // list can still grow to the full count.
    return std::min<size_t>(count, 1024);
}

// Reads one file's bytes into the model. After a failure the methods still return objects that may
// be half filled, so the model is to be used only when Finish has returned true. The reader keeps
// a reference to the path, which must outlive it.
class Reader {
  public:
    Reader(std::string_view data, BinaryKind kind, const std::string& path)
        : in_(data, kind), path_(path) {}
    ~Reader() {
        // The pointer is null when no object was made, as for a parameters file, whose parameters
        // sit by value in the File. The File keeps its shared pointers after the reader is gone,
        // so this ends just the reader's own use of the arena.
        if (arena_) arena_->Release();
    }
    // A copy would release the same arena a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    BinaryReader& In() { return in_; }

    // The model objects of the file are made in one arena (ModelArena.h), made with the first.
    ModelArena& Arena() {
        if (!arena_) {
            // The starting size follows the size of the input, within limits: 50 gives 300 and is
            // raised to 512, 2000 gives 12000, and 20000 gives 120000 and is cut to 65536.
            arena_ = ModelArena::Create(std::clamp<size_t>(in_.Size() * 6, 512, 64 * 1024));
        }
        return *arena_;
    }
    template <typename T, typename... Args>
    std::shared_ptr<T> Make(Args&&... args) {
        return Arena().MakeShared<T>(std::forward<Args>(args)...);
    }

    // Judges the whole read. Bytes left over after a good read are an error too, since data and
    // reader then disagree about the layout. That check is passed over when something failed
    // before, so the earlier message stays. "invalid content" is for a caller that reports failure
    // while the cursor has none.
    bool Finish(bool ok, std::string* error) {
        if (ok && !in_.Failed() && !in_.AtEnd()) in_.Fail("unexpected data at the end");
        if (in_.Failed() || !ok) {
            if (error) *error = path_ + ": " + (in_.Failed() ? in_.Error() : "invalid content");
            return false;
        }
        return true;
    }

    template <typename Set>
    void ReadAttributes(const Set& set) {
        uint32_t count = in_.Count(8);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            // Name and value are read into locals first. As arguments of one call they could be
            // read in either order, because C++ does not fix the order in which arguments are
            // evaluated.
            std::string name = in_.Text();
            std::string value = in_.Text();
            if (name.empty()) in_.Fail("attribute without a name");
            set(name, std::move(value));
        }
    }

    // Reads a list of chunks, noting in `spans` (when given) the bytes each was read from. With
    // `earlier` and its spans, a chunk written with exactly the bytes of the earlier list's chunk
    // at its place is that chunk, shared (chunks do not change once read).
    void ReadChunks(ChunkList& list, std::vector<std::string_view>* spans = nullptr,
                    const ChunkList* earlier = nullptr,
                    const std::vector<std::string_view>* earlierSpans = nullptr) {
        uint32_t count = in_.Count(5);
        list.Reserve(RoomFor(count));
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            // The index serves both the spans and the earlier list. They line up because the first
            // pass notes one span for each chunk it reads. With print chunks A, B, C and speak
            // chunks A, X, C, the first and third are shared and X is made anew. With speak chunks
            // B, C nothing matches at its place, so both are made anew.
            if (earlier && i < earlierSpans->size() && in_.SkipIfNext((*earlierSpans)[i])) {
                list.Append(earlier->GetChunks()[i]);
                continue;
            }
            // Taken before the tag is read, so that the span covers the tag as well. Otherwise
            // chunks of two kinds whose fields have the same bytes would pass as equal.
            const size_t start = in_.Offset();
            ReadChunk(list, in_.U8());
            if (spans && !in_.Failed()) spans->push_back(in_.Since(start));
        }
    }

    // A chunk carries no length, so one with an unknown tag cannot be stepped over and fails the
    // whole read. A new kind of chunk therefore makes files that older readers refuse.
    void ReadChunk(ChunkList& list, uint8_t tag) {
        if (tag == kTagText) {
            auto chunk = Make<ChunkText>(in_.Text());
            ReadAttributes([&](const std::string& n, std::string&& v) {
                chunk->SetAttribute(n, std::move(v));
            });
            list.Append(std::move(chunk));
        } else if (tag == kTagVariable) {
            std::string name = in_.Text();
            std::string text = in_.Text();
            // Marking the failure does not leave the method: the chunk is still made and appended,
            // and the loop in ReadChunks ends at its next check.
            if (name.empty()) in_.Fail("variable chunk without a name");
            auto chunk = Make<ChunkVariable>(std::move(name), std::move(text));
            ReadAttributes([&](const std::string& n, std::string&& v) {
                chunk->SetAttribute(n, std::move(v));
            });
            list.Append(std::move(chunk));
        } else if (tag == kTagPhrase) {
            std::string id = in_.Text();
            if (id.empty()) in_.Fail("phrase chunk without an id");
            list.Append(Make<ChunkPhrase>(std::move(id)));
        } else {
            in_.Fail("unknown chunk kind " + std::to_string(tag));
        }
    }

    // The two forms of a text mostly hold the same chunks: those are read once and shared.
    void ReadSpeakable(SpeakableString& text) {
        bool same = in_.Bool();
        // The spans of the text being read; one list per thread serves every file.
        static thread_local std::vector<std::string_view> printSpans;
        // The list may still hold spans of an earlier text, even of another file whose bytes are
        // gone, so it is emptied before anything is compared with it.
        printSpans.clear();
        // Spans are noted only when a speak list follows that can use them.
        ReadChunks(text.MutablePrintChunks(), same ? nullptr : &printSpans);
        if (same) {
            text.SetSpeakSameAsPrint();
        } else {
            ReadChunks(text.MutableSpeakChunks(), nullptr, &text.GetPrintChunks(), &printSpans);
        }
    }

    // Null stands for no condition, and also for a version 1 text that cannot be read or parsed;
    // in those cases the cursor is marked as failed, which is what tells them apart.
    ConditionPtr ReadCondition() {
        if (!in_.Bool()) return nullptr;
        if (in_.Version() >= 2) return Condition::ReadParsed(in_, &Arena());
        // Version 1 held the text alone.
        std::string text = in_.Text();
        // Keeps the parser from running on a text that was not read, so the message stays the one
        // about the damaged data.
        if (in_.Failed()) return nullptr;
        std::string problem;
        auto condition = Condition::Parse(text, &problem);
        if (!condition) in_.Fail("invalid condition \"" + text + "\": " + problem);
        return condition;
    }

    void ReadVariables(std::vector<Variable>& variables) {
        uint32_t count = in_.Count(9);
        // The new variables are added behind those the list already holds, so the room is counted
        // from its present size.
        variables.reserve(variables.size() + RoomFor(count));
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            Variable variable(in_.Text());
            if (variable.GetName().empty()) in_.Fail("variable without a name");
            ReadSpeakable(variable.MutableValue());
            variables.push_back(std::move(variable));
        }
    }

    void ReadParameters(File& file) {
        uint32_t count = in_.Count(24);
        auto& parameters = file.MutableParameters();
        parameters.reserve(parameters.size() + RoomFor(count));
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            // Read in its place in the list: a parameter declared twice finds the first.
            ObjectProperty& parameter = parameters.emplace_back();
            // The six texts follow the order of WriteParameters. They are all plain texts, so if
            // two were swapped on one side the read would still succeed, with the values in the
            // wrong fields.
            parameter.SetName(in_.Text());
            parameter.SetType(in_.Text());
            parameter.SetDescription(in_.Text());
            parameter.SetDeprecated(in_.Text());
            parameter.SetSemanticConcept(in_.Text());
            parameter.SetDefaultValue(in_.Text());
            if (parameter.GetName().empty()) in_.Fail("parameter without a name");
            // Compares addresses, so it works only while FindParameter returns a pointer into this
            // same list. A name that was in the File before this read counts as declared twice as
            // well.
            if (file.FindParameter(parameter.GetName()) != &parameter)
                in_.Fail("parameter \"" + parameter.GetName() + "\" declared twice");
        }
        uint32_t keys = in_.Count(8);
        for (uint32_t i = 0; i < keys && !in_.Failed(); ++i) {
            std::string key = in_.Text();
            uint32_t values = in_.Count(4);
            // Metadata is added value by value, so a key announced with zero values leaves no
            // trace in the File.
            for (uint32_t j = 0; j < values && !in_.Failed(); ++j)
                file.AddMetadata(key, in_.Text());
        }
    }

    std::shared_ptr<Dialog> ReadDialog() {
        auto dialog = Make<Dialog>();
        // The id may be empty, for a dialog that nothing refers to by name; one that is present
        // has to pass the same check as in the XML form.
        dialog->SetId(in_.Text());
        if (!dialog->GetId().empty() && !IsValidTemplateId(dialog->GetId()))
            in_.Fail("invalid dialog id");
        dialog->SetCondition(ReadCondition());
        ReadSpeakable(dialog->MutableFull());
        ReadSpeakable(dialog->MutableSupporting());
        ReadVariables(dialog->MutableVariables());
        uint32_t refs = in_.Count(8);
        for (uint32_t i = 0; i < refs && !in_.Failed(); ++i) {
            VisualRef ref;
            ref.id = in_.Text();
            if (!IsValidTemplateId(ref.id)) in_.Fail("invalid visual CAT id");
            uint32_t parameters = in_.Count(13);
            for (uint32_t j = 0; j < parameters && !in_.Failed(); ++j) {
                VisualRefParameter parameter;
                parameter.name = in_.Text();
                parameter.from = in_.Text();
                ReadSpeakable(parameter.text);
                ref.parameters.push_back(std::move(parameter));
            }
            dialog->MutableVisualRefs().push_back(std::move(ref));
        }
        return dialog;
    }

    // Reads the body of a group into `group` (mode, id, condition and nodes).
    void ReadGroupInto(Group& group, int depth, bool dialogsOnly) {
        // Bounds the recursion, and so the use of the stack, whatever the file holds. The
        // outermost group enters with 0 and each nested one with one more, so a group at
        // kMaxBinaryDepth is still read and the next level is refused.
        if (depth > kMaxBinaryDepth) {
            in_.Fail("groups nested too deeply");
            return;
        }
        uint8_t mode = in_.U8();
        // One is the highest mode let through. An enumerator added after it would be written by
        // WriteGroup but refused here until this limit is moved.
        if (mode > static_cast<uint8_t>(GroupMode::One)) in_.Fail("invalid group mode");
        group.SetMode(static_cast<GroupMode>(mode));
        group.SetId(in_.Text());
        group.SetCondition(ReadCondition());
        uint32_t count = in_.Count(1);
        group.ReserveNodes(RoomFor(count));
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            uint8_t tag = in_.U8();
            // A dialog is welcome in every group. With `dialogsOnly`, used for the phrases, the
            // tag of a nested group falls through to the failure below.
            if (tag == kTagDialog) {
                group.AddNode(ReadDialog());
            } else if (tag == kTagGroup && !dialogsOnly) {
                auto child = Make<Group>();
                ReadGroupInto(*child, depth + 1, false);
                group.AddNode(child);
            } else {
                in_.Fail("unexpected node kind " + std::to_string(tag));
            }
        }
    }

    std::shared_ptr<VisualNode> ReadVisualNode(int depth) {
        // This is the one case that returns null. After other failures a partly filled node comes
        // back and the failure stands in the cursor.
        if (depth > kMaxBinaryDepth) {
            in_.Fail("response elements nested too deeply");
            return nullptr;
        }
        auto node = Make<VisualNode>(in_.Text());
        // A name that could not be read keeps its own error; the message here is for one that was
        // read and is empty.
        if (!in_.Failed() && node->GetName().empty()) in_.Fail("response element without a name");
        ReadAttributes(
            [&](const std::string& n, std::string&& v) { node->SetAttribute(n, std::move(v)); });
        node->SetCondition(ReadCondition());
        node->SetHasText(in_.Bool());
        ReadSpeakable(node->MutableText());
        uint32_t count = in_.Count(4);
        for (uint32_t i = 0; i < count && !in_.Failed(); ++i) {
            auto child = ReadVisualNode(depth + 1);
            // A null child comes with a failure already marked, so leaving it out loses no error.
            if (child) node->AddChild(child);
        }
        return node;
    }

    // The id is optional in the file. With "a" already in the File, an empty id leaves it as it
    // is, "a" passes and "b" is an error, so the parameters of one CAT cannot be joined with the
    // content of another.
    bool ReadCatId(File& file) {
        std::string id = in_.Text();
        if (in_.Failed()) return false;
        if (id.empty()) return true;
        if (!IsValidTemplateId(id)) return in_.Fail("invalid CAT id");
        if (!file.GetCatId().empty() && file.GetCatId() != id) {
            return in_.Fail("CAT id \"" + id + "\" differs from the CAT's id \"" + file.GetCatId() +
                            "\"");
        }
        file.SetCatId(id);
        return true;
    }

  private:
    BinaryReader in_;
    const std::string& path_;
    ModelArena* arena_ = nullptr;
};

// A file with texts that are not UTF-8 still loads: validation reports it.
bool FinishFile(Reader& reader, File& file, const std::string& path, std::string* error) {
    if (!reader.Finish(true, error)) return false;
    if (size_t count = reader.In().InvalidUtf8Texts()) {
        file.AddValidationError(ValidationEntry(
            "The file holds " + std::to_string(count) + " text(s) that are not valid UTF-8", path,
            0));
    }
    return true;
}

bool LoadWith(const std::string& path, File& file, std::string* error,
              bool (*read)(std::string_view, const std::string&, File&, std::string*)) {
    // The reader copies what it keeps out of the file's bytes, so one room per thread serves
    // every load.
    static thread_local std::string room;
    std::string_view data;
    bool ok = ReadFileIntoRoom(AT_FDCWD, path.c_str(), kMaxBinaryFileSize, room, data);
    if (!ok) {
        if (error) *error = path + ": cannot read the file (missing, unreadable or too large)";
    } else {
        // The message of a failed parse already starts with the path, put there by Reader::Finish,
        // so nothing is added to it here.
        ok = read(data, path, file, error);
    }
    // Comes after the parsing because `data` looks into the room. It runs after a failed read as
    // well.
    TrimReadRoom(room);
    return ok;
}

}  // namespace

std::string WriteCatParamsBinary(const File& file) {
    BinaryWriter out(BinaryKind::CatParams);
    out.Text(file.GetCatId());
    WriteParameters(out, file);
    return out.Data();
}

// The root group is written without a presence flag, so the File must have one. Fallback and
// phrases may be absent and are each led by a flag.
std::string WriteCatLocaleBinary(const File& file) {
    BinaryWriter out(BinaryKind::CatLocale);
    out.Text(file.GetCatId());
    out.Text(file.GetLocale());
    out.Text(file.GetFormatVersion());
    out.U32(file.GetMaxLineNumber());
    WriteVariables(out, file.GetVariables());
    WriteGroup(out, *file.GetRoot());
    out.Bool(file.GetFallback() != nullptr);
    if (file.GetFallback()) WriteGroup(out, *file.GetFallback());
    out.Bool(file.GetPhrases() != nullptr);
    if (file.GetPhrases()) WriteGroup(out, *file.GetPhrases());
    return out.Data();
}

std::string WriteVisualCatBinary(const File& file) {
    BinaryWriter out(BinaryKind::VisualCat);
    out.Text(file.GetCatId());
    out.Text(file.GetFormatVersion());
    out.U32(file.GetMaxLineNumber());
    WriteParameters(out, file);
    out.Bool(file.GetVisualResponse() != nullptr);
    if (file.GetVisualResponse()) WriteVisualNode(out, *file.GetVisualResponse());
    return out.Data();
}

bool ReadCatParamsBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error) {
    Reader reader(data, BinaryKind::CatParams, path);
    // After a wrong id the parameters are not read; the failure is in the cursor and FinishFile
    // reports it.
    if (reader.ReadCatId(file)) reader.ReadParameters(file);
    file.SetParamsPath(path);
    return FinishFile(reader, file, path, error);
}

bool ReadCatLocaleBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error) {
    Reader reader(data, BinaryKind::CatLocale, path);
    BinaryReader& in = reader.In();
    file.SetFullPath(path);
    if (!reader.ReadCatId(file)) return reader.Finish(false, error);
    std::string locale = in.Text();
    // A file that names no locale takes it from its path. When that gives nothing either, the
    // locale stays empty and is not checked.
    if (locale.empty()) locale = CatLocalePathToLocale(path);
    if (!locale.empty() && !IsValidLocale(locale)) in.Fail("invalid locale \"" + locale + "\"");
    file.SetLocale(locale);
    std::string version = in.Text();
    if (!in.Failed() && version.empty()) in.Fail("missing format version");
    file.SetFormatVersion(version);
    // The File may already hold a number from its parameters file, and the larger one is kept: 40
    // from before and 25 here leaves 40.
    file.SetMaxLineNumber(std::max(file.GetMaxLineNumber(), in.U32()));
    reader.ReadVariables(file.MutableVariables());
    auto root = reader.Make<Group>();
    reader.ReadGroupInto(*root, 0, false);
    file.SetRoot(root);
    if (in.Bool()) {
        auto fallback = reader.Make<Group>();
        reader.ReadGroupInto(*fallback, 0, false);
        file.SetFallback(fallback);
    }
    if (in.Bool()) {
        auto phrases = reader.Make<GroupPhrases>();
        // Phrases use the same group layout, but `true` refuses nested groups, as the XML form
        // does.
        reader.ReadGroupInto(*phrases, 0, true);
        file.SetPhrases(phrases);
    }
    return FinishFile(reader, file, path, error);
}

bool ReadVisualCatBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error) {
    Reader reader(data, BinaryKind::VisualCat, path);
    BinaryReader& in = reader.In();
    file.SetKind(FileKind::VisualCat);
    file.SetFullPath(path);
    if (!reader.ReadCatId(file)) return reader.Finish(false, error);
    std::string version = in.Text();
    if (!in.Failed() && version.empty()) in.Fail("missing format version");
    file.SetFormatVersion(version);
    file.SetMaxLineNumber(in.U32());
    reader.ReadParameters(file);
    // The flag exists in the layout, yet false is an error: a visual CAT without a response is
    // refused here just as in the XML form.
    if (!in.Bool()) {
        in.Fail("a visual CAT needs a response");
    } else {
        file.SetVisualResponse(reader.ReadVisualNode(0));
    }
    return FinishFile(reader, file, path, error);
}

bool LoadCatParamsBinaryFile(const std::string& path, File& file, std::string* error) {
    return LoadWith(path, file, error, ReadCatParamsBinary);
}

bool LoadCatLocaleBinaryFile(const std::string& path, File& file, std::string* error) {
    return LoadWith(path, file, error, ReadCatLocaleBinary);
}

bool LoadVisualCatBinaryFile(const std::string& path, File& file, std::string* error) {
    return LoadWith(path, file, error, ReadVisualCatBinary);
}

}  // namespace vesk::phrasio
