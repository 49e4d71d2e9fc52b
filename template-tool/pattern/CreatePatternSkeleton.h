#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phrasio/pattern/PatternSchema.h"

// A group name and its first dialog or first visual component.
using SkeletonComponent =
    std::pair<std::string, std::shared_ptr<vesk::phrasio::PatternSchemaComponent>>;

// The form of one child element in the visual CAT skeleton.
enum class SkeletonElementKind : int {
    Action = 0,
    Columns = 2,
    Player = 3,
    Lines = 5,
    Rows = 6,
    Title = 7,
    Flag = 8,
    Text = 9,
    Thumbnails = 10,
};

// Writes the parameters CAT, the English locale CAT, the visual CAT and the pattern file of a
// new pattern from the schema, below the template root. Existing files are kept (and nothing is
// written) unless `overwrite` is set. True when all four files were written.
bool CreatePatternSkeleton(const std::string& schemaName, const std::string& templateRoot,
                           const std::string& patternId, const std::string& schemaTemplateRoot,
                           bool overwrite = false);

bool HasDefaultUsage(const vesk::phrasio::PatternSchemaUsageList& usages);

bool WriteVisualCatSkeleton(const std::string& templateRoot, const std::string& visualCatId,
                            const vesk::phrasio::PatternSchema& schema,
                            const std::vector<SkeletonComponent>& visualList);

std::string WriteVisualSections(const std::string& group, const std::string& level,
                                const vesk::phrasio::PatternSchemaOverrideList& overrides);

std::string VisualElementSkeleton(SkeletonElementKind kind, const std::string& name,
                                  const std::string& indentation);

// The element name of a visual component in the visual CAT ("SimpleItemVisual" gives
// "simple-item-visual").
std::string VisualElementName(const vesk::phrasio::PatternSchemaComponent& component);

bool WriteSkeletonFile(const std::string& path, const std::string& text, const std::string& label);
