// Journals of the stand-ins: files below the device root to which each call that has no real
// effect on this machine (a prompt, a URL opened, a kernel request Linux lacks) adds one line.
#pragma once

#include <string>
#include <string_view>

// Appends the line and a newline to the journal at the platform path (created 0600, missing
// directories made; a link is not followed). Safe from any thread; true when written in full.
bool FKJournalAppendLine(std::string_view platformPath, const std::string& line);
