/*
 * Answers a JSON request for a pattern by running the pattern's dialog CATs, and at most one
 * visual CAT, then merging their results into one JSON reply. The request is checked first, then
 * the pattern is loaded, and each CAT runs through a smaller request of its own, passed as text
 * and parsed back. Response items are picked by the pattern's groups and tagged with the group
 * name, while warnings from the CAT runs gather in one list. A RequestError thrown at any step
 * drops what was gathered so far and becomes an error reply.
 */
#include "phrasio/pattern/CATPatternExecute.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "phrasio/CATExecute.h"
#include "phrasio/JsonValues.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/pattern/PatternFile.h"

namespace vesk::phrasio {

namespace {

using Document = JsonDocument;
using rapidjson::Value;

// Does not derive from std::exception, so Execute needs a separate catch for it. That keeps its
// message free of the "internal error: " prefix.
struct RequestError {
    std::string message;
};

// Copies the characters into the allocator, so the source string may be a temporary. The allocator
// must be that of the document the value ends up in.
Value Text(const std::string& text, Document::AllocatorType& allocator) {
    return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The member of an object; null when the value is no object or has no such member.
const Value* Member(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// An absent optional member gives an empty string, so callers can't tell it from one that is
// present but empty. A required member only has to be present: "" passes.
std::string StringMember(const Value& object, const char* key, bool required) {
    const Value* value = Member(object, key);
    if (value == nullptr) {
        if (required) throw RequestError{std::string("the request names no \"") + key + "\""};
        return {};
    }
    // Applies to optional members too: "responseMode": null or 5 throws, while leaving the member
    // out is accepted.
    if (!value->IsString()) throw RequestError{std::string("\"") + key + "\" must be a string"};
    return std::string(value->GetString(), value->GetStringLength());
}

std::string ErrorResult(const std::string& message) {
    Log::Debug("pattern request failed: " + message);
    Document result(rapidjson::kObjectType);
    result.AddMember("status", "error", result.GetAllocator());
    result.AddMember("error", Text(message, result.GetAllocator()), result.GetAllocator());
    return WritePrettyJSON(result);
}

// Runs one CAT request built from the pattern request and returns its parsed result.
Document RunCat(const Document& patternRequest, const std::string& templateDir,
                const std::string& catId, const std::string& locale, bool visual, bool debug) {
    Document request(rapidjson::kObjectType);
    auto& allocator = request.GetAllocator();
    request.AddMember("templateDir", Text(templateDir, allocator), allocator);
    request.AddMember("catId", Text(catId, allocator), allocator);
    // A visual request carries a requestType in place of the locale, so the locale argument has no
    // effect on it.
    if (visual) {
        request.AddMember("requestType", "visual", allocator);
    } else {
        request.AddMember("locale", Text(locale, allocator), allocator);
    }
    if (const Value* parameters = Member(patternRequest, "parameters")) {
        // A deep copy, because the parameters belong to the pattern request and are needed again
        // for the next CAT.
        request.AddMember("parameters", Value(*parameters, allocator), allocator);
    }
    const std::string text = WriteCompactJSON(request);
    if (debug) Log::Debug("pattern request runs " + text);
    Document result;
    result.Parse(ExecuteRequestText(text).c_str());
    if (result.HasParseError() || !result.IsObject()) {
        throw RequestError{"the result of CAT " + catId + " is not JSON"};
    }
    const std::string status = StringMember(result, "status", false);
    // One failed CAT fails the whole pattern: if the third of three reports an error, the items of
    // the first two are not returned.
    if (status != "success") {
        throw RequestError{"CAT " + catId + ": " + StringMember(result, "error", false)};
    }
    return result;
}

// Warnings are deep-copied into the reply's allocator, since the CAT result they come from is
// destroyed before the reply is written.
void AddWarnings(const Document& catResult, Value& warnings, Document::AllocatorType& allocator) {
    const Value* list = Member(catResult, "warnings");
    if (list == nullptr || !list->IsArray()) return;
    for (const auto& warning : list->GetArray())
        warnings.PushBack(Value(warning, allocator), allocator);
}

std::string Execute(const std::string& requestText) {
    Document request;
    // The iterative parser keeps its state on the heap, so deeply nested input does not use up the
    // call stack during parsing.
    request.Parse<rapidjson::kParseIterativeFlag>(requestText.c_str(), requestText.size());
    if (request.HasParseError()) {
        return ErrorResult("Invalid JSON request: " + JSONParseErrorText(request.GetParseError()) +
                           " (at offset " + std::to_string(request.GetErrorOffset()) + ")");
    }
    if (!request.IsObject()) return ErrorResult("the request must be a JSON object");
    try {
        const std::string templateDir = StringMember(request, "templateDir", true);
        const std::string patternId = StringMember(request, "patternId", true);
        const std::string locale = StringMember(request, "locale", true);
        const std::string mode = StringMember(request, "responseMode", false);
        const bool debug = ParseJSONBool(request, "debug", false);
        const Value* parameters = Member(request, "parameters");
        // Checked once here because RunCat copies the parameters on without looking at their type.
        // Leaving them out is fine, but an explicit null is rejected.
        if (parameters != nullptr && !parameters->IsObject()) {
            throw RequestError{"\"parameters\" must be a JSON object"};
        }
        if (!mode.empty() && mode != "voiceOnly" && mode != "voiceForward" &&
            mode != "displayForward" && mode != "displayOnly") {
            throw RequestError{"unknown \"responseMode\" \"" + mode + "\""};
        }
        if (!DirExists(templateDir)) {
            throw RequestError{"Template directory does not exist: " + templateDir};
        }
        Context context(GetTemplateDirs(templateDir, false));
        auto pattern = PatternFile::LoadFromId(context, patternId, PatternSettingsOptions::Default);
        if (!pattern) throw RequestError{"Pattern does not exist: " + patternId};
        // A pattern can be found and still fail to load, so a non-null pointer alone is not enough
        // to go on.
        if (!pattern->GetLoadError().empty()) throw RequestError{pattern->GetLoadError()};

        Document result(rapidjson::kObjectType);
        auto& allocator = result.GetAllocator();
        Value dialog(rapidjson::kArrayType);
        Value warnings(rapidjson::kArrayType);
        // The CAT loop is outermost, so items are ordered by CAT first, then by group, then by
        // reference. Matching groups share the result of a single run.
        for (const auto& catId : pattern->GetDialogCatIds()) {
            Document catResult = RunCat(request, templateDir, catId, locale, false, debug);
            AddWarnings(catResult, warnings, allocator);
            const Value* response = Member(catResult, "response");
            if (response == nullptr || !response->IsArray()) continue;
            for (const auto& group : pattern->GetGroups()) {
                for (const auto& ref : group.dialogs) {
                    if (ref.GetCatId() != catId) continue;
                    for (const auto& item : response->GetArray()) {
                        if (!item.IsObject()) continue;
                        const std::string id = StringMember(item, "id", false);
                        // A reference without a local id takes every item of its CAT. An item is
                        // added once per matching reference, so if groups A and B both match it,
                        // it appears twice, tagged "A" and then "B".
                        if (!ref.GetLocalId().empty() && !ref.Matches(id)) continue;
                        Value chosen(item, allocator);
                        chosen.AddMember("group", Text(group.name, allocator), allocator);
                        // PushBack moves the value and leaves chosen null, so the group must be
                        // added before this.
                        dialog.PushBack(chosen, allocator);
                    }
                }
            }
        }
        // Stays null unless a visual CAT yields an object as its first response item; the IsObject
        // test below then leaves "visual" out of the reply.
        Value visual;
        const auto visualIds = pattern->GetVisualCatIds();
        // Only voiceOnly changes what runs. The other modes, or none, run the same CATs and differ
        // just in the echoed responseMode.
        if (!visualIds.empty() && mode != "voiceOnly") {
            Document catResult =
                RunCat(request, templateDir, visualIds.front(), locale, true, debug);
            AddWarnings(catResult, warnings, allocator);
            const Value* response = Member(catResult, "response");
            if (response != nullptr && response->IsArray() && !response->Empty() &&
                (*response)[0].IsObject()) {
                visual.SetObject();
                visual.AddMember("id", Text(visualIds.front(), allocator), allocator);
                visual.AddMember("data",
                                 Text(StringMember((*response)[0], "data", false), allocator),
                                 allocator);
            }
        }
        result.AddMember("status", "success", allocator);
        result.AddMember("patternId", Text(patternId, allocator), allocator);
        result.AddMember("patternType", Text(pattern->GetType(), allocator), allocator);
        result.AddMember("locale", Text(locale, allocator), allocator);
        if (!mode.empty()) result.AddMember("responseMode", Text(mode, allocator), allocator);
        // The array is moved, not copied, which works because it was built with this same
        // allocator.
        result.AddMember("dialog", dialog, allocator);
        if (visual.IsObject()) result.AddMember("visual", visual, allocator);
        result.AddMember("warnings", warnings, allocator);
        return WritePrettyJSON(result);
    } catch (const RequestError& error) {
        return ErrorResult(error.message);
    } catch (const std::exception& error) {
        return ErrorResult(std::string("internal error: ") + error.what());
    }
}

}  // namespace

std::string PatternExecuteRequestText(const std::string& request) {
    return Execute(request);
}

// The caller owns the returned buffer and must release it with std::free. Null means a null
// request or a failed allocation; request errors come back as JSON text.
char* CATPatternExecute(const char* request) {
    if (request == nullptr) return nullptr;
    const std::string result = Execute(request);
    // The extra byte holds the terminator: a 10-character result takes 11 bytes, and the memcpy
    // copies all 11.
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
}

}  // namespace vesk::phrasio
