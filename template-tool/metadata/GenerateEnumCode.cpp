/*
 * Generates Tarnix enum source from dialog metadata. GenerateEnumCode checks the options, reads
 * the optional codegen config and loads a fresh reader per category, which WriteEnumSource turns
 * into one file. The names come from the config where it has them and are otherwise derived from
 * the concept and its values. CheckCodegenOptions must run first, because it brings the case style
 * into the form that EnumCaseName compares with.
 */
#include "metadata/GenerateEnumCode.h"

#include <cctype>
#include <cstdio>

#include "metadata/PrintLine.h"
#include "metadata/ReadMetadataConfig.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

// Option and set-up checks; true when generation may start.
bool CheckCodegenOptions(MetadataOptions& options, std::vector<MetadataCategory>& categories) {
    if (options.mTemplateDir.empty()) {
        PrintLine("Error: No template directory specified. Try --templateDir.");
        return false;
    }
    if (!DirExists(options.mTemplateDir)) {
        PrintLine("Error: The specified template directory does not exist: " +
                  options.mTemplateDir);
        return false;
    }
    if (options.mOutputDir.empty()) {
        PrintLine("Error: No output directory specified. Try --outputDir.");
        return false;
    }
    if (!DirExists(options.mOutputDir)) {
        PrintLine("Error: The specified output directory does not exist: " + options.mOutputDir);
        return false;
    }
    // Read only once both directories are known to exist. An empty list ends the run here, so that
    // an empty list after the filter below can only mean that the requested category is unknown.
    categories = ReadMetadataConfig(options);
    if (categories.empty()) {
        PrintLine("No categories defined in the metadata config file");
        return false;
    }
    if (!options.mCategory.empty()) {
        KeepRequestedCategory(categories, options);
        if (categories.empty()) {
            PrintLine("Error: The specified category '" + options.mCategory +
                      "' was not found in the metadata config file.");
            return false;
        }
    }
    // The config file is optional: an empty path passes here, and ReadCodegenConfigFile then gives
    // an empty config.
    if (!options.mCodegenConfigPath.empty() && !FileExists(options.mCodegenConfigPath)) {
        PrintLine("Error: The specified codegen config file does not exist: " +
                  options.mCodegenConfigPath);
        return false;
    }
    if (options.mTarnixCaseStyle.empty()) {
        options.mTarnixCaseStyle = "none";
    } else {
        // EnumCaseName compares with lower-case words only, so "UPPER" has to become "upper" here
        // to have an effect.
        options.mTarnixCaseStyle = StringToLower(options.mTarnixCaseStyle);
        const std::string& style = options.mTarnixCaseStyle;
        if (style != "none" && style != "lower" && style != "upper") {
            PrintLine("Error: Invalid value for --tarnixCaseStyle: " + style);
            return false;
        }
    }
    return true;
}

// Called after the checks, so the case style shown is the lower-cased one, or "none" when the
// option was not given.
void PrintBanner(const MetadataOptions& options) {
    PrintLine("Generate code for metadata");
    PrintLine("\tOutput directory: " + options.mOutputDir);
    PrintLine("\tTemplate directory: " + options.mTemplateDir);
    PrintLine("\tCategory: " + (options.mCategory.empty() ? "(All)" : options.mCategory));
    PrintLine("\tConfig file: " +
              (options.mCodegenConfigPath.empty() ? "(None)" : options.mCodegenConfigPath));
    PrintLine("\tTarnix case style: " + options.mTarnixCaseStyle);
}

}  // namespace

// The options are taken by value because the checks rewrite the case style; the caller's copy
// stays as it was. A category that fails makes the result false but does not stop the others.
bool GenerateEnumCode(MetadataOptions options) {
    Log::Debug("mOutputDir: " + options.mOutputDir);
    Log::Debug("mTemplateDir: " + options.mTemplateDir);
    Log::Debug("mCategory: " + options.mCategory);
    Log::Debug("mCodegenConfigPath: " + options.mCodegenConfigPath);
    Log::Debug("mTarnixCaseStyle: " + options.mTarnixCaseStyle);

    std::vector<MetadataCategory> categories;
    if (!CheckCodegenOptions(options, categories)) return false;
    PrintBanner(options);

    CodegenConfig config;
    if (!ReadCodegenConfigFile(options.mCodegenConfigPath, &config)) {
        PrintLine("");
        return false;
    }
    bool result = true;
    for (const MetadataCategory& category : categories) {
        const std::string path =
            JoinPath(options.mTemplateDir, GetDialogMetadataFilename(category.name, "en"));
        if (!FileExists(path)) {
            PrintLine("Error: The metadata file does not exist: " + path);
            result = false;
            continue;
        }
        PrintLine("");
        PrintLine("Read metadata file: " + path);
        DialogMetadataReader reader;
        if (!reader.Load(category.name, path)) {
            PrintLine("Error: Failed to read file: " + path);
            result = false;
            continue;
        }
        // The call stands before "&& result" on purpose: the other way round, one failed category
        // would keep all later ones from being written.
        result = WriteEnumSource(reader, options, config) && result;
    }
    PrintLine("");
    return result;
}

// Builds the whole text in memory before opening the file, so a rejected name leaves no file
// behind. It uses up the reader, whose values are fetched one after another until none is left.
bool WriteEnumSource(DialogMetadataReader& reader, const MetadataOptions& options,
                     const CodegenConfig& config) {
    const std::string semanticConcept = reader.GetSemanticConcept();
    auto found = config.find(semanticConcept);
    // Null when the concept is not configured. The pointer refers into the config, which is not
    // changed while it is in use.
    const EnumConfig* entry = found == config.end() ? nullptr : &found->second;
    const std::string enumName =
        entry && !entry->name.empty() ? entry->name : DefaultEnumName(semanticConcept);
    const std::string fileName = AddExtension(enumName, "tarnix");
    // The name may come from the config file or the metadata. One such as "a/b" would lead out of
    // the output directory's own level, so it is refused before a path is built from it.
    if (!IsSafeFileName(fileName)) {
        PrintLine("Error: Invalid enum name: " + enumName);
        return false;
    }
    const std::string path = JoinPath(options.mOutputDir, fileName);
    PrintLine("Write Tarnix enum: " + path);

    std::string text = GeneratedFileHeader(fileName);
    if (entry && !entry->disabledLintRules.empty()) {
        // The rules come from a set, so they are written in sorted order, whatever their order in
        // the config file.
        for (const std::string& rule : entry->disabledLintRules) {
            text += "// tarnixlint:disable " + rule + "\n";
        }
        text += "\n";
    }
    text += "/// Semantic concept: " + semanticConcept + "\n";
    text += "internal enum " + enumName + ": String, CaseIterable {\n";
    std::string previous;
    while (const DialogMetadataSemanticValue* value = reader.GetNextSemanticValue()) {
        // Drops a value equal to the one just before it, since an enum cannot hold the same case
        // twice. As the comparison starts with empty text, an empty first value is dropped too.
        if (value->value == previous) continue;
        // The case name may be altered to fit an identifier, while the string after it keeps the
        // value itself, escaped only for the literal.
        text += "    case " + EnumCaseName(value->value, options, entry) + " = \"" +
                EscapeStringLiteral(value->value) + "\"\n";
        previous = value->value;
    }
    text += "}\n";

    // Mode "w" empties a file left there by an earlier run.
    std::FILE* stream = std::fopen(path.c_str(), "w");
    if (!stream) {
        PrintLine("Error: Failed to write to file: " + path);
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fclose(stream);
    return true;
}

std::string GeneratedFileHeader(const std::string& fileName) {
    return "//\n// " + fileName +
           "\n//\n// GENERATED CODE. You shouldn't be editing this file.\n//\n\n";
}

std::string DefaultEnumName(const std::string& semanticConcept) {
    std::string name = semanticConcept;
    if (!name.empty()) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF. "city" becomes "CitySemantic"; an empty concept gives just "Semantic".
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name + "Semantic";
}

std::string EnumCaseName(const std::string& value, const MetadataOptions& options,
                         const EnumConfig* entry) {
    std::string name;
    if (entry) name = LookupCaseName(*entry, value);
    // A configured name that is empty counts as not configured. Either way the name goes through
    // the replacements below, so configured names are adapted as well.
    if (name.empty()) name = value;
    for (char& c : name) {
        if (c == '-' || c == '\'' || c == '.' || c == ' ') c = '_';
    }
    // An identifier cannot start with a digit: "3-way" is "3_way" after the loop and "_3_way"
    // here. With the style "upper" the result is then "_3_WAY".
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
    if (options.mTarnixCaseStyle == "upper") return StringToUpper(name);
    if (options.mTarnixCaseStyle == "lower") return StringToLower(name);
    return name;
}

std::string EscapeStringLiteral(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // Each character is looked at once, so a backslash added for a quote is not escaped again: a"b
    // becomes a\"b.
    for (char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}
