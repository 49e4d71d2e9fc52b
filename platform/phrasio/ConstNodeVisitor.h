#pragma once

namespace vesk::phrasio {

class Dialog;
class File;
class Group;
class Node;

// Walks a dialog CAT's tree without changing it. File::Accept visits the root group, the
// fallback group and the phrases group, in that order.
class ConstNodeVisitor {
  public:
    virtual ~ConstNodeVisitor() = default;
    virtual void VisitDialog(const File& file, const Dialog& dialog) {
        (void)file;
        (void)dialog;
    }
    // Visits every node of the group in order.
    virtual void VisitGroup(const File& file, const Group& group);
    // Nodes of other kinds (none yet); does nothing.
    virtual void VisitNode(const File& file, const Node& node) {
        (void)file;
        (void)node;
    }
};

}  // namespace vesk::phrasio
