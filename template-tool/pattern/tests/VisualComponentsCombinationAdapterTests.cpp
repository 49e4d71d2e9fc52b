/*
 * Checks how the adapter turns a component list and an optional combination into a tree laid out
 * in rows, one row per leaf. The helpers build components and tree entries, and Row writes a row
 * as short text for comparison. In "2@1 A@2" an operator with enum value 2 stands at level 1 and
 * component A at level 2. An operator shows up on the row of the first leaf below it and is not
 * repeated on later rows.
 */
#include <gtest/gtest.h>

#include "pattern/VisualComponentsCombinationAdapter.h"

using vesk::phrasio::PatternSchemaComponent;
using Combination = vesk::phrasio::VisualComponentsCombination;
using Entry = Combination::Entry;
using Adapter = VisualComponentsCombinationAdapter;

namespace {

// Makes one new component per name in the given order; a repeated name gives two separate objects.
std::vector<std::shared_ptr<PatternSchemaComponent>> Components(std::vector<std::string> names) {
    std::vector<std::shared_ptr<PatternSchemaComponent>> out;
    for (auto& name : names) {
        out.push_back(std::make_shared<PatternSchemaComponent>());
        out.back()->SetName(name);
    }
    return out;
}

// Builds an operator entry. The children may be empty, which the tree test uses for an operator
// without leaves.
std::shared_ptr<Entry> Node(Entry::Type type, std::vector<std::shared_ptr<Entry>> children) {
    auto e = std::make_shared<Entry>();
    e->SetType(type);
    for (auto& c : children) e->AddChild(c);
    return e;
}

// The name need not belong to an existing component; "Ghost" and "Z" below depend on that.
std::shared_ptr<Entry> Leaf(const std::string& name) {
    auto e = std::make_shared<Entry>();
    e->SetType(Entry::Type::Component);
    e->SetComponentName(name);
    return e;
}

// "<type or name>@<level>" for every entry of a row.
std::string Row(const Adapter& a, uint64_t row) {
    std::string out;
    for (const auto& [entry, level] : a.GetRowEntries(row)) {
        if (!out.empty()) out += " ";
        out += entry->GetType() == Entry::Type::Component
                   ? entry->GetComponentName()
                   : std::to_string(static_cast<int>(entry->GetType()));
        out += "@" + std::to_string(level);
    }
    return out;
}

TEST(VisualComponentsCombinationAdapter, EmptyGroupHasNoRows) {
    Adapter a(nullptr, {});
    EXPECT_EQ(a.leafCount, 0u);
    EXPECT_EQ(a.GetDepth(), 0u);
    // Row 0 lies past the end here, as there are no leaves, and must give no entries.
    EXPECT_EQ(Row(a, 0), "");
}

TEST(VisualComponentsCombinationAdapter, TypesOfCombinationNormaliseToOneTree) {
    auto components = Components({"A", "B", "C"});
    // Without a combination the components become top-level leaves with no operator above them, so
    // the depth is 1.
    Adapter flat(nullptr, components);
    EXPECT_EQ(flat.GetDepth(), 1u);
    EXPECT_EQ(Row(flat, 0) + "|" + Row(flat, 1) + "|" + Row(flat, 2), "A@1|B@1|C@1");

    auto oneOf = std::make_shared<Combination>();
    oneOf->SetType(Combination::CombinationType::OneOf);
    Adapter orTree(oneOf, components);
    EXPECT_EQ(orTree.GetDepth(), 2u);
    EXPECT_EQ(orTree.leafCount, 3u);
    // OneOf puts a single Or entry (value 2) above the components. That adds a level, and only row
    // 0 shows it, because A is its first leaf.
    EXPECT_EQ(Row(orTree, 0) + "|" + Row(orTree, 1) + "|" + Row(orTree, 2), "2@1 A@2|B@2|C@2");

    auto anyOf = std::make_shared<Combination>();
    anyOf->SetType(Combination::CombinationType::AnyOf);
    Adapter andOr(anyOf, components);
    EXPECT_EQ(Row(andOr, 0), "3@1 A@2");
    // The adapter exposes the normalised form, so the type reads Tree although AnyOf went in.
    EXPECT_EQ(andOr.combination->GetType(), Combination::CombinationType::Tree);

    auto invalid = std::make_shared<Combination>();
    // The value 9 stands for an unknown type. The combination's own entry "Z" is then ignored and
    // the components are used flat, which gives three leaves instead of one.
    invalid->SetType(static_cast<Combination::CombinationType>(9));
    invalid->AddEntry(Leaf("Z"));
    Adapter fallback(invalid, components);
    EXPECT_EQ(fallback.leafCount, 3u);
    EXPECT_EQ(Row(fallback, 0), "A@1");
}

TEST(VisualComponentsCombinationAdapter, TreeRowsDepthAndLookup) {
    auto tree = std::make_shared<Combination>();
    tree->SetType(Combination::CombinationType::Tree);
    // The tree is And(A, Or(B, C)), an AndOr without children, then Ghost. Its leaves A, B, C and
    // Ghost make four rows, and the path And, Or, B makes the depth 3.
    tree->AddEntry(
        Node(Entry::Type::And, {Leaf("A"), Node(Entry::Type::Or, {Leaf("B"), Leaf("C")})}));
    tree->AddEntry(Node(Entry::Type::AndOr, {}));
    tree->AddEntry(Leaf("Ghost"));
    // The second "A" checks that a lookup by name returns the first match.
    auto components = Components({"A", "B", "C", "A"});
    Adapter a(tree, components);
    EXPECT_EQ(a.combination, tree);  // adopted, not copied
    EXPECT_EQ(a.leafCount, 4u);
    EXPECT_EQ(a.GetDepth(), 3u);
    EXPECT_EQ(Row(a, 0), "1@1 A@2");
    EXPECT_EQ(Row(a, 1), "2@2 B@3");
    EXPECT_EQ(Row(a, 2), "C@3");
    // The empty operator stands on the row of the next leaf.
    EXPECT_EQ(Row(a, 3), "3@1 Ghost@1");
    EXPECT_EQ(a.FindComponent("A"), components[0]);
    // An entry naming no known component still takes a row, but looking it up gives null.
    EXPECT_EQ(a.FindComponent("Ghost"), nullptr);
    EXPECT_EQ(Adapter::CountLeaves(nullptr), 0u);
}

}  // namespace
