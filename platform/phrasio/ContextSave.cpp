// Context::Save and Context::UpgradeAndSave: writing a loaded CAT in either storage form.
#include "phrasio/BinaryStream.h"
#include "phrasio/CatBinary.h"
#include "phrasio/CatXmlWriter.h"
#include "phrasio/Context.h"
#include "phrasio/FileExtensions.h"
#include "phrasio/Files.h"
#include "phrasio/FormatVersion.h"
#include "phrasio/Paths.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

// Writes one file of a CAT, refusing what its reader would not load (larger than 32 MiB).
bool WriteOrExplain(const std::string& path, const std::string& data, bool binary,
                    std::string& error) {
    const uint64_t bound = binary ? kMaxBinaryFileSize : XmlDocument::kMaxFileSize;
    if (data.size() > bound) {
        error = path + ": the converted file would take " + std::to_string(data.size()) +
                " bytes, more than the 32 MiB the engine loads";
        return false;
    }
    if (WriteFileFromString(path, data)) return true;
    error = path + ": cannot write the file";
    return false;
}

}  // namespace

bool Context::Save(const std::string& outputPath, const std::string& locale, FileFormat format,
                   bool optimize) {
    (void)optimize;
    if (!file_) {
        error_ = "no file loaded";
        return false;
    }
    if (format != FileFormat::Xml && format != FileFormat::Binary) {
        error_ = "CAT files are stored only as XML or binary";
        return false;
    }
    const bool binary = format == FileFormat::Binary;
    // Written under another name, the CAT takes the id that name gives, so that it loads there.
    File saved = *file_;
    if (file_->GetKind() == FileKind::VisualCat) {
        std::string id = RemoveExtension(BaseName(outputPath));
        if (IsValidTemplateId(id)) saved.SetCatId(id);
        if (!WriteOrExplain(outputPath,
                            binary ? WriteVisualCatBinary(saved) : VisualCatToXml(saved), binary,
                            error_)) {
            return false;
        }
        error_.clear();
        return true;
    }
    const std::string fileLocale = locale.empty() ? file_->GetLocale() : locale;
    if (!IsValidLocale(fileLocale)) {
        error_ = "invalid locale \"" + fileLocale + "\"";
        return false;
    }
    if (!DirExists(outputPath) && !CreateDir(outputPath, 0755)) {
        error_ = outputPath + ": cannot create the CAT directory";
        return false;
    }
    const std::string paramsPath =
        JoinPath(outputPath, binary ? kParamsFileBinary : kParamsFileXml);
    const std::string localePath = JoinPath(outputPath, ChangeCATExtension(fileLocale, format));
    if (std::string id = CatPathToId(outputPath); !id.empty()) saved.SetCatId(id);
    saved.SetLocale(fileLocale);
    // Both texts are made before either is written, so that a CAT too large for the bound leaves
    // both of its files as they were.
    const std::string params = binary ? WriteCatParamsBinary(saved) : CatParamsToXml(saved);
    const std::string localeText = binary ? WriteCatLocaleBinary(saved) : CatLocaleToXml(saved);
    const uint64_t bound = binary ? kMaxBinaryFileSize : XmlDocument::kMaxFileSize;
    if (params.size() > bound || localeText.size() > bound) {
        return WriteOrExplain(params.size() > bound ? paramsPath : localePath,
                              params.size() > bound ? params : localeText, binary, error_);
    }
    if (!WriteOrExplain(paramsPath, params, binary, error_) ||
        !WriteOrExplain(localePath, localeText, binary, error_)) {
        return false;
    }
    error_.clear();
    return true;
}

bool Context::UpgradeAndSave(const std::string& localePath, const std::string& version) {
    if (!file_ || file_->GetKind() != FileKind::DialogCat) {
        error_ = "no dialog CAT loaded";
        return false;
    }
    const int target = FormatVersionIndex(version);
    const int current = FormatVersionIndex(file_->GetFormatVersion());
    if (target < 0) {
        error_ = "unknown format version \"" + version + "\"";
        return false;
    }
    if (current < 0) {
        // Written by a newer engine, perhaps: rewriting it could lose what it holds.
        error_ = "the file has the unknown format version \"" + file_->GetFormatVersion() + "\"";
        return false;
    }
    if (current > target) {
        error_ = "the file is at version " + file_->GetFormatVersion() + ", newer than " + version;
        return false;
    }
    // Every known version reads into the same model; upgrading writes the new version number.
    File upgraded = *file_;
    upgraded.SetFormatVersion(version);
    const bool binary = HasCATExtension(localePath, FileFormat::Binary);
    if (!WriteOrExplain(localePath,
                        binary ? WriteCatLocaleBinary(upgraded) : CatLocaleToXml(upgraded), binary,
                        error_)) {
        return false;
    }
    file_->SetFormatVersion(version);
    error_.clear();
    return true;
}

}  // namespace vesk::phrasio
