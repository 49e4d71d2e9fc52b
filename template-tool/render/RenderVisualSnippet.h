#pragma once

#include <string>

// Sends one visual snippet (JSON text) to the render service and stores the PNG image it
// answers in `imageFile`. Success and failure are reported by output lines; a failed reply is
// removed again. The sign-in token travels to the HTTP client only through a pipe, never on a
// command line, and is never printed or logged.
void RenderVisualSnippet(const std::string& snippetData, const std::string& imageFile,
                         const std::string& deviceClass, const std::string& deviceTrain,
                         const std::string& context, const std::string& screenSize,
                         const std::string& orientation, bool darkMode);
