#pragma once

#include <string>
#include <vector>

#include "phrasio/Node.h"
#include "phrasio/SpeakableString.h"
#include "phrasio/Variable.h"
#include "phrasio/VisualRef.h"

namespace vesk::phrasio {

// One answer of a CAT: a full text (<content>), an optional supporting text (<caption>), the
// dialog's own variables and the visual CATs it refers to. The id is the author's (may be
// empty; File::GetOrCreateId then makes one).
class Dialog : public Node {
  public:
    Dialog() : Node(NodeKind::Dialog) {}

    const std::string& GetId() const { return id_; }
    void SetId(std::string id) { id_ = std::move(id); }

    const SpeakableString& GetFull() const { return full_; }
    SpeakableString& MutableFull() { return full_; }
    const SpeakableString& GetSupporting() const { return supporting_; }
    SpeakableString& MutableSupporting() { return supporting_; }

    const std::vector<Variable>& GetVariables() const { return variables_; }
    std::vector<Variable>& MutableVariables() { return variables_; }
    const std::vector<VisualRef>& GetVisualRefs() const { return visualRefs_; }
    std::vector<VisualRef>& MutableVisualRefs() { return visualRefs_; }

    void Accept(ConstNodeVisitor& visitor, const File& file) const override;
    bool Equals(const Node& other) const override;

    bool operator==(const Dialog& other) const { return Equals(other); }
    bool operator!=(const Dialog& other) const { return !Equals(other); }

  private:
    std::string id_;
    SpeakableString full_;
    SpeakableString supporting_;
    std::vector<Variable> variables_;
    std::vector<VisualRef> visualRefs_;
};

}  // namespace vesk::phrasio
