#pragma once

#include <string>

#include "metadata/CodegenConfig.h"
#include "metadata/MetadataOptions.h"
#include "phrasio/metadata/DialogMetadataReader.h"

// The "codegen" sub-command: one Tarnix enum source file per category, from its English
// dialog metadata.
bool GenerateEnumCode(MetadataOptions options);

// Writes the enum source file of the reader's concept into `mOutputDir`.
bool WriteEnumSource(vesk::phrasio::DialogMetadataReader& reader, const MetadataOptions& options,
                     const CodegenConfig& config);

// The comment block at the top of a generated file.
std::string GeneratedFileHeader(const std::string& fileName);

// The concept with its first character upper-cased, followed by "Semantic".
std::string DefaultEnumName(const std::string& semanticConcept);

// The case name of a semantic value: the configured name or the value, made an identifier and
// cased after `mTarnixCaseStyle`.
std::string EnumCaseName(const std::string& value, const MetadataOptions& options,
                         const EnumConfig* entry);

// `value` as the inside of a Tarnix string literal: quotes, backslashes and line breaks escaped.
std::string EscapeStringLiteral(const std::string& value);
