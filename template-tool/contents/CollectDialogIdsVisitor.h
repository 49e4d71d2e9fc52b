/*
 * Turns a const walk over a file into a sorted set of ids without duplicates: build the visitor on
 * a file, have that file accept it, then read the set.
 */
#pragma once

#include <set>
#include <string>

#include "phrasio/ConstNodeVisitor.h"
#include "phrasio/File.h"

// Collects the local dialog ids of a file while it is walked.
class CollectDialogIdsVisitor : public vesk::phrasio::ConstNodeVisitor {
  public:
    explicit CollectDialogIdsVisitor(const vesk::phrasio::File& file) : file_(file) {}
    ~CollectDialogIdsVisitor() override = default;

    void VisitDialog(const vesk::phrasio::File& file, const vesk::phrasio::Dialog& dialog) override;
    void VisitNode(const vesk::phrasio::File& file, const vesk::phrasio::Node& node) override;

    const std::set<std::string>& GetIds() const { return ids_; }

  private:
    // Kept by reference, so the file must outlive the visitor.
    const vesk::phrasio::File& file_;
    std::set<std::string> ids_;
};
