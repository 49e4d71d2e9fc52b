/*
 * Answers questions about a loaded CAT by walking its root, fallback and phrases trees in that
 * order, and keeps the tally of validation warnings. Dialogs, texts and conditions are gathered
 * afresh on each call, so results follow the current tree. Made-up dialog ids come from the same
 * depth-first walk that gathers conditions. Warnings are grouped by their text without quoted
 * names, which caps repeats while the total still counts them.
 */
#include "phrasio/File.h"

#include <functional>

#include "phrasio/ConstNodeVisitor.h"

namespace vesk::phrasio {

namespace {

struct NamedGroup {
    const char* name;
    const Group* group;
};

// Calls `onNode` for every node below `group` with its position ("root.0.2"), depth first.
void WalkPositions(const Group& group, const std::string& position,
                   const std::function<void(const Node&, const std::string&)>& onNode) {
    const auto& nodes = group.GetNodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The index counts groups and dialogs alike, so inserting a node shifts the made-up ids of
        // the siblings after it and of whatever lies below them.
        std::string childPosition = position + "." + std::to_string(i);
        onNode(*nodes[i], childPosition);
        if (nodes[i]->GetKind() == NodeKind::Group) {
            WalkPositions(static_cast<const Group&>(*nodes[i]), childPosition, onNode);
        }
    }
}

// Adds a node's own condition before those of its children, which keeps document order.
void CollectVisualConditions(const VisualNode& node, std::vector<ConditionPtr>& out) {
    if (node.GetCondition()) out.push_back(node.GetCondition());
    for (const auto& child : node.GetChildren()) CollectVisualConditions(*child, out);
}

// Compares content, since comparing the shared pointers would only tell whether both files hold
// the same object. Two nulls are equal; a null and a group are not.
template <typename T>
bool SamePointee(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return a->Equals(*b);
}

}  // namespace

// Starts with an empty root group, so a new file can be walked before loading sets its tree.
File::File(FileKind kind) : kind_(kind), root_(std::make_shared<Group>(GroupMode::All)) {}

// With duplicate names the first declared wins. The pointer leads into parameters_, so adding or
// removing parameters can invalidate it.
const ObjectProperty* File::FindParameter(const std::string& name) const {
    for (const auto& parameter : parameters_) {
        if (parameter.GetName() == name) return &parameter;
    }
    return nullptr;
}

// Returns a copy, and an unknown key gives an empty set without being added to the map.
std::set<std::string> File::GetMetadata(const std::string& key) const {
    auto it = metadata_.find(key);
    return it == metadata_.end() ? std::set<std::string>() : it->second;
}

std::vector<std::shared_ptr<const Dialog>> File::GetDialogs() const {
    std::vector<std::shared_ptr<const Dialog>> dialogs;
    std::function<void(const Group&)> walk = [&](const Group& group) {
        for (const auto& node : group.GetNodes()) {
            if (node->GetKind() == NodeKind::Dialog) {
                dialogs.push_back(std::static_pointer_cast<const Dialog>(node));
            } else {
                // Whatever is not a dialog is cast to a group unchecked, so a further node kind
                // would need its own branch here.
                walk(static_cast<const Group&>(*node));
            }
        }
    };
    if (root_) walk(*root_);
    if (fallback_) walk(*fallback_);
    if (phrases_) walk(*phrases_);
    return dialogs;
}

// The pointers lead into this file's variables and dialogs, so they last only while those stay
// unchanged.
std::vector<const SpeakableString*> File::GetTexts() const {
    std::vector<const SpeakableString*> texts;
    for (const auto& variable : variables_) texts.push_back(&variable.GetValue());
    for (const auto& dialog : GetDialogs()) {
        if (!dialog->GetFull().IsEmpty()) texts.push_back(&dialog->GetFull());
        if (!dialog->GetSupporting().IsEmpty()) texts.push_back(&dialog->GetSupporting());
        for (const auto& variable : dialog->GetVariables()) texts.push_back(&variable.GetValue());
    }
    return texts;
}

std::vector<ConditionPtr> File::GetConditions() const {
    std::vector<ConditionPtr> conditions;
    for (const Group* group :
         {root_.get(), fallback_.get(), static_cast<const Group*>(phrases_.get())}) {
        if (group == nullptr) continue;
        // WalkPositions starts below the group, so the group's own condition has to be added here.
        if (group->GetCondition()) conditions.push_back(group->GetCondition());
        WalkPositions(*group, "", [&](const Node& node, const std::string&) {
            if (node.GetCondition()) conditions.push_back(node.GetCondition());
        });
    }
    if (visualResponse_) CollectVisualConditions(*visualResponse_, conditions);
    return conditions;
}

void File::Accept(ConstNodeVisitor& visitor) const {
    if (root_) root_->Accept(visitor, *this);
    if (fallback_) fallback_->Accept(visitor, *this);
    if (phrases_) phrases_->Accept(visitor, *this);
}

std::string File::GetOrCreateId(const Node& node, IdScope scope, IgnoreDefinedId ignore) const {
    if (node.GetKind() != NodeKind::Dialog) return {};
    std::string found;
    const NamedGroup groups[] = {
        {"root", root_.get()}, {"fallback", fallback_.get()}, {"phrases", phrases_.get()}};
    for (const auto& [name, group] : groups) {
        if (group == nullptr || !found.empty()) continue;
        WalkPositions(*group, name, [&](const Node& candidate, const std::string& position) {
            // Compares addresses, so an equal copy of a dialog is not found. The walk can't stop
            // early; the check for an empty result keeps the first match.
            if (found.empty() && &candidate == &node) found = position;
        });
    }
    // Comes before the author's id is looked at, so a dialog from another file gets an empty
    // result even when it has an id.
    if (found.empty()) return {};
    const auto& dialog = static_cast<const Dialog&>(node);
    std::string local =
        (ignore == IgnoreDefinedId::No && !dialog.GetId().empty()) ? dialog.GetId() : found;
    return scope == IdScope::Qualified ? catId_ + "#" + local : local;
}

namespace {

// The kind of a finding: its text without what stands between double quotes.
std::string FindingKind(const std::string& text) {
    std::string kind;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            kind += c;
        } else if (!quoted) {
            kind += c;
        }
    }
    return kind;
}

}  // namespace

void File::AddValidationWarning(ValidationEntry entry) {
    ++warningCount_;
    std::string kind = FindingKind(entry.GetText());
    size_t& count = warningsPerKind_[kind];
    if (++count <= kMaxWarningsPerKind) {
        warnings_.push_back(std::move(entry));
        return;
    }
    // True once per kind, at warning 101. The entry starts at 0 and the loop below raises it to 1;
    // warning 102 skips this block and makes it 2.
    if (count == kMaxWarningsPerKind + 1) {
        // The example is the first kept warning of the kind.
        std::string example = entry.GetText();
        for (const auto& kept : warnings_) {
            if (FindingKind(kept.GetText()) == kind) {
                example = kept.GetText();
                break;
            }
        }
        omittedWarnings_.push_back({std::move(example), 0});
    }
    for (auto& omitted : omittedWarnings_) {
        // The example has the same kind as the warnings it stands for, so its text is enough to
        // find the entry again.
        if (FindingKind(omitted.example) == kind) {
            ++omitted.count;
            break;
        }
    }
}

// The snippet check setting and the source locale ids don't take part either. A new content field
// must be added here, or files differing only in it compare equal.
bool File::operator==(const File& other) const {
    return kind_ == other.kind_ && catId_ == other.catId_ && locale_ == other.locale_ &&
           formatVersion_ == other.formatVersion_ && parameters_ == other.parameters_ &&
           metadata_ == other.metadata_ && variables_ == other.variables_ &&
           SamePointee(root_, other.root_) && SamePointee(fallback_, other.fallback_) &&
           SamePointee(phrases_, other.phrases_) &&
           SamePointee(visualResponse_, other.visualResponse_);
}

}  // namespace vesk::phrasio
