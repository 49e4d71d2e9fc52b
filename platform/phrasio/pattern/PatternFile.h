#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/Context.h"
#include "phrasio/FileFormat.h"
#include "phrasio/LineNumberBase.h"
#include "phrasio/pattern/PatternSchema.h"

namespace vesk::phrasio {

// How a pattern's settings are taken when it is loaded. Only the default exists today.
enum class PatternSettingsOptions : int {
    Default = 0,
};

// A reference from a pattern group to dialogs or visual sections: "<CAT id>#<id>", where a
// trailing "*" makes the id a prefix ("P_Dialog#Header*" names every dialog of the CAT P_Dialog
// whose id begins with "Header").
struct PatternReference : public LineNumberBase {
    std::string text;

    // The CAT id before the last "#" (the whole text without a "#" names a whole CAT).
    std::string GetCatId() const;
    // The id after the last "#", without its "*"; empty when the text names a whole CAT.
    std::string GetLocalId() const;
    bool IsPrefix() const;
    // True when the local id of a dialog or section matches the reference.
    bool Matches(const std::string& localId) const;
};

struct PatternFileGroup : public LineNumberBase {
    std::string name;
    std::vector<PatternReference> dialogs;
    std::vector<PatternReference> visuals;
};

// A pattern file ("<root>/pattern/<id>.patternxml"): the schema it follows ("type") and, per
// group, the dialogs and visual sections that realise it.
class PatternFile : public LineNumberBase {
  public:
    // The pattern of that id in the first template directory of the context that has it; none
    // when there is no such file. A file that cannot be parsed is still returned: its load error
    // is reported by Validate.
    static std::shared_ptr<PatternFile> LoadFromId(Context& context, const std::string& patternId,
                                                   PatternSettingsOptions options);
    static std::shared_ptr<PatternFile> LoadFromPath(Context& context, const std::string& path,
                                                     PatternSettingsOptions options);

    // Checks the pattern against its schema and the CATs it names. The findings are added to the
    // context's file (which must be set); true when there is none.
    bool Validate(Context& context) const;

    const std::string& GetPath() const { return GetFullPath(); }
    const std::string& GetId() const { return id_; }
    // The id written in the file (empty when it has none).
    const std::string& GetDeclaredId() const { return declaredId_; }
    const std::string& GetType() const { return type_; }
    const std::vector<PatternFileGroup>& GetGroups() const { return groups_; }
    // The reason the file could not be read; empty when it was read.
    const std::string& GetLoadError() const { return loadError_; }
    uint32_t GetLoadErrorLine() const { return loadErrorLine_; }

    // The dialog CAT ids and visual CAT ids the groups refer to, each once, in order.
    std::vector<std::string> GetDialogCatIds() const;
    std::vector<std::string> GetVisualCatIds() const;

    // Reads the XML text (for tests and tools that hold the text already).
    static std::shared_ptr<PatternFile> LoadFromString(const std::string& text,
                                                       const std::string& path,
                                                       const std::string& patternId);

  private:
    std::string id_;
    std::string declaredId_;
    std::string type_;
    std::vector<PatternFileGroup> groups_;
    std::string loadError_;
    uint32_t loadErrorLine_ = 0;
    // Problems of form found while reading (errors) and elements that mean nothing (warnings).
    std::vector<std::pair<std::string, uint32_t>> formErrors_;
    std::vector<std::pair<std::string, uint32_t>> unknownElements_;
};

// True when the path ends in the pattern extension of the form: ".patternxml" (Xml),
// ".patternbin" (Binary), either of them (Either).
bool HasPatternExtension(const std::string& path, FileFormat format);
// The pattern id of a pattern file path: its file name less the extension.
std::string PatternPathToId(const std::string& path);
// The pattern file of an id in the first template directory that has one; empty when none.
std::string FindPatternFile(const std::vector<UpdatableDir>& dirs, const std::string& patternId);

}  // namespace vesk::phrasio
