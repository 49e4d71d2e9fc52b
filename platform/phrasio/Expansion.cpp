/*
 * Expands a dialog CAT into its text variants in two phases. Planner first turns the fallback and
 * root groups into trees of Plan nodes that hold rendered texts and variant counts; Walker then
 * runs through a tree and hands one variant at a time to an ExpansionSink. Because the counts are
 * known before any variant is made, an expansion over the limit is refused before the sink is
 * called, and CountExpansion needs the first phase only. PrepareRequestFromJson builds the loaded
 * Context that such work starts from, while GetAllSchemasAndGlobalParams reports the available
 * types and parameters as JSON.
 */
#include "phrasio/Expansion.h"

#include <limits>

#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/ParameterCollection.h"
#include "phrasio/ParameterValues.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

using rapidjson::Value;

// The largest value also stands for "too many to count"; sums that reach it stay there instead of
// wrapping to a small number that would pass the variant limit.
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
// Variables and phrases may refer to each other; deeper references are written as "{name}".
constexpr int kMaxTextDepth = 16;
// Chunks rendered for the texts of one expansion; variables that refer to one another several
// times could otherwise make texts of exponential size. Past the budget texts are cut short.
constexpr uint64_t kMaxRenderedChunks = 1000000;

// Comparing with kUnbounded - b avoids the overflow that testing a + b would cause.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > kUnbounded - b ? kUnbounded : a + b;
}
// The zero test also keeps the division below from dividing by zero. With a and b both 2^33,
// kUnbounded / b is 2^31 - 1, less than a, so the result saturates.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kUnbounded / b ? kUnbounded : a * b;
}

std::string CountText(uint64_t count) {
    return count == kUnbounded ? std::to_string(count) + " or more" : std::to_string(count);
}

// One node of the expansion plan: a text with one variant, the combinations of its parts, or
// the variants of its alternatives. A plan holds each dialog's text once, however many
// variants it takes part in.
struct Plan {
    // Leaf uses print, speak and ids and has no children; Concat and Union use children and leave
    // the texts empty.
    enum class Kind { Leaf, Concat, Union };
    Kind kind = Kind::Leaf;
    std::string print;
    std::string speak;
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<const Plan>> children;
    // One for a leaf, the product of the children's counts for Concat, their sum for Union.
    uint64_t count = 1;
};
using PlanPtr = std::shared_ptr<const Plan>;

// Puts one space between two texts that are not empty; an empty text adds no space, so no double
// or trailing separators arise.
void AppendText(std::string& to, const std::string& text) {
    if (text.empty()) return;
    if (!to.empty()) to += ' ';
    to += text;
}

// Joins parts that all appear in each variant, merging neighbouring leaves to keep the plan small.
// Leaves "A" and "B", a union of 3 and a leaf "C" give three children, "A B", the union and "C",
// with a count of 3. Returns null when no part is left, and the child itself when there is only
// one.
PlanPtr MakeConcat(const std::vector<PlanPtr>& parts) {
    auto plan = std::make_shared<Plan>();
    plan->kind = Plan::Kind::Concat;
    std::shared_ptr<Plan> openLeaf;
    auto add = [&](const PlanPtr& part) {
        if (part->kind == Plan::Kind::Leaf) {
            if (!openLeaf) {
                // A copy, because the texts that follow are appended to it and the original leaf
                // is a shared, constant plan.
                openLeaf = std::make_shared<Plan>(*part);
                plan->children.push_back(openLeaf);
            } else {
                AppendText(openLeaf->print, part->print);
                AppendText(openLeaf->speak, part->speak);
                openLeaf->ids.insert(openLeaf->ids.end(), part->ids.begin(), part->ids.end());
            }
            return;
        }
        // Ends the current run: text after this part must start a new leaf, or it would move in
        // front of the part.
        openLeaf.reset();
        plan->children.push_back(part);
        plan->count = SaturatingMultiply(plan->count, part->count);
    };
    for (const auto& part : parts) {
        if (!part) continue;
        // Unpacking one level is enough, as a Concat made here never has a Concat among its
        // children.
        if (part->kind == Plan::Kind::Concat) {
            for (const auto& inner : part->children) add(inner);
        } else {
            add(part);
        }
    }
    if (plan->children.empty()) return nullptr;
    if (plan->children.size() == 1) return plan->children.front();
    return plan;
}

// Offers the alternatives side by side; a union of 2 and a leaf count 3. Equal texts are not
// merged, so duplicates count and are produced separately. Null and single results follow the same
// rule as in MakeConcat.
PlanPtr MakeUnion(const std::vector<PlanPtr>& alternatives) {
    auto plan = std::make_shared<Plan>();
    plan->kind = Plan::Kind::Union;
    // The sum must start from zero, not from the default count of a leaf.
    plan->count = 0;
    for (const auto& alternative : alternatives) {
        if (!alternative) continue;
        // Lifting a nested union's children keeps the order and the total, since its count is
        // already the sum of theirs.
        if (alternative->kind == Plan::Kind::Union) {
            plan->children.insert(plan->children.end(), alternative->children.begin(),
                                  alternative->children.end());
        } else {
            plan->children.push_back(alternative);
        }
        plan->count = SaturatingAdd(plan->count, alternative->count);
    }
    if (plan->children.empty()) return nullptr;
    if (plan->children.size() == 1) return plan->children.front();
    return plan;
}

// Builds the plans of a file's groups from the request's parameters.
class Planner {
  public:
    // Keeps references to the file and the options, so both must outlive the planner. The
    // parameters are parsed once here and serve every lookup.
    Planner(const File& file, const RequestInfo& info, const ExpansionOptions& options)
        : file_(file), options_(options) {
        Parse(info.GetParametersJson(), parameters_);
        Parse(info.GetGlobalParametersJson(), globalParameters_);
    }

    // Returns the plan of a node, or null when it contributes no variant: its condition fails, it
    // lies deeper than 1024 levels, or it is a group in which no child has a plan. Callers leave
    // null plans out, so such a node does not make a surrounding All group empty.
    PlanPtr Build(const Node& node, int depth = 0) {
        if (depth > 1024) return nullptr;
        // With evaluateConditions off, conditions are ignored and nodes that exclude one another
        // can all appear.
        if (options_.evaluateConditions && !Holds(node.GetCondition())) return nullptr;
        if (node.GetKind() == NodeKind::Dialog) {
            const auto& dialog = static_cast<const Dialog&>(node);
            auto leaf = std::make_shared<Plan>();
            // Only the full text is expanded, not the supporting one. Spaces at the ends are
            // trimmed because AppendText supplies the separator when leaves are joined.
            leaf->print = StringTrim(Render(dialog.GetFull(), true, &dialog, 0), " ");
            leaf->speak = StringTrim(Render(dialog.GetFull(), false, &dialog, 0), " ");
            // Ids are looked up or created only for the Rich type, the one whose JSON output
            // includes them.
            if (options_.type == CATExpansionType::Rich) {
                leaf->ids.push_back(
                    dialog.GetId().empty()
                        ? file_.GetOrCreateId(dialog, IdScope::Local, IgnoreDefinedId::No)
                        : dialog.GetId());
            }
            return leaf;
        }
        const auto& group = static_cast<const Group&>(node);
        std::vector<PlanPtr> parts;
        for (const auto& child : group.GetNodes()) {
            PlanPtr part = Build(*child, depth + 1);
            if (!part) continue;
            parts.push_back(part);
            // Reached only for a child that has a plan, so "first" means the first usable child. A
            // One group of three dialogs yields 3 variants with expandOptions and 1 without. A
            // First group is cut short only while conditions are evaluated; otherwise its children
            // all become alternatives.
            bool firstOnly = (group.GetMode() == GroupMode::First && options_.evaluateConditions) ||
                             (group.GetMode() == GroupMode::One && !options_.expandOptions);
            if (firstOnly) break;
        }
        return group.GetMode() == GroupMode::All ? MakeConcat(parts) : MakeUnion(parts);
    }

  private:
    // Empty text, malformed JSON or JSON that is not an object leaves the document null, so a
    // lookup meets either an object or null and the expansion goes on.
    static void Parse(const std::string& text, JsonDocument& document) {
        if (text.empty()) return;
        document.Parse(text.data(), text.size());
        if (document.HasParseError() || !document.IsObject()) document.SetNull();
    }

    const Value* LookupParameter(const std::string& path) const {
        return LookupParameterPath(path, {&parameters_, &globalParameters_});
    }

    // A node without a condition holds. Conditions see the request's parameters, not the variables
    // declared in the CAT.
    bool Holds(const ConditionPtr& condition) const {
        if (!condition) return true;
        return condition->Evaluate(
            [this](const std::string& path) { return LookupParameter(path); });
    }

    // Renders the print or the speak form, following variables and phrases recursively. Depth ends
    // reference cycles: if a text uses "a", "a" refers to "b" and "b" back to "a", the values nest
    // until depth 16, where "{a}" is written.
    std::string Render(const SpeakableString& text, bool print, const Dialog* dialog, int depth) {
        std::string out;
        const ChunkList& chunks = print ? text.GetPrintChunks() : text.GetSpeakChunks();
        for (const auto& chunk : chunks.GetChunks()) {
            // Past the budget the text made so far is returned and later dialogs come out cut or
            // empty. They still get their leaves, so variant counts do not change.
            if (renderedChunks_ >= kMaxRenderedChunks) break;
            ++renderedChunks_;
            switch (chunk->GetKind()) {
                case ChunkKind::Text:
                    out += static_cast<const ChunkText&>(*chunk).GetText();
                    break;
                case ChunkKind::Variable:
                    out += RenderVariable(static_cast<const ChunkVariable&>(*chunk), print, dialog,
                                          depth);
                    break;
                case ChunkKind::Phrase: {
                    const auto& ref = static_cast<const ChunkPhrase&>(*chunk);
                    // An unknown phrase, or one nested too deep, shows as its id in braces instead
                    // of failing the expansion.
                    auto phrase = file_.GetPhrases()
                                      ? file_.GetPhrases()->FindPhrase(ref.GetPhraseId())
                                      : nullptr;
                    if (phrase && depth < kMaxTextDepth) {
                        // The phrase itself is passed as the dialog, so variables in its text are
                        // looked up against it and not against the dialog that refers to it.
                        out += Render(phrase->GetFull(), print, phrase.get(), depth + 1);
                    } else {
                        out += "{" + ref.GetPhraseId() + "}";
                    }
                    break;
                }
            }
        }
        return out;
    }

    // Tries a declared variable first, then a request parameter, then the chunk's own text, and
    // last the name in braces.
    std::string RenderVariable(const ChunkVariable& chunk, bool print, const Dialog* dialog,
                               int depth) {
        const std::string placeholder = "{" + chunk.GetName() + "}";
        if (const Variable* variable = FindVariable(file_, dialog, chunk.GetName())) {
            // At the depth limit a declared variable goes straight to the placeholder; parameters
            // of the same name are not tried.
            if (depth >= kMaxTextDepth) return placeholder;
            return Render(variable->GetValue(), print, dialog, depth + 1);
        }
        // A parameter that is JSON null counts as absent, so the chunk's own text can still be
        // used.
        if (const Value* value = LookupParameter(chunk.GetName()); value && !value->IsNull()) {
            return FormatParameterValue(*value);
        }
        return chunk.GetText().empty() ? placeholder : chunk.GetText();
    }

    const File& file_;
    const ExpansionOptions& options_;
    JsonDocument parameters_;
    JsonDocument globalParameters_;
    // Counts across all Render calls of this planner. PlanFile uses one planner for both keys, so
    // fallback and root share the budget.
    uint64_t renderedChunks_ = 0;
};

struct KeyPlan {
    std::string key;
    PlanPtr plan;
};

// The plans of the keys that have variants, in key order.
std::vector<KeyPlan> PlanFile(const File& file, const RequestInfo& info,
                              const ExpansionOptions& options) {
    std::vector<KeyPlan> out;
    if (file.GetKind() != FileKind::DialogCat) return out;
    Planner planner(file, info, options);
    if (file.GetFallback()) {
        // A key whose plan is null is left out altogether, not listed with a count of zero.
        if (PlanPtr plan = planner.Build(*file.GetFallback())) out.push_back({"fallback", plan});
    }
    if (file.GetRoot()) {
        if (PlanPtr plan = planner.Build(*file.GetRoot())) out.push_back({"root", plan});
    }
    return out;
}

// Makes the variants of a plan one at a time. The parts still to expand form a list on the
// stack, so only the variant being made is held.
class Walker {
  public:
    explicit Walker(ExpansionSink& sink) : sink_(sink) {}

    // Returns false as soon as the sink refuses a variant. The plan must stay alive during the
    // call, as the cells hold plain pointers into it.
    bool Walk(const PlanPtr& plan) {
        Pending start{plan.get(), nullptr};
        return Step(&start);
    }

  private:
    // One cell of the list of parts still to expand. Cells live in the stack frames of Walk and
    // Step and are used only by deeper calls, so their pointers stay valid.
    struct Pending {
        const Plan* plan;
        const Pending* next;
    };

    // Expands the first pending part and recurses for the rest. For the leaf "Hi" followed by a
    // union of "Ann" and "Bob", "Hi" is appended, then "Ann" completes "Hi Ann" for the sink; the
    // text is cut back to "Hi", and "Bob" gives "Hi Bob".
    bool Step(const Pending* pending) {
        // An empty list means that the variant is complete.
        if (!pending) return sink_.AddVariant(variant_);
        const Plan& plan = *pending->plan;
        switch (plan.kind) {
            case Plan::Kind::Leaf: {
                // The lengths before appending are enough to undo this leaf later, including the
                // space AppendText may add, without copying the variant.
                const size_t printSize = variant_.print.size();
                const size_t speakSize = variant_.speak.size();
                const size_t idCount = variant_.dialogIds.size();
                AppendText(variant_.print, plan.print);
                AppendText(variant_.speak, plan.speak);
                variant_.dialogIds.insert(variant_.dialogIds.end(), plan.ids.begin(),
                                          plan.ids.end());
                const bool ok = Step(pending->next);
                // Restores the shared variant, also after a refusal, so the next alternative
                // starts from the same prefix.
                variant_.print.resize(printSize);
                variant_.speak.resize(speakSize);
                variant_.dialogIds.resize(idCount);
                return ok;
            }
            case Plan::Kind::Concat: {
                // Sized once and never grown, so the addresses linked below remain valid.
                // MakeConcat returns no Concat without children, which front() relies on.
                std::vector<Pending> cells(plan.children.size());
                for (size_t i = 0; i < cells.size(); ++i) {
                    cells[i].plan = plan.children[i].get();
                    // The last child continues with whatever followed the whole Concat.
                    cells[i].next = i + 1 < cells.size() ? &cells[i + 1] : pending->next;
                }
                return Step(&cells.front());
            }
            case Plan::Kind::Union:
                for (const auto& child : plan.children) {
                    // Each alternative gets the same continuation, so the parts after the union
                    // are walked again for each one; this is how the counts of parts multiply.
                    Pending cell{child.get(), pending->next};
                    if (!Step(&cell)) return false;
                }
                return true;
        }
        return false;
    }

    ExpansionSink& sink_;
    ExpansionVariant variant_;
};

// Collects the variants into JSON arrays.
class CollectingSink : public ExpansionSink {
  public:
    explicit CollectingSink(CATExpansionType type) : type_(type) {}

    // Must come before AddVariant, which writes to the document made here. The variant count is
    // not needed.
    bool BeginKey(const std::string& key, uint64_t) override {
        current_ = std::make_shared<JsonDocument>();
        current_->SetArray();
        // Both pointers share one document, so items added through current_ show up in the result.
        result_[key] = current_;
        return true;
    }
    bool AddVariant(const ExpansionVariant& variant) override {
        // Values must come from the allocator of the document that will own them.
        auto& allocator = current_->GetAllocator();
        Value item(rapidjson::kObjectType);
        item.AddMember("print", Text(variant.print), allocator);
        item.AddMember("speak", Text(variant.speak), allocator);
        if (type_ == CATExpansionType::Rich) {
            Value ids(rapidjson::kArrayType);
            for (const auto& id : variant.dialogIds) ids.PushBack(Text(id), allocator);
            // AddMember moves the array into the item; ids is null afterwards.
            item.AddMember("dialogIds", ids, allocator);
        }
        current_->PushBack(item, allocator);
        return true;
    }
    bool EndKey() override { return true; }

    // Moves the result out, so it is meant for one call after the last key.
    JSONObj Take() { return std::move(result_); }

  private:
    // Copies the characters, as Walker changes its variant's strings as soon as AddVariant
    // returns.
    Value Text(const std::string& text) {
        return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                     current_->GetAllocator());
    }

    CATExpansionType type_;
    JSONValue current_;
    JSONObj result_;
};

std::string Label(const File& file) {
    std::string label = file.GetCatId();
    if (!file.GetLocale().empty()) label += " (" + file.GetLocale() + ")";
    return label;
}

bool ExpandLoadedFile(const File& file, const RequestInfo& info, const ExpansionOptions& options,
                      ExpansionSink& sink, std::string* error) {
    if (file.GetKind() != FileKind::DialogCat) {
        if (error) *error = "no dialog CAT is loaded";
        return false;
    }
    const std::vector<KeyPlan> plans = PlanFile(file, info, options);
    uint64_t total = 0;
    for (const auto& entry : plans) total = SaturatingAdd(total, entry.plan->count);
    // The limit applies to fallback and root together and is inclusive: with a limit of 100, 100
    // variants pass and 101 are refused.
    if (total > options.maxVariants) {
        if (error) {
            *error = "The expansion of " + Label(file) + " has " + CountText(total) +
                     " variants, more than the limit of " + std::to_string(options.maxVariants);
        }
        return false;
    }
    for (const auto& [key, plan] : plans) {
        Walker walker(sink);
        // The order is BeginKey, the variants, then EndKey. A false from any of them stops at once
        // without calling EndKey, and what the sink received earlier is not taken back.
        if (!sink.BeginKey(key, plan->count) || !walker.Walk(plan) || !sink.EndKey()) {
            if (error) *error = "The expansion of " + Label(file) + " was stopped";
            return false;
        }
    }
    return true;
}

}  // namespace

// Does not apply maxVariants, so a caller can learn the size of an expansion that would be
// refused. With no file, or one that is not a dialog CAT, no keys are added.
ExpansionCount CountExpansion(Context& context, const ExpansionOptions& options) {
    ExpansionCount count;
    if (!context.GetFile()) return count;
    for (const auto& [key, plan] :
         PlanFile(*context.GetFile(), context.GetRequestInfo(), options)) {
        count.keys.emplace_back(key, plan->count);
        count.total = SaturatingAdd(count.total, plan->count);
    }
    return count;
}

bool ExpandFile(Context& context, const ExpansionOptions& options, ExpansionSink& sink,
                std::string* error) {
    if (!context.GetFile()) {
        if (error) *error = "no dialog CAT is loaded";
        return false;
    }
    return ExpandLoadedFile(*context.GetFile(), context.GetRequestInfo(), options, sink, error);
}

// Expands this object, not the context's file; the context supplies the request's parameters and
// receives the error. A failure returns an empty result, as does a file without variants.
JSONObj File::ExpandAsDAG(Context& context, bool evaluateConditions, bool expandOptions,
                          CATExpansionType type) const {
    ExpansionOptions options;
    options.evaluateConditions = evaluateConditions;
    options.expandOptions = expandOptions;
    options.type = type;
    // The variants are all held in memory here, hence the separate limit.
    options.maxVariants = kMaxInMemoryExpansionVariants;
    CollectingSink sink(type);
    std::string error;
    if (!ExpandLoadedFile(*this, context.GetRequestInfo(), options, sink, &error)) {
        Log::Error(error);
        context.SetError(error);
        return {};
    }
    return sink.Take();
}

// Returns a context in every case, not null; GetError() tells whether the request could be read,
// found and loaded.
std::shared_ptr<Context> PrepareRequestFromJson(const std::string& request,
                                                const std::string& templateDirOverride,
                                                const std::string& catIdOverride,
                                                const std::string& localeOverride) {
    auto context = std::make_shared<Context>();
    JsonDocument document;
    document.Parse(request.data(), request.size());
    if (document.HasParseError() || !document.IsObject()) {
        context->SetError("the request is not a JSON object");
        return context;
    }
    const JsonDocument& members = document;
    // A non-empty override wins over the request's member. A missing member or one that is not a
    // string gives an empty text.
    auto text = [&](const char* key, const std::string& override) {
        if (!override.empty()) return override;
        auto it = members.FindMember(key);
        return it != members.MemberEnd() && it->value.IsString()
                   ? std::string(it->value.GetString(), it->value.GetStringLength())
                   : std::string();
    };
    const std::string templateDir = ExpandPath(text("templateDir", templateDirOverride));
    const std::string catId = text("catId", catIdOverride);
    const std::string locale = text("locale", localeOverride);
    // Any other value, or none, means a dialog request.
    const bool visual = text("requestType", {}) == "visual";

    const std::vector<UpdatableDir> dirs = GetTemplateDirs(templateDir, false);
    RequestInfo info;
    info.SetTemplateDirs(dirs);
    info.SetCatId(catId);
    info.SetLocale(locale);
    for (const char* key : {"parameters", "globalParameters"}) {
        auto it = members.FindMember(key);
        // Values that are not objects are skipped, leaving that parameter set as it was in the new
        // RequestInfo.
        if (it == members.MemberEnd() || !it->value.IsObject()) continue;
        std::string json = WriteCompactJSON(it->value);
        if (std::string(key) == "parameters") {
            info.SetParametersJson(std::move(json));
        } else {
            info.SetGlobalParametersJson(std::move(json));
        }
    }
    // Stored before the checks below, so a context returned with an error still describes the
    // request.
    context->SetRequestInfo(info);
    if (!DirExists(templateDir)) {
        context->SetError("Template directory does not exist: " + templateDir);
        return context;
    }
    if (visual) {
        const std::string path = FindVisualFile(dirs, catId);
        if (path.empty()) {
            context->SetError("Visual CAT not found: " + catId);
            return context;
        }
        info.SetRequestType(RequestType::Visual);
        info.SetParamsPath(path);
    } else {
        const std::string localePath = FindLocaleFile(dirs, catId, {locale});
        if (localePath.empty()) {
            context->SetError("CAT " + catId + " has no locale file for locale " + locale);
            return context;
        }
        info.SetRequestType(RequestType::Dialog);
        // The result is not checked, since a dialog CAT may load without a parameters file.
        info.SetParamsPath(FindParamsFile(dirs, catId));
        info.SetLocalePath(localePath);
    }
    // Stored again because Load reads the type and the paths that were added since.
    context->SetRequestInfo(info);
    if (context->Load()) {
        // Loading records the paths; keep the request's other facts.
        RequestInfo loaded = context->GetRequestInfo();
        loaded.SetCatId(catId);
        loaded.SetLocale(locale);
        loaded.SetParametersJson(info.GetParametersJson());
        loaded.SetGlobalParametersJson(info.GetGlobalParametersJson());
        context->SetRequestInfo(loaded);
    }
    return context;
}

JSONObj GetAllSchemasAndGlobalParams(Context& context) {
    const auto& dirs = context.GetRequestInfo().GetTemplateDirs();
    auto schemas = std::make_shared<JsonDocument>();
    schemas->SetObject();
    auto& allocator = schemas->GetAllocator();
    auto text = [](const std::string& value, JsonDocument::AllocatorType& a) {
        return Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), a);
    };
    for (const auto& schema : ObjectRegistry::GetAllObjects(dirs)) {
        Value entry(rapidjson::kObjectType);
        if (!schema->GetDescription().empty()) {
            entry.AddMember("description", text(schema->GetDescription(), allocator), allocator);
        }
        if (!schema->GetBaseType().empty()) {
            entry.AddMember("extends", text(schema->GetBaseType(), allocator), allocator);
        }
        Value properties(rapidjson::kObjectType);
        for (const auto& property : schema->GetProperties()) {
            // AddMember does not look for duplicates, so the first property of a name is kept and
            // later ones are skipped here.
            if (property.GetName().empty() || properties.HasMember(property.GetName().c_str())) {
                continue;
            }
            properties.AddMember(text(property.GetName(), allocator),
                                 text(property.GetType(), allocator), allocator);
        }
        entry.AddMember("properties", properties, allocator);
        schemas->AddMember(text(schema->GetName(), allocator), entry, allocator);
    }

    auto globals = std::make_shared<JsonDocument>();
    globals->SetObject();
    auto& globalAllocator = globals->GetAllocator();
    // Computed parameters go in first with a marker in place of a value.
    for (const auto& name : AllComputedParameterNames()) {
        globals->AddMember(text(name, globalAllocator), Value("computed"), globalAllocator);
    }
    JsonDocument given;
    const std::string& json = context.GetRequestInfo().GetGlobalParametersJson();
    // With no text, the document stays null and the IsObject test below skips the merge.
    if (!json.empty()) given.Parse(json.data(), json.size());
    if (!given.HasParseError() && given.IsObject()) {
        const JsonDocument& constGiven = given;
        for (const auto& member : constGiven.GetObject()) {
            // A deep copy into the result's allocator, because the parsed document is destroyed
            // when the function returns.
            Value copy(member.value, globalAllocator);
            // A value given in the request replaces the "computed" marker of the same name, so no
            // name appears twice.
            if (globals->HasMember(member.name)) {
                (*globals)[Value(member.name, globalAllocator)] = copy;
            } else {
                globals->AddMember(Value(member.name, globalAllocator), copy, globalAllocator);
            }
        }
    }
    return JSONObj{{"globalParameters", globals}, {"schemas", schemas}};
}

}  // namespace vesk::phrasio
