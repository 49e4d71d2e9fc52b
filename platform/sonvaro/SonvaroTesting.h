// Testing face of the media player stand-in.
#pragma once

#include <string>

// Writes "/etc/sonvaro/library.json" below the current device root.
void SNTestingWriteLibrary(const std::string& json);
