#pragma once

#include <functional>
#include <string>

namespace vesk::phrasio {

// Chooses the files of a template directory that an updater manifest lists, by their path
// relative to the directory.
class PHFilter {
  public:
    using Predicate = std::function<bool(const std::string& relativePath)>;

    explicit PHFilter(Predicate predicate) : predicate_(std::move(predicate)) {}

    // The template files an update of CATs delivers: everything below "dialog", "visual",
    // "pattern", "schema" and "metadata" except hidden files.
    static PHFilter catUpdates();

    bool Accepts(const std::string& relativePath) const { return predicate_(relativePath); }

  private:
    Predicate predicate_;
};

}  // namespace vesk::phrasio
