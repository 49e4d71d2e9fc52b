// Text helpers of the installation library.
#pragma once

#include <cstddef>
#include <string>

std::string stringWithFileSystemRepresentation(const char* bytes, size_t length);
std::string stringWithFileSystemRepresentation(const char* bytes);
bool containsDotDotPathComponents(const std::string& text);
