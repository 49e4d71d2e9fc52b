/*
 * Brings each kind of combination into one tree of operator nodes and component leaves, so that
 * the page layout needs a single algorithm. The constructor picks or builds the tree and counts
 * its leaves, and the queries then walk it without changing it. Each leaf stands for one table row
 * and each level for one column. Leaves carry only a component name, which FindComponent resolves
 * against the component list.
 */
#include "pattern/VisualComponentsCombinationAdapter.h"

#include <algorithm>

using vesk::phrasio::VisualComponentsCombination;
using CombinationType = VisualComponentsCombination::CombinationType;

VisualComponentsCombinationAdapter::VisualComponentsCombinationAdapter(
    std::shared_ptr<Combination> given, std::vector<ComponentPtr> list)
    : components(std::move(list)) {
    // A missing combination is treated like None and ends in the default case as a flat list.
    const CombinationType type = given ? given->GetType() : CombinationType::None;
    switch (type) {
        // A given tree is kept and shared, not copied. OneOf becomes a single "or" node over the
        // components, and AnyOf a single "and/or" node.
        case CombinationType::Tree:
            combination = std::move(given);
            break;
        case CombinationType::OneOf:
            combination = BuildOrTree();
            break;
        case CombinationType::AnyOf:
            combination = BuildAndOrTree();
            break;
        default:
            combination = BuildFlatList();
            break;
    }
    // Counting has to wait until the tree is chosen. The total is stored once, so later changes to
    // the public combination would not be reflected in it.
    for (const auto& entry : combination->GetEntries()) leafCount += CountLeaves(entry);
}

VisualComponentsCombinationAdapter::EntryPtr VisualComponentsCombinationAdapter::MakeLeaf(
    const ComponentPtr& component) const {
    auto leaf = std::make_shared<Entry>();
    leaf->SetType(Entry::Type::Component);
    leaf->SetComponentName(component ? component->GetName() : std::string());
    return leaf;
}

// Puts the leaves at the top level without an operator above them, which gives depth 1, or 0 when
// there are no components.
std::shared_ptr<VisualComponentsCombination> VisualComponentsCombinationAdapter::BuildFlatList()
    const {
    auto out = std::make_shared<Combination>();
    out->SetType(CombinationType::Tree);
    for (const auto& component : components) out->AddEntry(MakeLeaf(component));
    return out;
}

std::shared_ptr<VisualComponentsCombination> VisualComponentsCombinationAdapter::BuildTree(
    Entry::Type type) const {
    auto out = std::make_shared<Combination>();
    out->SetType(CombinationType::Tree);
    auto node = std::make_shared<Entry>();
    node->SetType(type);
    for (const auto& component : components) node->AddChild(MakeLeaf(component));
    out->AddEntry(std::move(node));
    return out;
}

std::shared_ptr<VisualComponentsCombination> VisualComponentsCombinationAdapter::BuildOrTree()
    const {
    return BuildTree(Entry::Type::Or);
}

std::shared_ptr<VisualComponentsCombination> VisualComponentsCombinationAdapter::BuildAndOrTree()
    const {
    return BuildTree(Entry::Type::AndOr);
}

uint64_t VisualComponentsCombinationAdapter::CountLeaves(const EntryPtr& entry) {
    if (!entry) return 0;
    uint64_t count = entry->GetType() == Entry::Type::Component ? 1 : 0;
    for (const auto& child : entry->GetChildren()) count += CountLeaves(child);
    return count;
}

// Counts the entry itself, so a leaf has depth 1 and an "or" over two leaves has depth 2. A null
// entry also counts as 1.
unsigned VisualComponentsCombinationAdapter::GetEntryDepth(const EntryPtr& entry) {
    unsigned deepest = 0;
    if (entry) {
        for (const auto& child : entry->GetChildren()) {
            deepest = std::max(deepest, GetEntryDepth(child));
        }
    }
    return 1 + deepest;
}

unsigned VisualComponentsCombinationAdapter::GetDepth() const {
    unsigned depth = 0;
    for (const auto& entry : combination->GetEntries()) {
        depth = std::max(depth, GetEntryDepth(entry));
    }
    return depth;
}

// Returns true when the walk ends.
bool VisualComponentsCombinationAdapter::CollectRowEntries(const EntryPtr& entry, unsigned level,
                                                           uint64_t row, uint64_t& passed,
                                                           std::vector<RowEntry>& out) const {
    if (!entry) return false;
    // The count of leaves already passed equals the row on which this entry starts. For "or" over
    // A and B, row 0 yields the operator at level 1 and A at level 2; row 1 yields only B, because
    // the operator started earlier.
    if (passed == row) out.push_back({entry, level});
    if (entry->GetType() == Entry::Type::Component) {
        // Once the leaf of the wanted row is passed, nothing further can start on that row, so
        // true stops the walk through all levels.
        ++passed;
        return row < passed;
    }
    for (const auto& child : entry->GetChildren()) {
        if (CollectRowEntries(child, level + 1, row, passed, out)) return true;
    }
    return false;
}

std::vector<VisualComponentsCombinationAdapter::RowEntry>
VisualComponentsCombinationAdapter::GetRowEntries(uint64_t row) const {
    std::vector<RowEntry> out;
    uint64_t passed = 0;
    for (const auto& entry : combination->GetEntries()) {
        if (CollectRowEntries(entry, 1, row, passed, out)) break;
    }
    return out;
}

VisualComponentsCombinationAdapter::ComponentPtr VisualComponentsCombinationAdapter::FindComponent(
    const std::string& name) const {
    // The first component with the name wins, and null entries are skipped.
    for (const auto& component : components) {
        if (component && component->GetName() == name) return component;
    }
    return nullptr;
}
