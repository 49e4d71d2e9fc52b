#pragma once

#include <string>

// Renders the visual snippet of a pattern result to a PNG image through the render service,
// with the render options of the request. Problems are printed as lines.
void RenderPatternVisuals(const std::string& requestText, const std::string& resultText);
