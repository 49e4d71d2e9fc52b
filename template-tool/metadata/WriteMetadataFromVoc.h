#pragma once

#include "metadata/MetadataOptions.h"

// The "write" sub-command: builds the dialog metadata files of every category and locale from
// VOC sources. May append the configuration's locales to `mLocales`.
bool WriteMetadataFromVoc(MetadataOptions& options);
