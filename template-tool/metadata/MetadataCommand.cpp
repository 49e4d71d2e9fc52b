/*
 * Entry point of the "metadata" command. MetadataCommand checks the sub-command word, gathers the
 * options into one MetadataOptions and hands them to the chosen operation. Reading and copying are
 * done here, both by loading a DialogMetadataReader and passing it to PrintSemanticValues, with
 * stdout or a VOC file as the target. Writing from VOC files and generating code are done by
 * functions from other headers.
 */
#include <cstdio>
#include <set>
#include <string>

#include "metadata/GenerateEnumCode.h"
#include "metadata/MetadataOptions.h"
#include "metadata/PrintLine.h"
#include "metadata/PrintSemanticValues.h"
#include "metadata/WriteMetadataFromVoc.h"
#include "phrasio/Files.h"
#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/metadata/DialogMetadataReader.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"

using namespace vesk::phrasio;

namespace {

// Needs at least three arguments, which MetadataCommand checks before the call. Nothing is
// validated here; each sub-command checks the options it uses.
MetadataOptions ReadMetadataOptions(const ArgumentVector& args) {
    MetadataOptions options;
    options.mSubCommand = StringToLower(args[2]);
    std::string templateDir = GetOption(args, "--templateDir");
    // Empty text is not expanded, so that a missing option stays empty and the later checks for it
    // work.
    options.mTemplateDir = templateDir.empty() ? std::string() : ExpandPath(templateDir);
    options.mSourceDir = GetOption(args, "--sourceDir");
    options.mAssistantDir = GetOption(args, "--assistantDir");
    options.mCategory = GetOption(args, "--category");
    options.mFilename = GetOption(args, "--filename");
    options.mOutputDir = GetOption(args, "--outputDir");
    options.mLocales = GetMultipleOptions(args, "--locale");
    options.mVerbose = OptionExists(args, "--verbose");
    options.mIgnoreIncludes = OptionExists(args, "--ignoreIncludes");
    options.mAllLocales = OptionExists(args, "--allLocales");
    // Presence is recorded apart from the value, so that an option given with an empty value can
    // be told from one left out.
    options.mAssistantDirGiven = OptionExists(args, "--assistantDir");
    options.mSourceDirGiven = OptionExists(args, "--sourceDir");
    options.mCodegenConfigPath = GetOption(args, "--config");
    options.mTarnixCaseStyle = GetOption(args, "--tarnixCaseStyle");
    return options;
}

bool ReadMetadata(const MetadataOptions& options) {
    std::string file = options.mFilename;
    // A file given with --filename wins. Otherwise the path is made from the template directory,
    // the category and the first locale; further locales are not used here.
    if (file.empty()) {
        std::string locale = options.mLocales.empty() ? std::string() : options.mLocales.front();
        file = JoinPath(options.mTemplateDir, GetDialogMetadataFilename(options.mCategory, locale));
    }
    if (file.empty()) {
        PrintLine("No metdata file specified. Try --filename.");
        return false;
    }
    if (!FileExists(file)) {
        PrintLine("The metadata file does not exist: " + file);
        return false;
    }
    DialogMetadataReader reader;
    if (!reader.Load(options.mCategory, file)) {
        PrintLine("Failed to read file: " + file);
        return false;
    }
    // The heading starts with ";", which the VOC parser reads as a comment, so the printed text
    // can be used as a VOC file.
    std::printf("; %s (allowUnbounded = %s)\n", BaseName(file).c_str(),
                StringFromBool(reader.GetAllowUnbounded()).c_str());
    PrintSemanticValues(reader, stdout);
    std::fflush(stdout);
    return true;
}

// Exports one metadata file as a VOC file below the output directory; true when written.
bool CopyMetadataFile(const MetadataOptions& options, const std::string& category,
                      const std::string& path) {
    DialogMetadataReader reader;
    if (!reader.Load(category, path)) {
        PrintLine("Failed to read file: " + path);
        return false;
    }
    // The locale is the file name up to its first dot. For category "city", a name starting with
    // "en_US." is written to city/en/us/city.voc below the output directory, and one starting with
    // "en." to city/en/city.voc.
    std::vector<std::string> pieces = StringSplit(BaseName(path), ".");
    std::string locale = pieces.empty() ? std::string() : pieces.front();
    std::string outputDir =
        JoinPath(JoinPath(options.mOutputDir, category), GetLocaleLanguage(locale));
    std::string country = GetLocaleCountry(locale);
    if (!country.empty()) outputDir = JoinPath(outputDir, StringToLower(country));
    // The result is not looked at here: if the directory is missing afterwards, opening the file
    // below fails and is reported.
    CreateDir(outputDir, 0770);

    std::string vocPath = JoinPath(outputDir, category + ".voc");
    std::FILE* stream = std::fopen(vocPath.c_str(), "w");
    if (!stream) {
        PrintLine("Failed to write to file: " + vocPath);
        return false;
    }
    PrintSemanticValues(reader, stream);
    // Buffered text may reach the disk only on closing, so a full disk can show up here first;
    // success is not reported before that.
    bool closed = std::fclose(stream) == 0;
    if (!closed) {
        PrintLine("Failed to write to file: " + vocPath);
        return false;
    }
    PrintLine("Wrote " + vocPath);
    return true;
}

// Goes through the categories found in the "metadata" directory and exports every file of each
// one's own directory. Only a missing option gives false; a category or file that fails is
// reported and passed over.
bool CopyMetadata(const MetadataOptions& options) {
    if (options.mTemplateDir.empty()) {
        PrintLine("No template directory specified. Try --templateDir.");
        return false;
    }
    if (options.mOutputDir.empty()) {
        PrintLine("No output directory specified. Try --outputDir.");
        return false;
    }
    bool wroteAny = false;
    for (const std::string& entry : ListDir(JoinPath(options.mTemplateDir, "metadata"))) {
        if (!StringContains(entry, ".dtag")) continue;
        std::string category = BaseName(RemoveExtension(entry));
        if (!options.mCategory.empty() && options.mCategory != category) continue;
        // "en" serves only to obtain a path whose directory is the category's. The English file
        // need not exist, and files of all locales in that directory are copied.
        std::string categoryDir =
            DirName(JoinPath(options.mTemplateDir, GetDialogMetadataFilename(category, "en")));
        if (!PathExists(categoryDir)) {
            PrintLine("ERROR: no such category: " + category);
            continue;
        }
        for (const std::string& name : ListDir(categoryDir)) {
            if (CopyMetadataFile(options, category, JoinPath(categoryDir, name))) wroteAny = true;
        }
    }
    if (!wroteAny) PrintLine("No dialog metadata found to copy.");
    return true;
}

// A set keeps the words sorted, which is also their order in the message that lists them.
const std::set<std::string> kSubCommands = {"codegen", "copy", "grammarfeatures", "read", "write"};

}  // namespace

bool MetadataCommand(const ArgumentVector& args, const CommandContext& context) {
    // The count is checked first because args[2] is read further down.
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    // Debug output is switched on before the options are read, so that messages from the
    // sub-commands, such as the option values logged by GenerateEnumCode, are shown.
    if (OptionExists(args, "--debug")) {
        Log::SetLogDebugMessages(true);
        Log::SetOutputToStdout(true);
        Log::Debug("Activate debug mode");
    }
    const std::string word = StringToLower(args[2]);
    if (!kSubCommands.contains(word)) {
        PrintLine(
            "Please specify one of the following metadata sub-commands: " +
            StringJoin(std::vector<std::string>(kSubCommands.begin(), kSubCommands.end()), ", "));
        return false;
    }
    MetadataOptions options = ReadMetadataOptions(args);
    if (word == "read") return ReadMetadata(options);
    if (word == "copy") return CopyMetadata(options);
    if (word == "write") return WriteMetadataFromVoc(options);
    if (word == "codegen") return GenerateEnumCode(options);
    return false;  // "grammarfeatures"
}
