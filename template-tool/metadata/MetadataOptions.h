#pragma once

#include <string>
#include <vector>

// The options of one run of the "metadata" command, filled once by MetadataCommand.
struct MetadataOptions {
    std::string mSubCommand;
    std::string mTemplateDir;
    std::string mSourceDir;
    std::string mAssistantDir;
    std::string mCategory;
    std::string mFilename;
    std::string mOutputDir;
    std::vector<std::string> mLocales;
    bool mVerbose = false;
    bool mIgnoreIncludes = false;
    bool mAllLocales = false;
    bool mAssistantDirGiven = false;
    bool mSourceDirGiven = false;
    std::string mCodegenConfigPath;
    std::string mTarnixCaseStyle;
};
