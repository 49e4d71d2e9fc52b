#pragma once

// The usage text of "pattern", with the "<EXECUTABLE>" and "<COMMAND>" marks of PrintUsage.
const char* PatternCommandUsage();
