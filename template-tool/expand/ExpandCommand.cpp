/*
 * Expands a CAT into its variants and streams them to standard output as JSON or to a CSV file.
 * The command checks its options and passes them on; a context is then prepared from a small JSON
 * request, and ExpandFile pushes keys and variants into a sink: BeginKey, AddVariant per variant,
 * EndKey. Both sinks put off their first output until the first key, which lets the caller tell an
 * empty or refused expansion from a started one. Each sink has to be finished or closed before its
 * result is judged.
 */
#include <rapidjson/filewritestream.h>

#include <cstdio>
#include <string>

#include "expand/CsvTable.h"
#include "expand/ExpandTemplate.h"
#include "phrasio/Expansion.h"
#include "phrasio/JsonObject.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

// Prints the variants as one JSON object (key to array of variants) while they are made.
class JsonSink : public ExpansionSink {
  public:
    explicit JsonSink(CATExpansionType type)
        : type_(type), stream_(stdout, buffer_, sizeof(buffer_)), writer_(stream_) {
        writer_.SetIndent(' ', 4);
    }

    bool BeginKey(const std::string& key, uint64_t) override {
        // The object is opened with the first key, so an expansion without variants prints nothing
        // and Finish can report that.
        if (!started_) writer_.StartObject();
        started_ = true;
        writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        return writer_.StartArray();
    }
    bool AddVariant(const ExpansionVariant& variant) override {
        writer_.StartObject();
        Member("print", variant.print);
        Member("speak", variant.speak);
        if (type_ == CATExpansionType::Rich) {
            writer_.Key("dialogIds");
            writer_.StartArray();
            for (const auto& id : variant.dialogIds) {
                writer_.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
            }
            writer_.EndArray();
        }
        return writer_.EndObject();
    }
    bool EndKey() override { return writer_.EndArray(); }

    // Closes the object; false when nothing was written (the expansion had no variant).
    bool Finish() {
        if (!started_) return false;
        writer_.EndObject();
        // Text still held in buffer_ has to reach stdout before the closing newline is written.
        stream_.Flush();
        WriteLine("");
        return true;
    }

  private:
    void Member(const char* key, const std::string& value) {
        writer_.Key(key);
        writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }

    CATExpansionType type_;
    bool started_ = false;
    // stream_ writes through this buffer and writer_ writes through stream_. Members are
    // initialised in the order of declaration, so stream_ has to stay above writer_.
    char buffer_[65536];
    rapidjson::FileWriteStream stream_;
    JsonPrettyWriter<rapidjson::FileWriteStream> writer_;
};

// Writes the expansion CSV layout row by row: the header row (empty, "print", "speak"), then per
// key a row with the key alone followed by one row per variant. The file is created with the
// first key, so an expansion without variants leaves no file.
class CsvSink : public ExpansionSink {
  public:
    explicit CsvSink(std::string path) : path_(std::move(path)) {}
    // Close sets file_ to null, so after an explicit Close this does nothing more. It covers a
    // sink that is dropped without one.
    ~CsvSink() override { Close(); }

    bool BeginKey(const std::string& key, uint64_t) override {
        // Checking ok_ as well keeps a failed open from being tried again, and reported again, at
        // a later key.
        if (!file_ && ok_) {
            // Set before the open is tried: a file that cannot be opened then counts as a write
            // error in ExpandTemplate and not as an empty expansion.
            started_ = true;
            file_ = std::fopen(path_.c_str(), "w");
            if (!file_) {
                std::puts("Could not open file!");
                ok_ = false;
            }
            ok_ = ok_ && CsvTable::WriteRow(file_, {"", "print", "speak"});
        }
        // The first failure sticks in ok_, and && then skips WriteRow, so a null file_ is not
        // written to after a failed open. Returning ok_ passes the failure on to the expansion.
        return ok_ = ok_ && CsvTable::WriteRow(file_, {key});
    }
    bool AddVariant(const ExpansionVariant& variant) override {
        return ok_ = ok_ && CsvTable::WriteRow(file_, {"", variant.print, variant.speak});
    }
    bool EndKey() override { return ok_; }

    // Closes the file; false when a write or the close failed.
    bool Close() {
        if (file_) {
            // The file is closed even when an earlier write failed, and a failing close turns a
            // good result into false.
            ok_ = std::fclose(file_) == 0 && ok_;
            file_ = nullptr;
        }
        return ok_;
    }
    bool Started() const { return started_; }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool started_ = false;
    bool ok_ = true;
};

std::shared_ptr<Context> PrepareContext(const std::string& templateDir, const std::string& catId,
                                        const std::string& locale, const JSONObj* parameters) {
    JSONObj request{{"templateDir", CreateJSONStringVal(templateDir)},
                    {"catId", CreateJSONStringVal(catId)},
                    {"locale", CreateJSONStringVal(locale)}};
    // A null pointer leaves the member out of the request, while an empty map still sends an empty
    // "parameters" object.
    if (parameters) request["parameters"] = CreateJSONObjectVal(*parameters);
    return PrepareRequestFromJson(ConstructJSONString(request), "", "", "");
}

}  // namespace

bool ExpandTemplate(const std::string& templateDir, const std::string& parameters,
                    const std::string& catId, const std::string& locale,
                    const std::string& outputDir, bool json, bool evaluateConditions,
                    bool expandOptions, bool richResult) {
    JSONObj parameterMembers;
    // Parameters that do not parse are reported but do not end the run: the expansion goes on with
    // an empty set, and the result can still be true.
    if (!parameters.empty() && !ConvertJSONToJSONObj(parameters, parameterMembers)) {
        WriteLine("Could not parse params string!");
        parameterMembers.clear();
    }
    std::shared_ptr<Context> context =
        PrepareContext(templateDir, catId, locale, &parameterMembers);
    if (!context->GetFile()) {
        WriteLine("Could not locate CAT file: " + catId + " in template dir: " + templateDir);
        return false;
    }

    ExpansionOptions options;
    options.evaluateConditions = evaluateConditions;
    options.expandOptions = expandOptions;
    options.type = richResult ? CATExpansionType::Rich : CATExpansionType::Plain;
    std::string error;
    if (json) {
        JsonSink sink(options.type);
        const bool ok = ExpandFile(*context, options, sink, &error);
        const bool written = sink.Finish();
        if (!ok) WriteLine("Error: " + error);
        return ok && written;
    }

    // For catId "w#x" and locale "en" the file name is "w#x#en.csv".
    CsvSink sink(JoinPath(outputDir, catId + "#" + locale + ".csv"));
    const bool ok = ExpandFile(*context, options, sink, &error);
    // Closed before the result is judged, because the last buffered rows can still fail to be
    // written and the success message must not come before that.
    const bool closed = sink.Close();
    if (!sink.Started()) {
        // Nothing to write: an empty expansion, or one refused before it began.
        if (!ok) WriteLine("Error: " + error);
        return false;
    }
    // Reached once a key has begun. After a failed open this line follows the sink's own "Could
    // not open file!".
    if (!ok || !closed) {
        WriteLine("Error writing to CSV!");
        return false;
    }
    WriteLine("CSV written to: " + JoinPath(outputDir, catId + "#" + locale + ".csv"));
    return true;
}

// Checks the options one after another and stops at the first one missing, in the order locale,
// template directory, CAT id, output directory, parameters; the tests compare the exact message
// for each.
bool ExpandCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() <= 2) {
        CallUsage(context);
        return false;
    }
    const std::string rawTemplateDir = GetOption(args, "--templateDir");
    // An empty value skips ExpandPath, so the check for a missing --templateDir does not depend on
    // what an empty path expands to.
    const std::string templateDir = rawTemplateDir.empty() ? "" : ExpandPath(rawTemplateDir);
    const std::string catId = GetOption(args, "--catId");
    const std::string locale = GetOption(args, "--locale");
    const std::string outputDir = GetOption(args, "--outputDir");
    const std::string parameters = GetOption(args, "--params");
    const bool json = OptionExists(args, "--json");

    if (locale.empty()) {
        WriteLine("Error: no --locale option specified");
        return false;
    }
    if (templateDir.empty()) {
        WriteLine("Error: no --templateDir option specified");
        return false;
    }
    if (catId.empty()) {
        WriteLine("Error: no --catId option specified");
        return false;
    }
    // Handled before the output checks, so this query needs neither --json nor --outputDir. It
    // passes no parameters to the request.
    if (OptionExists(args, "--getAllSchemasAndGlobalParams")) {
        std::shared_ptr<Context> prepared = PrepareContext(templateDir, catId, locale, nullptr);
        WriteLine(ConstructJSONString(GetAllSchemasAndGlobalParams(*prepared)));
        return true;
    }
    if (!json && outputDir.empty()) {
        WriteLine("Error: no --outputDir option specified");
        return false;
    }
    const bool evaluateConditions = OptionExists(args, "--evaluateConditions");
    // The text itself is tested, not its content: "{}" gets past this check, a missing or empty
    // --params does not.
    if (evaluateConditions && parameters.empty()) {
        WriteLine("Error: --evaluateConditions specified, but --params option unspecified");
        return false;
    }
    return ExpandTemplate(templateDir, parameters, catId, locale, outputDir, json,
                          evaluateConditions, OptionExists(args, "--expandOpts"),
                          OptionExists(args, "--richResult"));
}
