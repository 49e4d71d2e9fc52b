#pragma once

#include <string>
#include <vector>

namespace vesk::phrasio {

using Arguments = std::vector<std::string>;

// True when `word` stands anywhere in the argument vector.
bool OptionExists(const Arguments& args, const std::string& word);

// The element right after the first occurrence of `word`; empty when the word is absent or last.
std::string GetOption(const Arguments& args, const std::string& word);

// The value of every occurrence of `word`, in order (an occurrence at the end has none).
std::vector<std::string> GetMultipleOptions(const Arguments& args, const std::string& word);

// Removes every occurrence of the flag `word`; true when there was one.
bool PopOption(Arguments& args, const std::string& word);

// Removes the first occurrence of `word` together with its value and returns the value
// (empty when absent; a word at the end is removed alone).
std::string PopStringOption(Arguments& args, const std::string& word);

// The program's own name: the last path component of element 0.
std::string GetExecutableName(const Arguments& args);

// Compares dotted numeric versions ("3302.12.1"); missing components count as 0.
// A version that is not made of dot-separated decimal numbers compares as not less or equal.
bool VersionLessThanOrEqual(const std::string& left, const std::string& right);

}  // namespace vesk::phrasio
