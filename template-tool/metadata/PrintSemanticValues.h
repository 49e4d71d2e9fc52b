#pragma once

#include <cstdio>

#include "phrasio/metadata/DialogMetadataReader.h"

// Writes every semantic value the reader still yields to `stream`, in VOC syntax.
void PrintSemanticValues(vesk::phrasio::DialogMetadataReader& reader, std::FILE* stream);
