// The conversion commands: one file, one CAT directory or a whole template tree into the
// storage form the command word names.
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "phrasio/CatBinary.h"
#include "phrasio/Context.h"
#include "phrasio/FileExtensions.h"
#include "phrasio/FileFormat.h"
#include "phrasio/Files.h"
#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/TypeSchema.h"
#include "phrasio/TypeSchemaBinary.h"
#include "phrasio/binary/PatternSchemaBinary.h"
#include "phrasio/pattern/PatternFileBinary.h"
#include "shell/ApplyDebugOption.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

namespace {

// TargetFormat casts these numbers to FileFormat, so they must stay equal to that enum's values;
// reordering them would save visual CATs in the wrong form.
enum class ConversionMode {
    ToXml = 0,
    ToBinary = 1,
    Unknown = 2,
    ToYamlSchema = 3,
    ToBinarySchema = 4,
    ToYamlPatternSchema = 5,
    ToBinaryPatternSchema = 6,
};

struct ModeWord {
    const char* word;
    ConversionMode mode;
};

constexpr ModeWord kModeWords[] = {
    {"toxml", ConversionMode::ToXml},
    {"tobinary", ConversionMode::ToBinary},
    {"toyamlschema", ConversionMode::ToYamlSchema},
    {"tobinaryschema", ConversionMode::ToBinarySchema},
    {"toyamlpatternschema", ConversionMode::ToYamlPatternSchema},
    {"tobinarypatternschema", ConversionMode::ToBinaryPatternSchema},
};

const char* ModeName(ConversionMode mode) {
    for (const auto& entry : kModeWords) {
        if (entry.mode == mode) return entry.word;
    }
    return "UNKNOWN";
}

// The settings of one run. Each converted item works on a copy with its own input and output,
// while cleanedDirs is shared by all copies through the pointer.
struct ConvertOptions {
    std::string input;
    std::string output;
    // Set only when a second path was given; output by contrast falls back to the input, so it
    // cannot show whether one was named.
    std::string explicitOutput;
    std::string templateDir;
    ConversionMode mode = ConversionMode::Unknown;
    bool preserve = false;
    bool optimize = false;
    bool debug = false;
    // The directories already rid of stale temporary files in this run.
    std::shared_ptr<std::set<std::string>> cleanedDirs = std::make_shared<std::set<std::string>>();
};

FileFormat TargetFormat(const ConvertOptions& options) {
    return static_cast<FileFormat>(options.mode);
}

void WriteConverting(const ConvertOptions& options, const char* target) {
    WriteLine("Converting " + options.input + " to " + target +
              (options.preserve ? " (preserve existing)" : " (delete existing)"));
}

// Removes a file of the superseded form once its replacement has been written.
void DeleteIfExists(const std::string& path) {
    // A deletion that fails is reported but does not make the conversion fail, since the
    // replacement is already in place.
    if (FileExists(path) && !DeleteFile(path)) WriteLine("Error: failed to delete " + path);
}

// Removes what an earlier conversion killed while writing left in the directory it writes to,
// once per directory and run.
void RemoveStaleTemporaryFilesOnce(const ConvertOptions& options, const std::string& dir) {
    // insert reports true only the first time a directory is added, so in a tree run with many
    // patterns in one directory it is swept once. The set can grow through const options because
    // only the pointer is const.
    if (options.cleanedDirs->insert(dir).second) RemoveStaleTemporaryFiles(dir);
}

// The engine's reason for a failure, as an "Error: " line of its own before the command's line.
void WriteReason(const Context& context) {
    Log::Debug(context.GetError());
    if (!context.GetError().empty()) WriteLine("Error: " + context.GetError());
}

// The file to convert from, given both names of one file: the one in the other form when it
// exists (a target-form file beside it is then rebuilt from it), otherwise the one that exists.
// The target-form file is never removed before its replacement is written, so a source that
// fails to load loses nothing.
std::string SelectSourceFile(const ConvertOptions& options, const std::string& xmlPath,
                             const std::string& binaryPath) {
    // For toxml with both forms present the binary file is chosen; with only the XML file present
    // that one is loaded and saved again. When neither exists the target-form name comes back, and
    // the caller's load or existence check deals with it.
    const bool toXml = options.mode == ConversionMode::ToXml;
    const std::string& other = toXml ? binaryPath : xmlPath;
    const std::string& same = toXml ? xmlPath : binaryPath;
    return FileExists(other) ? other : same;
}

// Fills options and returns true when there is something to convert. Takes args by value because
// it strips words and options from the list, leaving the caller's copy whole.
bool ParseConvertArguments(ArgumentVector args, const CommandContext& context,
                           ConvertOptions& options) {
    if (args.size() > 2 && !HasHelpOption(args)) {
        args.erase(args.begin());
        bool found = false;
        for (const auto& entry : kModeWords) {
            if (args.front() == entry.word) {
                options.mode = entry.mode;
                found = true;
            }
        }
        if (!found) return false;
        args.erase(args.begin());
        // Options leave the list before the paths are gathered; otherwise the value after
        // --templateDir would be taken for the input file.
        options.preserve = PopOption(args, "--preserve");
        options.optimize = PopOption(args, "--optimize");
        options.debug = PopOption(args, "--debug");
        options.templateDir = PopStringOption(args, "--templateDir");
        std::vector<std::string> positional;
        for (const auto& arg : args) {
            if (!arg.empty() && arg[0] == '-') continue;
            positional.push_back(arg);
        }
        // Without a path the run needs a template directory, whose items then supply the inputs.
        if (positional.empty()) {
            if (!options.templateDir.empty()) return true;
            WriteLine(std::string("Error: insufficient arguments specified for tmplforge ") +
                      ModeName(options.mode));
            return false;
        }
        // With one path, output equals input and the conversion happens in place; with two, as in
        // "tobinary a b", output and explicitOutput are both b.
        options.input = positional[0];
        options.output = positional[0];
        if (positional.size() > 1) {
            options.output = positional[1];
            options.explicitOutput = positional[1];
        }
        return true;
    }
    // Reached with too few words or a help option: a known command word brings the usage text,
    // anything else a logged error.
    for (const auto& entry : kModeWords) {
        if (args.size() > 1 && args[1] == entry.word) {
            CallUsage(context);
            return false;
        }
    }
    Log::Error("Unexpected tmplforge saveas command: " + (args.size() > 1 ? args[1] : ""));
    return false;
}

// Converts a CAT directory locale by locale: choose sources, load, save, load the result again,
// then delete the old form. A locale that fails is skipped and the others go on, so the return
// value is false when at least one failed although the rest are converted.
bool ConvertDialogCat(const ConvertOptions& options) {
    if (!DirExists(options.input)) {
        WriteLine("Error: can't find input CAT file: " + options.input);
        return false;
    }
    const std::vector<std::string> locales = GetCatLocales(options.input);
    if (locales.empty()) {
        WriteLine("Error: can't find any locales in CAT file: " + options.input);
        return false;
    }
    const bool toXml = options.mode == ConversionMode::ToXml;
    WriteConverting(options, toXml ? "XML" : "BINARY");
    const FileFormat target = toXml ? FileFormat::Xml : FileFormat::Binary;
    const FileFormat other = toXml ? FileFormat::Binary : FileFormat::Xml;
    const std::string paramsXml = JoinPath(options.input, kParamsFileXml);
    const std::string paramsBinary = JoinPath(options.input, kParamsFileBinary);
    // Done before the first save, so the sweep cannot meet files this call writes.
    RemoveStaleTemporaryFilesOnce(options, options.output);
    bool ok = true;
    for (const auto& locale : locales) {
        // Chosen afresh for every locale: the first one may have replaced it.
        std::string paramsPath = SelectSourceFile(options, paramsXml, paramsBinary);
        // A missing params file goes on as an empty path, which the deletion loop below skips.
        if (!FileExists(paramsPath)) paramsPath.clear();
        std::string localeXml =
            JoinPath(options.input, ChangeCATExtension(locale, FileFormat::Xml));
        std::string localeBinary = ChangeCATExtension(localeXml, FileFormat::Binary);
        std::string localePath = SelectSourceFile(options, localeXml, localeBinary);
        Context context;
        if (!context.LoadFiles(paramsPath, localePath)) {
            Log::Debug(context.GetError());
            WriteLine("Error: unable to load CAT file: " + options.input + " (" + locale +
                      ")  Skipping...");
            ok = false;
            continue;
        }
        if (!context.Save(options.output, locale, target, options.optimize)) {
            WriteReason(context);
            WriteLine("Error: unable to save CAT file: " + options.output + " (" + locale +
                      ")  Skipping...");
            ok = false;
            continue;
        }
        // The superseded form goes only once the new one loads.
        Context check;
        if (!check.LoadFiles(JoinPath(options.output, toXml ? kParamsFileXml : kParamsFileBinary),
                             JoinPath(options.output, ChangeCATExtension(locale, target)))) {
            WriteReason(check);
            WriteLine("Error: the converted CAT file does not load: " + options.output + " (" +
                      locale + ")  Skipping...");
            ok = false;
            continue;
        }
        if (options.preserve) continue;
        // Only files that were loaded can go, looked up by base name in the output directory.
        // Converting en.cat.xml to binary in place deletes it; with a separate output directory
        // the source itself is untouched. A file loaded in the target form fails the extension
        // test and stays.
        for (const std::string& loaded : {paramsPath, localePath}) {
            if (loaded.empty()) continue;
            std::string superseded = JoinPath(options.output, BaseName(loaded));
            if (HasCATExtension(superseded, other)) DeleteIfExists(superseded);
        }
    }
    return ok;
}

// Converts one visual CAT file. The input must exist, yet the file read may be its counterpart in
// the other form, as SelectSourceFile decides.
bool ConvertVisualCat(const ConvertOptions& options) {
    if (!FileExists(options.input)) {
        WriteLine("Error: can't find input Visual CAT file: " + options.input);
        return false;
    }
    const bool toXml = options.mode == ConversionMode::ToXml;
    WriteConverting(options, toXml ? "XML" : "BINARY");
    const std::string xmlName = ChangeVisualCATExtension(options.input, FileFormat::Xml);
    const std::string binaryName = ChangeVisualCATExtension(options.input, FileFormat::Binary);
    // An explicit output is used exactly as given, with no change of extension; otherwise the
    // target sits beside the input under the name for the new form.
    std::string target = options.explicitOutput;
    if (target.empty()) {
        if (options.mode == ConversionMode::ToXml) {
            target = xmlName;
        } else if (options.mode == ConversionMode::ToBinary) {
            target = binaryName;
        } else {
            WriteLine("Error: Unrecognized format: " +
                      std::to_string(static_cast<int>(options.mode)));
            return false;
        }
    }
    const std::string source = SelectSourceFile(options, xmlName, binaryName);
    RemoveStaleTemporaryFilesOnce(options, DirName(target));
    // Used for the first load and for the check, so both see the same template directories.
    RequestInfo info;
    info.SetRequestType(RequestType::Visual);
    info.SetParamsPath(source);
    if (!options.templateDir.empty())
        info.SetTemplateDirs(GetTemplateDirs(options.templateDir, false));
    Context context;
    context.SetRequestInfo(info);
    if (!context.LoadVisualFiles(source)) {
        Log::Debug(context.GetError());
        WriteLine("Error: unable to load Visual CAT file: " + options.input);
        return false;
    }
    if (!context.Save(target, {}, TargetFormat(options), options.optimize)) {
        WriteReason(context);
        WriteLine("Error: unable to save Visual CAT file: " + options.output);
        return false;
    }
    // A new context, so that nothing parsed in the first load can stand in for the file just
    // written.
    Context check;
    check.SetRequestInfo(info);
    if (!check.LoadVisualFiles(target)) {
        WriteReason(check);
        WriteLine("Error: the converted Visual CAT file does not load: " + target);
        return false;
    }
    if (!options.preserve) {
        // Here the old name derives from the input, not from the target. The comparison matters
        // when the explicit output is itself that name: the file just written must not be deleted.
        const std::string& superseded = toXml ? binaryName : xmlName;
        if (superseded != target) DeleteIfExists(superseded);
    }
    return true;
}

// Follows the same steps as the visual case, without a check that the input exists: a missing file
// shows up as a failed load.
bool ConvertPattern(const ConvertOptions& options) {
    const bool toXml = options.mode == ConversionMode::ToXml;
    WriteConverting(options, toXml ? "XML" : "BINARY");
    Context context;
    const std::string source =
        SelectSourceFile(options, ChangePatternExtension(options.input, FileFormat::Xml),
                         ChangePatternExtension(options.input, FileFormat::Binary));
    auto pattern = LoadPatternFile(context, source);
    if (!pattern) {
        Log::Debug(context.GetError());
        WriteLine("Error: unable to load Pattern file: " + options.input);
        return false;
    }
    // The extension is always set from the mode, so an output named with the other form's ending
    // is still written under the right one.
    const std::string& base = options.output.empty() ? options.input : options.output;
    const std::string target =
        ChangePatternExtension(base, toXml ? FileFormat::Xml : FileFormat::Binary);
    RemoveStaleTemporaryFilesOnce(options, DirName(target));
    if (!SavePatternFile(*pattern, target)) {
        WriteLine("Error: failed to save Pattern file: " + target);
        return false;
    }
    Context check;
    if (!LoadPatternFile(check, target)) {
        WriteReason(check);
        WriteLine("Error: the converted Pattern file does not load: " + target);
        return false;
    }
    if (!options.preserve) {
        // Looks beside the target, so a conversion into another directory leaves the source in
        // place.
        DeleteIfExists(
            ChangePatternExtension(target, toXml ? FileFormat::Binary : FileFormat::Xml));
    }
    return true;
}

// What differs between converting type schemas and pattern schemas.
struct SchemaKind {
    const char* binaryEnding;
    ConversionMode yamlMode;
    FileFormat yamlFormat;
    FileFormat binaryFormat;
    // Names both the target and the file to delete afterwards, each by swapping the ending for a
    // format.
    std::string (*changeExtension)(const std::string&, FileFormat);
    const char* loadError;
    const char* saveError;
    // Reads the input in its form and writes the target in its form; `loaded` tells whether
    // the reading succeeded.
    bool (*convert)(Context&, const std::string& input, const std::string& target, bool optimize,
                    bool& loaded);
    // Whether the file written loads without mistakes.
    bool (*loads)(const std::string& path);
};

// The name alone picks the parser: a path ending in catschema.bin is read as binary, everything
// else as YAML.
ObjectSchemaPtr ReadTypeSchemaFile(Context& context, const std::string& path) {
    return StringEndsWith(path, "catschema.bin") ? ParseCATSchemaBinary(context, path)
                                                 : ParseCATSchemaYAML(context, path);
}

// A schema can be returned and still carry load errors, so a non-null result is not enough.
bool TypeSchemaFileLoads(const std::string& path) {
    Context context;
    ObjectSchemaPtr schema = ReadTypeSchemaFile(context, path);
    return schema && schema->GetLoadErrors().empty();
}

// Pattern schemas have no error list here; null is the only sign of failure.
bool PatternSchemaFileLoads(const std::string& path) {
    Context context;
    return StringEndsWith(path, "patternschema.bin")
               ? ParsePatternSchemaBinary(context, path) != nullptr
               : ParsePatternSchemaYAML(context, path) != nullptr;
}

// Returns whether the target was written, and through loaded whether the input was read.
// ConvertSchema needs both to choose between the load and the save message.
bool ConvertTypeSchemaFile(Context& context, const std::string& input, const std::string& target,
                           bool optimize, bool& loaded) {
    ObjectSchemaPtr schema = ReadTypeSchemaFile(context, input);
    // A schema read with mistakes would not convert faithfully.
    loaded = schema != nullptr && schema->GetLoadErrors().empty();
    // Copied to the context because ConvertSchema logs the mistakes from there, after this
    // function has let go of the schema.
    if (schema) {
        for (const auto& error : schema->GetLoadErrors()) context.AddSchemaError(error);
    }
    if (!loaded) return false;
    if (!StringEndsWith(target, "catschema.bin")) return WriteCATSchemaYAML(*schema, target);
    // An exception ends here as a plain failure, so one bad schema does not stop a tree run.
    try {
        return WriteCATSchemaBinary(*schema, target, optimize);
    } catch (const std::exception& e) {
        Log::Error("Writing '" + target + "' to protobuf failed with exception: " + e.what());
        return false;
    }
}

bool ConvertPatternSchemaFile(Context& context, const std::string& input, const std::string& target,
                              bool optimize, bool& loaded) {
    auto schema = StringEndsWith(input, "patternschema.bin")
                      ? ParsePatternSchemaBinary(context, input)
                      : ParsePatternSchemaYAML(context, input);
    loaded = schema != nullptr;
    if (!loaded) return false;
    if (!StringEndsWith(target, "patternschema.bin"))
        return WritePatternSchemaYAML(*schema, target);
    try {
        return WritePatternSchemaBinary(*schema, target, optimize);
    } catch (const std::exception& e) {
        Log::Error("Writing '" + target + "' to protobuf failed with exception: " + e.what());
        return false;
    }
}

// The entries are matched to the fields by position, so a field added to SchemaKind must be placed
// at the same spot in both tables.
const SchemaKind kTypeSchema{"catschema.bin",
                             ConversionMode::ToYamlSchema,
                             FileFormat::YamlSchema,
                             FileFormat::BinarySchema,
                             ChangeSchemaExtension,
                             "Error: unable to load CAT schema file: ",
                             "Error: failed to save CAT schema file: ",
                             ConvertTypeSchemaFile,
                             TypeSchemaFileLoads};
const SchemaKind kPatternSchema{"patternschema.bin",
                                ConversionMode::ToYamlPatternSchema,
                                FileFormat::YamlPatternSchema,
                                FileFormat::BinaryPatternSchema,
                                ChangePatternSchemaExtension,
                                "Error: unable to load pattern schema file: ",
                                "Error: failed to save pattern schema file: ",
                                ConvertPatternSchemaFile,
                                PatternSchemaFileLoads};

// Shared by both schema kinds, with the differences taken from kind. The input is read as named,
// with no search for a counterpart in the other form.
bool ConvertSchema(const ConvertOptions& options, const SchemaKind& kind) {
    const bool toYaml = options.mode == kind.yamlMode;
    WriteConverting(options, toYaml ? "YAML" : "BINARY");
    const std::string& base = options.output.empty() ? options.input : options.output;
    const std::string target =
        kind.changeExtension(base, toYaml ? kind.yamlFormat : kind.binaryFormat);
    RemoveStaleTemporaryFilesOnce(options, DirName(target));
    Context context;
    bool loaded = false;
    bool written = kind.convert(context, options.input, target, options.optimize, loaded);
    // Checked before written, which is false in both cases and could not tell a bad input from a
    // failed save.
    if (!loaded) {
        for (const auto& error : context.GetSchemaErrors()) Log::Debug(error);
        WriteLine(kind.loadError + options.input);
        return false;
    }
    if (!written) {
        WriteLine(kind.saveError + target);
        return false;
    }
    if (!kind.loads(target)) {
        WriteLine("Error: the converted schema file does not load: " + target);
        return false;
    }
    if (!options.preserve) {
        DeleteIfExists(kind.changeExtension(target, toYaml ? kind.binaryFormat : kind.yamlFormat));
    }
    return true;
}

// Picks the converter by the input's extension; what matches none is taken for a CAT directory,
// where ConvertDialogCat checks that it exists. A path comes from a tree run and is converted in
// place; an empty one keeps the command line's input and output.
bool ConvertFile(const ConvertOptions& given, const std::string& path) {
    ConvertOptions options = given;
    if (!path.empty()) {
        options.input = path;
        options.output = path;
    }
    if (HasPatternExtension(options.input, FileFormat::Either)) return ConvertPattern(options);
    if (HasVisualCATExtension(options.input, FileFormat::Either)) return ConvertVisualCat(options);
    if (HasSchemaExtension(options.input, FileFormat::Either))
        return ConvertSchema(options, kTypeSchema);
    if (HasPatternSchemaExtension(options.input, FileFormat::Either))
        return ConvertSchema(options, kPatternSchema);
    return ConvertDialogCat(options);
}

// Every path below `dir` (joined with it) that `matches` accepts.
std::vector<std::string> ListMatching(const std::string& dir, bool (*matches)(const std::string&)) {
    // Gathers the full list before anything is converted, so files created or deleted by the
    // conversions do not disturb the walk.
    std::vector<std::string> paths;
    for (const auto& relative : ListDirRecursively(dir)) {
        std::string path = JoinPath(dir, relative);
        if (matches(path)) paths.push_back(path);
    }
    return paths;
}

// Lists what a tree run converts. Schema modes take only files in the opposite form, so a schema
// already in the target form is left alone. The CAT modes take patterns and visuals in either
// form, which is why the caller has to merge duplicates.
std::vector<std::string> TreeItems(const ConvertOptions& options) {
    const std::string schemaDir = JoinPath(options.templateDir, "schema");
    switch (options.mode) {
        case ConversionMode::ToYamlSchema:
            return ListMatching(schemaDir, [](const std::string& p) {
                return HasSchemaExtension(p, FileFormat::BinarySchema);
            });
        case ConversionMode::ToBinarySchema:
            return ListMatching(schemaDir, [](const std::string& p) {
                return HasSchemaExtension(p, FileFormat::YamlSchema);
            });
        case ConversionMode::ToYamlPatternSchema:
            return ListMatching(schemaDir, [](const std::string& p) {
                return HasPatternSchemaExtension(p, FileFormat::BinaryPatternSchema);
            });
        case ConversionMode::ToBinaryPatternSchema:
            return ListMatching(schemaDir, [](const std::string& p) {
                return HasPatternSchemaExtension(p, FileFormat::YamlPatternSchema);
            });
        case ConversionMode::ToXml:
        case ConversionMode::ToBinary: {
            // A dialog CAT is a directory, so a plain file with that ending is not an item.
            auto items = ListMatching(
                JoinPath(options.templateDir, "dialog"),
                [](const std::string& p) { return HasExtension(p, "cat") && DirExists(p); });
            auto patterns = ListMatching(
                JoinPath(options.templateDir, "pattern"),
                [](const std::string& p) { return HasPatternExtension(p, FileFormat::Either); });
            auto visuals = ListMatching(
                JoinPath(options.templateDir, "visual"),
                [](const std::string& p) { return HasVisualCATExtension(p, FileFormat::Either); });
            items.insert(items.end(), patterns.begin(), patterns.end());
            items.insert(items.end(), visuals.begin(), visuals.end());
            return items;
        }
        case ConversionMode::Unknown:
            break;
    }
    return {};
}

}  // namespace

// Parses, then converts either a whole tree or one item. The result of a single item is the
// command's result; in a tree run a failed item does not stop the following ones.
bool ConvertCommand(const ArgumentVector& args, const CommandContext& context) {
    ConvertOptions options;
    if (!ParseConvertArguments(args, context, options)) return false;
    // Gets the original args, because the parser removed --debug from its own copy only.
    if (options.debug) ApplyDebugOption(args);
    if (!options.templateDir.empty()) {
        // Each item reports its own failure with an "Error: " line; the tree run as a whole
        // succeeds, as build jobs expect.
        std::vector<std::string> done;
        // Both sides of the containment test are resolved; were the template directory itself
        // reached through a link, unresolved text would not match.
        const std::string root = RealPath(options.templateDir);
        for (const auto& path : TreeItems(options)) {
            // What a link inside the tree points at out of it is not the tree's to convert.
            if (IsSymbolicLink(path) && !IsPathInside(RealPath(path), root)) {
                WriteLine("Error: " + path +
                          " is a symbolic link out of the template tree  Skipping...");
                continue;
            }
            // A pattern or visual CAT present in both forms is one item.
            std::string key = path;
            // Both forms map to the XML name, so a pattern's XML and binary files share one key.
            // The second is skipped: the first conversion already weighed both and may have
            // deleted it.
            if (HasPatternExtension(path, FileFormat::Either))
                key = ChangePatternExtension(path, FileFormat::Xml);
            else if (HasVisualCATExtension(path, FileFormat::Either))
                key = ChangeVisualCATExtension(path, FileFormat::Xml);
            bool seen = false;
            for (const auto& d : done) seen = seen || d == key;
            if (seen) continue;
            done.push_back(key);
            ConvertFile(options, path);
        }
        return true;
    }
    return ConvertFile(options, {});
}
