#pragma once

#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaUsage.h"

// Writes the documentation page "<schema>.html" of a pattern schema into the working directory.
// Returns the page's path, or empty when no page was written.
std::string WritePatternSchemaHtml(const std::string& schemaName,
                                   const std::string& schemaTemplateRoot);

// Cell builders of the page.
std::string HtmlHeaderCell(unsigned colspan, const std::string& cssClass);
std::string HtmlDataCell(unsigned colspan, unsigned rowspan, const std::string& cssClass);
std::string HtmlComment(const std::string& text);
std::string HtmlSpan(const std::string& text, const std::string& cssClass);
std::string HtmlIconImage(const std::string& base64Data, const std::string& title);
std::string SplitCamelCase(const std::string& text);
std::string HtmlComponentCell(const std::string& name, const std::string& defaultComponent,
                              const std::vector<std::string>& variants,
                              const std::string& defaultVariant, bool allowMultiple);
std::string HtmlUsageCell(const vesk::phrasio::PatternSchemaUsageList& usages);
std::string HtmlExamplesCell(unsigned rowspan, const std::vector<std::string>& examples);
