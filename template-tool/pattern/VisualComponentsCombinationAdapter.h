#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchemaComponent.h"
#include "phrasio/pattern/VisualComponentsCombination.h"

// Brings a group's visual combination into one tree form (of type "tree") and answers what the
// documentation page lays out: rows (leaves), columns (depth), the tree entries that start on a
// row, and the component a leaf names.
class VisualComponentsCombinationAdapter {
  public:
    using Combination = vesk::phrasio::VisualComponentsCombination;
    using Entry = Combination::Entry;
    using EntryPtr = std::shared_ptr<Entry>;
    using ComponentPtr = std::shared_ptr<vesk::phrasio::PatternSchemaComponent>;

    // An entry and its level in the tree: 1 for a top-level entry.
    struct RowEntry {
        EntryPtr entry;
        unsigned level = 0;
    };

    VisualComponentsCombinationAdapter(std::shared_ptr<Combination> combination,
                                       std::vector<ComponentPtr> components);

    static uint64_t CountLeaves(const EntryPtr& entry);
    unsigned GetDepth() const;
    static unsigned GetEntryDepth(const EntryPtr& entry);
    std::vector<RowEntry> GetRowEntries(uint64_t row) const;
    ComponentPtr FindComponent(const std::string& name) const;

    std::vector<ComponentPtr> components;
    std::shared_ptr<Combination> combination;
    uint64_t leafCount = 0;

  private:
    std::shared_ptr<Combination> BuildFlatList() const;
    std::shared_ptr<Combination> BuildOrTree() const;
    std::shared_ptr<Combination> BuildAndOrTree() const;
    std::shared_ptr<Combination> BuildTree(Entry::Type type) const;
    EntryPtr MakeLeaf(const ComponentPtr& component) const;
    bool CollectRowEntries(const EntryPtr& entry, unsigned level, uint64_t row, uint64_t& passed,
                           std::vector<RowEntry>& out) const;
};
