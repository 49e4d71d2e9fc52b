// The metrics command: one row of counts and expansion cost per CAT and locale.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "phrasio/ChunkVariable.h"
#include "phrasio/Context.h"
#include "phrasio/ElapsedTimer.h"
#include "phrasio/JsonObject.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

// Stands in for both the line count and the time when an expansion is not run, so a row ending in
// "99999, 99999.000000" before the path marks a skip and not a measurement. The value is small
// enough for a float to hold exactly.
constexpr uint64_t kSkipped = 99999;

constexpr const char* kUsage =
    "\n"
    "  <EXECUTABLE> <COMMAND> --templateDir <dir> [--catId <id>] [--locale <locale>]\n"
    "\n"
    "      If --templateDir and --catId are specified, then report metrics for the specified CAT "
    "file.\n"
    "      If --locale is also specified then report metrics for only that locale, otherwise "
    "report for all locales.\n"
    "\n"
    "      If --templateDir is specified and --catId is not, then find and report metrics for all "
    "CAT files\n"
    "      under the directory and any template directories nested within it.  If --locale is "
    "specified, then\n"
    "      only generate metrics for that locale of each CAT file, otherwise report metrics for "
    "all locales for\n"
    "      all CAT files.\n";

// The column order here has to match the field order in FormatMetricsRow, since nothing else ties
// the two together.
constexpr const char* kHeader =
    "catId, locale, xml lines, dialogs, texts, phrases, conditions, parameters, semantic "
    "concepts, expansion lines, expansion time (seconds), file path";

struct MetricsRecord {
    std::string catId;
    std::string locale;
    std::string filePath;
    uint64_t xmlLines = 0;
    uint64_t dialogs = 0;
    uint64_t texts = 0;
    uint64_t phrases = 0;
    uint64_t conditions = 0;
    uint64_t parameters = 0;
    uint64_t semanticConcepts = 0;
    uint64_t expansionLines = 0;
    float expansionTime = 0;

    // CollectLocaleMetrics fills in the id and the path only once the file has loaded, so a record
    // that fails this test stands for a locale that was skipped or failed. CollectCatMetrics drops
    // such records.
    bool IsSet() const { return !catId.empty() && !filePath.empty(); }
};

// "%f" gives six decimals, so 99999 becomes "99999.000000". A text longer than the buffer would be
// cut short by snprintf, not overflow it.
std::string FloatText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// Decides from the names alone, before anything is expanded. The id and the directory are
// lowercased first, so the literals compared with them must be lowercase too. The locale has to
// equal "it" as a whole: "IT" matches, "it_IT" does not.
bool ShouldSkipExpansion(const std::string& templateDir, const std::string& catId,
                         const std::string& locale) {
    const std::string id = StringToLower(catId);
    if (id == "weather#dailyforecast") return true;
    if (id == "datetime#timeshorttwentyfourhourdisplay" && StringToLower(locale) == "it")
        return true;
    // Both parts must hold: an "example#" or "phrases#" id is still expanded when its template
    // directory lies elsewhere.
    if (StringContains(StringToLower(templateDir), "forgeci/phrasiotemplates") &&
        (StringContains(id, "example#") || StringContains(id, "phrases#"))) {
        return true;
    }
    return false;
}

// Fields are joined with a comma and a space and are not quoted, so a path that contains ", "
// would read as extra columns.
std::string FormatMetricsRow(const MetricsRecord& r) {
    return StringJoin(
        {r.catId, r.locale, std::to_string(r.xmlLines), std::to_string(r.dialogs),
         std::to_string(r.texts), std::to_string(r.phrases), std::to_string(r.conditions),
         std::to_string(r.parameters), std::to_string(r.semanticConcepts),
         std::to_string(r.expansionLines), FloatText(r.expansionTime), r.filePath},
        ", ");
}

// Counts uses, not distinct concepts: two variables with the same concept add two. Only the print
// chunks of each dialog's full form are looked at. The file is dereferenced without a check, so
// the context must already have loaded one.
uint64_t CountSemanticConcepts(Context& context) {
    uint64_t count = 0;
    for (const auto& dialog : context.GetFile()->GetDialogs()) {
        for (const auto& chunk : dialog->GetFull().GetPrintChunks().GetChunks()) {
            if (chunk->GetKind() != ChunkKind::Variable) continue;
            const auto& variable = static_cast<const ChunkVariable&>(*chunk);
            std::string semanticConcept = variable.GetAttribute("semanticConcept");
            // A concept written on the variable itself wins. Only without one is the name resolved
            // as a parameter path, and the concept of the declared parameter used. An empty type
            // means that the name did not resolve, and the variable is then not counted.
            if (semanticConcept.empty()) {
                ObjectProperty property;
                if (!ResolveType(context, variable.GetName(), &property, TypeMode::ParameterPath)
                         .empty()) {
                    semanticConcept = property.GetSemanticConcept();
                }
            }
            if (!semanticConcept.empty()) ++count;
        }
    }
    return count;
}

// Each early return hands back the record still unset, after writing the reason to the error
// output, so callers need only IsSet to tell success from failure.
MetricsRecord CollectLocaleMetrics(const std::string& templateDir, const std::string& catId,
                                   const std::string& locale) {
    MetricsRecord record;
    const std::string label = catId + " (" + locale + ")";
    const auto dirs = GetTemplateDirs(templateDir, false);
    const std::string paramsPath = FindParamsFile(dirs, catId);
    const std::string localePath = FindLocaleFile(dirs, catId, {locale});
    if (localePath.empty()) {
        WriteErrorLine("Cannot find CAT file: " + label);
        return record;
    }
    // The lookup can fall back to a broader locale: a request for en_GB may find the file for en.
    // Reporting that under en_GB would give the wrong locale for the counts, so the locale in the
    // path has to equal the requested one.
    const std::string found = CatLocalePathToLocale(localePath);
    if (!locale.empty() && found != locale) {
        WriteErrorLine("Skipping fallback locale " + found + " found for requested locale " +
                       locale);
        return record;
    }
    // LoadFiles records the request type and both paths in the request information.
    Context context(dirs);
    if (!context.LoadFiles(paramsPath, localePath) || !context.GetFile()) {
        WriteErrorLine("Failed to load CAT file: " + label +
                       (context.GetError().empty() ? "" : " [" + context.GetError() + "]"));
        return record;
    }
    const File& file = *context.GetFile();
    // Nothing is stored before this point, because the id and the path together are what make
    // IsSet true.
    record.catId = catId;
    record.locale = locale;
    record.filePath = localePath;
    record.xmlLines = file.GetMaxLineNumber();
    record.dialogs = file.GetDialogs().size();
    record.texts = file.GetTexts().size();
    // The phrases object is null when the file has none, which counts as zero.
    record.phrases = file.GetPhrases() ? file.GetPhrases()->GetPhrases().size() : 0;
    record.conditions = file.GetConditions().size();
    record.parameters = file.GetParameters().size();
    record.semanticConcepts = CountSemanticConcepts(context);
    float seconds = 0;
    if (ShouldSkipExpansion(templateDir, catId, locale)) {
        record.expansionLines = kSkipped;
        record.expansionTime = static_cast<float>(kSkipped);
        seconds = record.expansionTime;
    } else {
        // The timer starts after loading and counting, so the time covers the expansion alone.
        ElapsedTimer timer;
        JSONObj expansion = file.ExpandAsDAG(context, false, true, CATExpansionType::Plain);
        seconds = static_cast<float>(timer.GetSecs());
        record.expansionTime = seconds;
        // The line count is the sum of the array sizes over the members of the expansion: arrays
        // of 2 and 3 entries give 5. Members that are not arrays add nothing.
        for (const auto& [key, value] : expansion) {
            if (const rapidjson::Value* array = GetJSONArrayVal(value.get()))
                record.expansionLines += array->Size();
        }
    }
    // A skipped expansion is logged here too, with 99999.000000 as its seconds.
    WriteErrorLine("  Expansion took " + FloatText(seconds) + " seconds for '" + locale +
                   "' locale");
    return record;
}

// With a locale given, the directory checks below are passed over, and CollectLocaleMetrics
// reports a file that cannot be found. Without one, each locale found in the CAT directory is
// tried in turn.
std::vector<MetricsRecord> CollectCatMetrics(const std::string& templateDir,
                                             const std::string& catId, const std::string& locale) {
    std::vector<MetricsRecord> records;
    if (!locale.empty()) {
        MetricsRecord record = CollectLocaleMetrics(templateDir, catId, locale);
        if (record.IsSet()) records.push_back(std::move(record));
        return records;
    }
    const std::string relative = CatIdToPath(catId);
    const std::string catDir = JoinPath(templateDir, relative);
    if (relative.empty() || !DirExists(catDir)) {
        WriteErrorLine("CAT does not exist: " + catDir);
        return records;
    }
    const auto locales = GetCatLocales(catDir);
    if (locales.empty()) {
        WriteErrorLine("Cannot find any locale files in CAT directory: " + catDir);
        return records;
    }
    // A locale that fails to load is left out and the loop goes on, so one bad file does not cost
    // the rows of the others.
    for (const auto& each : locales) {
        MetricsRecord record = CollectLocaleMetrics(templateDir, catId, each);
        if (record.IsSet()) records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Rows go to standard output, while progress, errors and timings go through WriteErrorLine, which
// keeps the table usable in a pipe. False is returned only for usage and template directory
// problems; a run that finds no CAT still returns true.
bool MetricsCommand(const ArgumentVector& args, const CommandContext& context) {
    ElapsedTimer timer;
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        PrintUsage(args, "metrics", kUsage);
        return false;
    }
    const std::string given = GetOption(args, "--templateDir");
    const std::string templateDir = given.empty() ? std::string() : ExpandPath(given);
    const std::string catId = GetOption(args, "--catId");
    const std::string locale = GetOption(args, "--locale");
    if (templateDir.empty()) {
        WriteErrorLine("--templateDir argument required for tmplforge metrics");
        return false;
    }
    if (!DirExists(templateDir)) {
        WriteErrorLine("Template directory does not exist: " + templateDir);
        return false;
    }
    std::vector<MetricsRecord> records;
    if (!catId.empty()) {
        records = CollectCatMetrics(templateDir, catId, locale);
    } else {
        const std::string dialogDir = JoinPath(templateDir, "dialog");
        // The scan is narrowed to the dialog directory when there is one. Otherwise the whole tree
        // is searched, which also reaches template directories nested further down.
        const std::string root = DirExists(dialogDir) ? dialogDir : templateDir;
        std::vector<std::string> paths;
        for (const auto& relative : ListDirRecursively(root)) {
            std::string path = JoinPath(root, relative);
            // The test is on the joined path, so the part that matches may come from the directory
            // given by the user. A tree whose path never contains "Templates/dialog/" yields no
            // rows here, though --catId can still report on it.
            if (StringContains(path, "Templates/dialog/") && HasExtension(path, "cat"))
                paths.push_back(path);
        }
        // Sorting fixes the order of the rows, and unique needs it because it removes only
        // neighbouring duplicates.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            // The last match is taken so that a nested template directory is used as the root
            // rather than the one around it. The filter above guarantees a match. For example,
            // "/a/Templates/dialog/m.cat" gives "/a/Templates".
            const size_t at = path.rfind("Templates/dialog/");
            const std::string templateRoot = path.substr(0, at + std::string("Templates").size());
            const std::string id = CatPathToId(path);
            // The index counts from zero, so two files are shown as "0 of 2" and "1 of 2".
            WriteErrorLine("Processing CAT file " + std::to_string(i) + " of " +
                           std::to_string(paths.size()) + ":  " + templateRoot + "  " + id);
            auto more = CollectCatMetrics(templateRoot, id, locale);
            records.insert(records.end(), more.begin(), more.end());
        }
    }
    // The header is printed only along with rows, so a run without results leaves standard output
    // empty.
    if (!records.empty()) {
        std::printf("%s\n", kHeader);
        for (const auto& record : records) std::printf("%s\n", FormatMetricsRow(record).c_str());
        std::fflush(stdout);
    }
    WriteErrorLine("tmplforge metrics took " + FloatText(timer.GetSecs()) + " seconds");
    return true;
}
