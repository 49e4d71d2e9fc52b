// A file that a diagnostic extension attaches to a problem report.
#pragma once

#include <memory>
#include <string>

class PHAttachmentItem {
  public:
    // An item for the file at `path`; none for an empty path.
    static std::shared_ptr<PHAttachmentItem> attachmentWithPath(const std::string& path);
    const std::string& path() const { return path_; }
    std::string description() const;

    explicit PHAttachmentItem(std::string path) : path_(std::move(path)) {}

  private:
    std::string path_;
};
