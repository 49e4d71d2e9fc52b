/*
 * Answers a JSON request with a JSON result by running one template file against the request's
 * parameters. ExecuteRequestText parses the request, bounds its nesting, checks it with
 * ReadRequest, gets the file from LoadForRequest and lets an Execution build the response,
 * warnings and trace. A RequestError thrown along the way becomes an error result. Execution keeps
 * references to the request, the file and the result's allocator, so all three must outlive it.
 * CATExecute and CATFree offer the same service through plain C strings.
 */
#include "phrasio/CATExecute.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/Context.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/ParameterValues.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

using rapidjson::Value;
using Allocator = JsonDocument::AllocatorType;

// Texts refer to variables and phrases that may refer to others; deeper chains are cut off.
constexpr int kMaxTextDepth = 16;
// Texts that fan out into many variables and phrases could grow without end: one request puts in
// at most this many chunks, and no text grows beyond kMaxTextLength bytes.
constexpr size_t kMaxRenderedChunks = 1000000;
constexpr size_t kMaxTextLength = 1024 * 1024;
// Requests nested deeper than this are refused (values are copied and written recursively).
constexpr size_t kMaxRequestDepth = 64;

std::string ToString(const Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The text is copied into the allocator, so temporaries can be passed.
Value MakeString(const std::string& text, Allocator& allocator) {
    return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// A failed request: the reason travels to the result.
struct RequestError {
    std::string message;
};

// The parts of a request that execution uses.
struct Request {
    std::string templateDir;
    std::string catId;
    std::string locale;
    bool visual = false;
    bool createTrace = false;
    // Both pointers lead into the parsed request document, which must therefore stay alive and
    // unchanged while the request is in use. Null means that the member was absent or JSON null.
    const Value* parameters = nullptr;
    const Value* globalParameters = nullptr;
    // Tells a given seed of 0 from no seed at all.
    bool seeded = false;
    uint32_t seed = 0;
};

const Value* OptionalMember(const Value& object, const char* key) {
    auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

// An absent key gives an empty text. JSON null does not count as absent here and is refused,
// unlike in OptionalObject.
std::string OptionalString(const Value& object, const char* key) {
    const Value* value = OptionalMember(object, key);
    if (value == nullptr) return {};
    if (!value->IsString()) throw RequestError{"\"" + std::string(key) + "\" must be a string"};
    return ToString(*value);
}

bool OptionalBool(const Value& object, const char* key) {
    const Value* value = OptionalMember(object, key);
    if (value == nullptr) return false;
    if (!value->IsBool()) throw RequestError{"\"" + std::string(key) + "\" must be true or false"};
    return value->GetBool();
}

const Value* OptionalObject(const Value& object, const char* key) {
    const Value* value = OptionalMember(object, key);
    if (value == nullptr || value->IsNull()) return nullptr;
    if (!value->IsObject())
        throw RequestError{"\"" + std::string(key) + "\" must be a JSON object"};
    return value;
}

// Stops at the first problem by throwing RequestError. Member types are checked first, then the
// required names, and the file system is touched last.
Request ReadRequest(const Value& document) {
    if (!document.IsObject()) throw RequestError{"the request must be a JSON object"};
    Request request;
    request.templateDir = OptionalString(document, "templateDir");
    request.catId = OptionalString(document, "catId");
    request.locale = OptionalString(document, "locale");
    std::string type = OptionalString(document, "requestType");
    if (type == "visual") {
        request.visual = true;
    } else if (!type.empty() && type != "dialog") {
        throw RequestError{"\"requestType\" must be \"dialog\" or \"visual\", not \"" + type +
                           "\""};
    }
    request.parameters = OptionalObject(document, "parameters");
    request.globalParameters = OptionalObject(document, "globalParameters");
    if (const Value* seed = OptionalMember(document, "randomSeed")) {
        // Values such as -1, 1.5 and 4294967296 are refused here instead of being rounded or
        // wrapped.
        if (!seed->IsUint()) throw RequestError{"\"randomSeed\" must be an unsigned 32-bit number"};
        request.seed = seed->GetUint();
        request.seeded = true;
    }
    // These flags are checked for their type alone: "debug": 1 fails the request, while true and
    // false lead to the same result.
    for (const char* flag : {"resetState", "test", "debug", "labelMode", "renderDarkMode"}) {
        OptionalBool(document, flag);
    }
    request.createTrace = OptionalBool(document, "createTrace");

    if (request.templateDir.empty()) throw RequestError{"the request names no \"templateDir\""};
    if (request.catId.empty()) throw RequestError{"the request names no \"catId\""};
    if (!IsValidTemplateId(request.catId))
        throw RequestError{"invalid CAT id \"" + request.catId + "\""};
    // A visual request loads no locale file, so its locale may be left empty.
    if (!request.visual) {
        if (request.locale.empty()) throw RequestError{"the request names no \"locale\""};
        if (!IsValidLocale(request.locale))
            throw RequestError{"invalid locale \"" + request.locale + "\""};
    }
    request.templateDir = ExpandPath(request.templateDir);
    if (!DirExists(request.templateDir)) {
        throw RequestError{"Template directory does not exist: " + request.templateDir};
    }
    return request;
}

// Runs one loaded file against one request and builds the result members.
class Execution {
  public:
    Execution(const Request& request, const File& file, Allocator& allocator)
        : request_(request), file_(file), allocator_(allocator) {
        // The same seed, file and parameters repeat the same picks. The random device is consulted
        // just when the request gives no seed.
        random_.seed(request.seeded ? request.seed : std::random_device{}());
    }

    // This and VisualRefs() hand out changeable references because adding the value to the result
    // moves it out and leaves null behind. Take each one once, after the run.
    Value& Response() { return response_; }
    Value& VisualRefs() { return visualRefs_; }
    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Trace() const { return trace_; }

    // Selection finishes before rendering starts. The fallback group is tried when the root group
    // yields nothing, and if that fails too the result is still a success, with an empty response
    // and a warning.
    void RunDialogCat() {
        response_.SetArray();
        visualRefs_.SetArray();
        std::vector<const Dialog*> chosen;
        RunGroup(*file_.GetRoot(), chosen);
        if (chosen.empty() && file_.GetFallback()) {
            Note("no dialog of the root group applies; using the fallback");
            RunGroup(*file_.GetFallback(), chosen);
        }
        if (chosen.empty())
            Warn("no dialog of CAT " + file_.GetCatId() + " applies to the request");
        for (const Dialog* dialog : chosen) EmitDialog(*dialog);
    }

    // The "data" member holds the built JSON written out as a text, not as a nested object. When
    // the condition of the top element is false, that text is an empty object.
    void RunVisualCat() {
        response_.SetArray();
        Value snippet;
        if (!BuildVisual(*file_.GetVisualResponse(), snippet)) snippet.SetObject();
        Value item(rapidjson::kObjectType);
        item.AddMember("type", "visual", allocator_);
        item.AddMember("id", MakeString(file_.GetCatId(), allocator_), allocator_);
        item.AddMember("data", MakeString(WriteCompactJSON(snippet), allocator_), allocator_);
        response_.PushBack(item, allocator_);
    }

  private:
    void Warn(const std::string& message) { warnings_.push_back(message); }
    void Note(const std::string& message) {
        if (request_.createTrace) trace_.push_back(message);
    }

    static std::string Where(const LineNumberBase& object) {
        return BaseName(object.GetFullPath()) + ":" + std::to_string(object.GetLineNumber());
    }

    // --- values ---

    // A parameter path: the request's parameters first, then its global parameters.
    const Value* LookupParameter(const std::string& path) const {
        return LookupParameterPath(path, {request_.parameters, request_.globalParameters});
    }

    // A missing condition counts as true. Conditions look parameters up through LookupParameter,
    // so they see the same values, in the same order of preference, as texts do.
    bool Holds(const ConditionPtr& condition) const {
        if (!condition) return true;
        return condition->Evaluate(
            [this](const std::string& path) { return LookupParameter(path); });
    }

    // --- texts ---

    const Variable* FindVariable(const std::string& name, const Dialog* dialog) const {
        // The call must be qualified, since inside the class the plain name finds this member and
        // not the free function.
        return vesk::phrasio::FindVariable(file_, dialog, name);
    }

    // Joins the chunks of the print or the speak form. Variables and phrases come back here with a
    // depth one higher, and the chosen form is passed down to them.
    std::string Render(const SpeakableString& text, bool print, const Dialog* dialog, int depth) {
        const ChunkList& chunks = print ? text.GetPrintChunks() : text.GetSpeakChunks();
        std::string out;
        for (const auto& chunk : chunks.GetChunks()) {
            // The chunk count runs over the whole execution, while the length is that of this text
            // alone. The depth limit would not be enough: ten references per level over sixteen
            // levels would make 10^16 chunks. Once the chunk budget is spent, the enclosing texts
            // stop as well and later texts come out empty, with a single warning for them all.
            if (renderedChunks_ >= kMaxRenderedChunks || out.size() > kMaxTextLength) {
                if (!budgetWarned_) Warn(Where(*chunk) + ": text too long; the rest is left out");
                budgetWarned_ = true;
                break;
            }
            ++renderedChunks_;
            switch (chunk->GetKind()) {
                case ChunkKind::Text:
                    out += static_cast<const ChunkText&>(*chunk).GetText();
                    break;
                case ChunkKind::Variable:
                    out += RenderVariable(static_cast<const ChunkVariable&>(*chunk), print, dialog,
                                          depth);
                    break;
                case ChunkKind::Phrase:
                    out += RenderPhrase(static_cast<const ChunkPhrase&>(*chunk), print, depth);
                    break;
            }
        }
        return out;
    }

    // A variable that refers to itself is expanded at depths 0 to 15. The reference met at depth
    // 16 gives an empty text and a warning, which ends the recursion.
    bool Deep(int depth, const Chunk& chunk) {
        if (depth < kMaxTextDepth) return false;
        Warn(Where(chunk) +
             ": variables and phrases nested too deeply (do they refer to each other?)");
        return true;
    }

    // A variable of the template wins over a request parameter of the same name. When neither
    // gives a value, or the parameter is JSON null, the chunk's own text stands in, and a warning
    // is added if that text is empty.
    std::string RenderVariable(const ChunkVariable& chunk, bool print, const Dialog* dialog,
                               int depth) {
        if (Deep(depth, chunk)) return {};
        if (const Variable* variable = FindVariable(chunk.GetName(), dialog)) {
            return Render(variable->GetValue(), print, dialog, depth + 1);
        }
        const Value* value = LookupParameter(chunk.GetName());
        if (value == nullptr || value->IsNull()) {
            if (chunk.GetText().empty())
                Warn(Where(chunk) + ": no value for \"" + chunk.GetName() + "\"");
            return chunk.GetText();
        }
        return FormatParameterValue(*value);
    }

    std::string RenderPhrase(const ChunkPhrase& chunk, bool print, int depth) {
        if (Deep(depth, chunk)) return {};
        auto phrase =
            file_.GetPhrases() ? file_.GetPhrases()->FindPhrase(chunk.GetPhraseId()) : nullptr;
        if (!phrase) {
            Warn(Where(chunk) + ": no phrase \"" + chunk.GetPhraseId() + "\"");
            return {};
        }
        // The phrase takes the dialog's place in variable lookup, so its text does not see the
        // variables of the dialog that refers to it.
        return Render(phrase->GetFull(), print, phrase.get(), depth + 1);
    }

    // --- the tree ---

    // Adds the dialogs that the node yields; true when it yielded any.
    bool RunNode(const Node& node, std::vector<const Dialog*>& chosen) {
        if (!Holds(node.GetCondition())) {
            Note(Where(node) + ": condition \"" + node.GetCondition()->GetText() + "\" is false");
            return false;
        }
        if (node.GetKind() == NodeKind::Dialog) {
            // The list holds plain pointers into the loaded file, which owns the dialogs.
            chosen.push_back(static_cast<const Dialog*>(&node));
            return true;
        }
        return RunGroup(static_cast<const Group&>(node), chosen);
    }

    // Runs the nodes as the group's mode asks. The group's own condition is not tested here but in
    // RunNode, through which nested groups are entered.
    bool RunGroup(const Group& group, std::vector<const Dialog*>& chosen) {
        const auto& nodes = group.GetNodes();
        size_t before = chosen.size();
        switch (group.GetMode()) {
            case GroupMode::All:
                for (const auto& node : nodes) RunNode(*node, chosen);
                break;
            case GroupMode::First:
                for (const auto& node : nodes) {
                    // A node that passes its condition but yields no dialog, such as a group whose
                    // members all fail, does not end the search.
                    if (RunNode(*node, chosen)) break;
                }
                break;
            case GroupMode::One: {
                // Alternatives: draw without putting back until one yields something.
                std::vector<const Node*> left;
                for (const auto& node : nodes) left.push_back(node.get());
                while (!left.empty()) {
                    // With three nodes left, a draw of 7 picks index 1, the second one. If that
                    // yields nothing it has already been removed, and the next draw is among two,
                    // so the loop ends after at most one draw per node. The plain remainder gives
                    // the same pick for a seed on every standard library, which
                    // std::uniform_int_distribution does not promise.
                    size_t pick = static_cast<size_t>(random_() % left.size());
                    const Node* node = left[pick];
                    left.erase(left.begin() + static_cast<ptrdiff_t>(pick));
                    if (RunNode(*node, chosen)) {
                        Note(Where(*node) + ": alternative chosen");
                        break;
                    }
                }
                break;
            }
        }
        // Compares with the size on entry because the list may already hold dialogs from earlier
        // nodes. If it held two and still holds two, this group yielded nothing and an enclosing
        // First or One group tries its next node.
        return chosen.size() > before;
    }

    // The two forms are rendered separately, so one missing value can be warned of twice. Just
    // spaces are trimmed at the ends; other white space stays.
    Value TextObject(const SpeakableString& text, const Dialog& dialog) {
        Value object(rapidjson::kObjectType);
        object.AddMember("print",
                         MakeString(StringTrim(Render(text, true, &dialog, 0), " "), allocator_),
                         allocator_);
        object.AddMember("speak",
                         MakeString(StringTrim(Render(text, false, &dialog, 0), " "), allocator_),
                         allocator_);
        return object;
    }

    void EmitDialog(const Dialog& dialog) {
        std::string id = file_.GetOrCreateId(dialog, IdScope::Local, IgnoreDefinedId::No);
        Note(Where(dialog) + ": dialog \"" + id + "\" chosen");
        Value full = TextObject(dialog.GetFull(), dialog);
        Value item(rapidjson::kObjectType);
        item.AddMember("type", "dialog", allocator_);
        item.AddMember("id", MakeString(id, allocator_), allocator_);
        // This copy of the print text must be made before the next line, because adding "full"
        // moves it and leaves null.
        item.AddMember("data", Value(full["print"], allocator_), allocator_);
        item.AddMember("full", full, allocator_);
        if (!dialog.GetSupporting().IsEmpty()) {
            item.AddMember("supporting", TextObject(dialog.GetSupporting(), dialog), allocator_);
        }
        response_.PushBack(item, allocator_);
        for (const auto& ref : dialog.GetVisualRefs()) EmitVisualRef(ref, dialog);
    }

    // A parameter with a source path keeps the JSON type of the value found, while one given as
    // text becomes a string. If the path finds nothing, the parameter is left out of the entry
    // with a warning and the others still go through.
    void EmitVisualRef(const VisualRef& ref, const Dialog& dialog) {
        Value parameters(rapidjson::kObjectType);
        for (const auto& parameter : ref.parameters) {
            Value value;
            if (!parameter.from.empty()) {
                const Value* found = LookupParameter(parameter.from);
                if (found == nullptr) {
                    Warn(Where(parameter) + ": no value for \"" + parameter.from + "\"");
                    continue;
                }
                // A deep copy is needed: the value belongs to the request, which is read-only
                // here, and other references may use it again.
                value.CopyFrom(*found, allocator_);
            } else {
                value = MakeString(StringTrim(Render(parameter.text, true, &dialog, 0), " "),
                                   allocator_);
            }
            parameters.AddMember(MakeString(parameter.name, allocator_), value, allocator_);
        }
        Value entry(rapidjson::kObjectType);
        entry.AddMember("id", MakeString(ref.id, allocator_), allocator_);
        entry.AddMember("parameters", parameters, allocator_);
        visualRefs_.PushBack(entry, allocator_);
    }

    // --- the visual response tree ---

    // Builds the JSON of one element; false when its condition is false.
    bool BuildVisual(const VisualNode& node, Value& out) {
        if (!Holds(node.GetCondition())) return false;
        if (node.HasText()) {
            const auto& chunks = node.GetText().GetPrintChunks().GetChunks();
            // A text that is a single parameter reference keeps the parameter's type: the number 5
            // stays a number, whereas "Total 5" would be a string. If the template has a variable
            // of that name, it wins, as in RenderVariable, and the text is rendered as usual.
            if (chunks.size() == 1 && chunks[0]->GetKind() == ChunkKind::Variable) {
                const auto& chunk = static_cast<const ChunkVariable&>(*chunks[0]);
                const Value* value = FindVariable(chunk.GetName(), nullptr)
                                         ? nullptr
                                         : LookupParameter(chunk.GetName());
                if (value != nullptr) {
                    out.CopyFrom(*value, allocator_);
                    return true;
                }
            }
            std::string text = StringTrim(Render(node.GetText(), true, nullptr, 0), " ");
            // Rendered text turns into a boolean for exactly these two words. A literal 5 stays
            // the string "5".
            if (text == "true" || text == "false") {
                out.SetBool(text == "true");
            } else {
                out = MakeString(text, allocator_);
            }
            return true;
        }
        const auto& children = node.GetChildren();
        // One attribute is enough to make the element an object, since an array has no place for
        // it. An element with no children also becomes an object, possibly an empty one.
        bool allValues = !children.empty() && node.GetAttributes().empty();
        for (const auto& child : children) allValues = allValues && child->GetName() == "value";
        if (allValues) {
            out.SetArray();
            for (const auto& child : children) {
                Value element;
                if (BuildVisual(*child, element)) out.PushBack(element, allocator_);
            }
            return true;
        }
        out.SetObject();
        for (const auto& [name, value] : node.GetAttributes()) {
            out.AddMember(MakeString(name, allocator_), MakeString(value, allocator_), allocator_);
        }
        // The map sorts by name, so the order of first appearance is kept apart. Children b, a, b
        // give the members b, with two entries, and then a.
        std::vector<std::string> order;
        std::map<std::string, std::vector<const VisualNode*>> byName;
        for (const auto& child : children) {
            auto& list = byName[child->GetName()];
            if (list.empty()) order.push_back(child->GetName());
            list.push_back(child.get());
        }
        for (const auto& name : order) {
            const auto& list = byName[name];
            Value member;
            // The choice between a single value and an array rests on the children in the
            // template, before conditions are tested. Two children of one name, one of them false,
            // still give an array with one entry, so the shape does not change with the
            // parameters. A lone child whose condition is false leaves no member at all.
            if (list.size() == 1) {
                if (!BuildVisual(*list[0], member)) continue;
            } else {
                member.SetArray();
                for (const VisualNode* child : list) {
                    Value element;
                    if (BuildVisual(*child, element)) member.PushBack(element, allocator_);
                }
            }
            // A child with the name of an attribute replaces its value in place. AddMember does
            // not look for an existing name, so adding it would write the key twice.
            if (out.HasMember(name.c_str())) {
                out.FindMember(name.c_str())->value = member;
            } else {
                out.AddMember(MakeString(name, allocator_), member, allocator_);
            }
        }
        return true;
    }

    const Request& request_;
    const File& file_;
    // This must be the allocator of the result document, because the response is moved into that
    // document without being copied.
    Allocator& allocator_;
    std::mt19937 random_;
    Value response_;
    Value visualRefs_;
    std::vector<std::string> warnings_;
    std::vector<std::string> trace_;
    size_t renderedChunks_ = 0;
    bool budgetWarned_ = false;
};

// Looks for the files before loading so that the error can say which one is missing. For a dialog
// request, the locale is replaced by the one taken from the path of the file found, and the result
// reports that; a visual request leaves it alone.
std::shared_ptr<File> LoadForRequest(const Request& request, std::string& locale) {
    std::vector<UpdatableDir> dirs = GetTemplateDirs(request.templateDir, false);
    Context context(dirs);
    RequestInfo info = context.GetRequestInfo();
    info.SetCatId(request.catId);
    info.SetLocale(request.locale);
    if (request.visual) {
        std::string path = FindVisualFile(dirs, request.catId);
        if (path.empty()) {
            throw RequestError{"Visual CAT not found: " + request.catId +
                               " in template dir: " + request.templateDir};
        }
        info.SetRequestType(RequestType::Visual);
        // For a visual request, the visual file goes in as the params path, and no locale path is
        // set.
        info.SetParamsPath(path);
    } else {
        if (FindCatDir(dirs, request.catId).empty()) {
            throw RequestError{"CAT not found: " + request.catId +
                               " in template dir: " + request.templateDir};
        }
        std::string localePath = FindLocaleFile(dirs, request.catId, {request.locale});
        if (localePath.empty()) {
            throw RequestError{"CAT " + request.catId + " has no locale file for locale " +
                               request.locale};
        }
        info.SetRequestType(RequestType::Dialog);
        info.SetParamsPath(FindParamsFile(dirs, request.catId));
        info.SetLocalePath(localePath);
        locale = CatLocalePathToLocale(localePath);
    }
    context.SetRequestInfo(info);
    if (!context.Load()) throw RequestError{context.GetError()};
    // The Context ends with this function; the shared pointer returned keeps the file alive for
    // the caller.
    return context.GetFile();
}

// An empty list adds no member. The key is referenced and not copied, so it must outlive the
// result, as a string literal does.
void AddStrings(Value& result, const char* key, const std::vector<std::string>& texts,
                Allocator& allocator) {
    if (texts.empty()) return;
    Value array(rapidjson::kArrayType);
    for (const auto& text : texts) array.PushBack(MakeString(text, allocator), allocator);
    result.AddMember(rapidjson::StringRef(key), array, allocator);
}

// Depth of the deepest array or object, measured without recursion.
size_t NestingDepth(const Value& root) {
    size_t deepest = 0;
    std::vector<std::pair<const Value*, size_t>> stack{{&root, 1}};
    while (!stack.empty()) {
        // The entry is copied, not bound by reference, because the next line removes it from the
        // stack.
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (value->IsArray()) {
            deepest = std::max(deepest, depth);
            for (const auto& element : value->GetArray()) stack.emplace_back(&element, depth + 1);
        } else if (value->IsObject()) {
            deepest = std::max(deepest, depth);
            for (const auto& member : value->GetObject())
                stack.emplace_back(&member.value, depth + 1);
        }
    }
    return deepest;
}

// Builds a document of its own, so nothing of a partly built result reaches the caller.
std::string ErrorResult(const std::string& message) {
    Log::Debug("execute request failed: " + message);
    JsonDocument result(rapidjson::kObjectType);
    result.AddMember("status", "error", result.GetAllocator());
    result.AddMember("error", MakeString(message, result.GetAllocator()), result.GetAllocator());
    return WritePrettyJSON(result);
}

}  // namespace

std::string ExecuteRequestText(const std::string& requestText) {
    JsonDocument document;
    // The iterative reader keeps deep nesting off the stack; NestingDepth bounds the rest.
    document.Parse<rapidjson::kParseIterativeFlag>(requestText.c_str(), requestText.size());
    if (document.HasParseError()) {
        return ErrorResult("Invalid JSON request: " + JSONParseErrorText(document.GetParseError()) +
                           " (at offset " + std::to_string(document.GetErrorOffset()) + ")");
    }
    // This must come before the request is used, because parameter values may later be copied and
    // written recursively. A depth of 64 passes and 65 is refused.
    if (NestingDepth(document) > kMaxRequestDepth) {
        return ErrorResult("the request is nested deeper than " + std::to_string(kMaxRequestDepth) +
                           " levels");
    }
    try {
        Request request = ReadRequest(document);
        std::string locale = request.locale;
        std::shared_ptr<File> file = LoadForRequest(request, locale);
        // The result is declared before the execution so that its allocator outlives the values
        // the execution holds.
        JsonDocument result(rapidjson::kObjectType);
        auto& allocator = result.GetAllocator();
        Execution execution(request, *file, allocator);
        if (request.visual) {
            execution.RunVisualCat();
        } else {
            execution.RunDialogCat();
        }
        result.AddMember("status", "success", allocator);
        result.AddMember("catId", MakeString(request.catId, allocator), allocator);
        if (!request.visual) result.AddMember("locale", MakeString(locale, allocator), allocator);
        result.AddMember("requestType", request.visual ? "visual" : "dialog", allocator);
        // The seed is reported just when the request gave one; a pick made without a seed cannot
        // be repeated from the result.
        if (request.seeded) result.AddMember("randomSeed", request.seed, allocator);
        result.AddMember("response", execution.Response(), allocator);
        if (!request.visual) result.AddMember("visual_refs", execution.VisualRefs(), allocator);
        AddStrings(result, "warnings", execution.Warnings(), allocator);
        AddStrings(result, "trace", execution.Trace(), allocator);
        return WritePrettyJSON(result);
    } catch (const RequestError& error) {
        // RequestError does not derive from std::exception, so it needs this handler of its own;
        // the next one would not catch it.
        return ErrorResult(error.message);
    } catch (const std::exception& error) {
        return ErrorResult(std::string("internal error: ") + error.what());
    }
}

// Returns null for a null request or when the copy cannot be allocated. Failed requests otherwise
// return an error text in JSON. The caller owns the buffer and must hand it to CATFree, which
// matches the malloc used here.
char* CATExecute(const char* request) {
    if (request == nullptr) return nullptr;
    std::string result = ExecuteRequestText(request);
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == nullptr) return nullptr;
    // The extra byte is the terminating zero.
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
}

// Null is accepted, because std::free ignores it, so whatever CATExecute returned can be passed on
// unchecked, but once only.
void CATFree(char* result) {
    std::free(result);
}

}  // namespace vesk::phrasio
