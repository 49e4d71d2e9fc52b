/*
 * Turns a parsed CAT File into XML text, with one function for each of three forms: parameters,
 * locale and visual. Each function builds a local XmlOut, opens the root element with Root,
 * appends the body and then adds the closing root tag itself, so Root must come first and the
 * closing tag last. XmlOut appends to a single string; its methods recurse through groups and
 * visual nodes, with the caller passing down the indentation depth. Line breaks and indentation go
 * only between structural elements, while text content stays on one line because added whitespace
 * would become part of it.
 */
#include "phrasio/CatXmlWriter.h"

#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/EncodeXmlString.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

constexpr const char* kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

// One instance holds one document: the buffer is never cleared, and the methods only append, so
// call order is output order.
class XmlOut {
  public:
    // The reference is mutable so that the functions below can add literal tags around what the
    // methods write. Nothing added this way is escaped.
    std::string& Text() { return out_; }

    // Two spaces per level, so depth 2 gives four. The depth must not be negative, as the cast
    // would turn it into a huge count.
    void Indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }
    // Only the value is encoded; the name goes out as it is and must already be a valid XML
    // attribute name.
    void Attribute(const char* name, const std::string& value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += EncodeXmlString(value);
        out_ += '"';
    }
    // An empty value leaves the attribute out, so absent and empty look the same in the output.
    // Use Attribute where the attribute must be present even when empty.
    void OptionalAttribute(const char* name, const std::string& value) {
        if (!value.empty()) Attribute(name, value);
    }
    // A null condition writes nothing. It must be called while the start tag is still open, like
    // the attribute methods.
    void Condition(const ConditionPtr& condition) {
        if (condition) Attribute("condition", condition->GetText());
    }

    void Chunks(const ChunkList& list) {
        for (const auto& chunk : list.GetChunks()) {
            // The casts rely on GetKind matching the chunk's real class. A new kind needs its own
            // case here, because without a default it would be dropped from the output silently.
            switch (chunk->GetKind()) {
                case ChunkKind::Text:
                    out_ += EncodeXmlString(static_cast<const ChunkText&>(*chunk).GetText());
                    break;
                case ChunkKind::Variable: {
                    const auto& variable = static_cast<const ChunkVariable&>(*chunk);
                    out_ += "<var";
                    Attribute("name", variable.GetName());
                    for (const auto& [name, value] : variable.GetAttributes())
                        Attribute(name.c_str(), value);
                    // A variable without text becomes a self-closing element; otherwise its text
                    // is the element's content.
                    if (variable.GetText().empty()) {
                        out_ += "/>";
                    } else {
                        out_ += '>';
                        out_ += EncodeXmlString(variable.GetText());
                        out_ += "</var>";
                    }
                    break;
                }
                case ChunkKind::Phrase:
                    out_ += "<phrase";
                    Attribute("id", static_cast<const ChunkPhrase&>(*chunk).GetPhraseId());
                    out_ += "/>";
                    break;
            }
        }
    }

    // The mixed content of a text: both forms inline when they agree, otherwise each in its
    // <print> and <speak> element.
    void Speakable(const SpeakableString& text, bool forms) {
        // With forms false only the print chunks are written, even if the speak chunks differ;
        // visual text and dialog visual parameters use this.
        if (!forms || text.GetPrintChunks() == text.GetSpeakChunks()) {
            Chunks(text.GetPrintChunks());
            return;
        }
        // The forms differ here, so at most one is empty, and that one gets no element. Print "5
        // km" with speak "five kilometres" gives a print element followed directly by a speak
        // element.
        if (!text.GetPrintChunks().IsEmpty()) {
            out_ += "<print>";
            Chunks(text.GetPrintChunks());
            out_ += "</print>";
        }
        if (!text.GetSpeakChunks().IsEmpty()) {
            out_ += "<speak>";
            Chunks(text.GetSpeakChunks());
            out_ += "</speak>";
        }
    }

    // Here name is the element's name, while nameAttribute is the value of its name attribute,
    // left out when empty. Variables passes both; dialog content and captions pass only the first.
    void TextElement(const char* name, const SpeakableString& text, int depth,
                     const std::string& nameAttribute = {}) {
        Indent(depth);
        out_ += '<';
        out_ += name;
        if (!nameAttribute.empty()) Attribute("name", nameAttribute);
        out_ += '>';
        Speakable(text, true);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }

    void Variables(const std::vector<Variable>& variables, int depth) {
        for (const auto& variable : variables)
            TextElement("variable", variable.GetValue(), depth, variable.GetName());
    }

    // Writes two sibling elements, parameters and then metadata, each left out when its collection
    // is empty.
    void Parameters(const File& file, int depth) {
        if (!file.GetParameters().empty()) {
            Indent(depth);
            out_ += "<parameters>\n";
            for (const auto& parameter : file.GetParameters()) {
                Indent(depth + 1);
                out_ += "<parameter";
                // Name and type are written even when empty, unlike the four optional attributes
                // after them.
                Attribute("name", parameter.GetName());
                Attribute("type", parameter.GetType());
                OptionalAttribute("description", parameter.GetDescription());
                OptionalAttribute("deprecated", parameter.GetDeprecated());
                OptionalAttribute("semanticConcept", parameter.GetSemanticConcept());
                OptionalAttribute("default", parameter.GetDefaultValue());
                out_ += "/>\n";
            }
            Indent(depth);
            out_ += "</parameters>\n";
        }
        if (!file.GetAllMetadata().empty()) {
            Indent(depth);
            out_ += "<metadata>\n";
            for (const auto& [key, values] : file.GetAllMetadata()) {
                // Each value gets its own entry with the key repeated: a key with values "a" and
                // "b" gives two entries, and a key with no values gives none.
                for (const auto& value : values) {
                    Indent(depth + 1);
                    out_ += "<entry";
                    Attribute("key", key);
                    Attribute("value", value);
                    out_ += "/>\n";
                }
            }
            Indent(depth);
            out_ += "</metadata>\n";
        }
    }

    void DialogElement(const Dialog& dialog, int depth) {
        Indent(depth);
        out_ += "<dialog";
        OptionalAttribute("id", dialog.GetId());
        Condition(dialog.GetCondition());
        out_ += ">\n";
        if (!dialog.GetFull().IsEmpty()) TextElement("content", dialog.GetFull(), depth + 1);
        if (!dialog.GetSupporting().IsEmpty())
            TextElement("caption", dialog.GetSupporting(), depth + 1);
        Variables(dialog.GetVariables(), depth + 1);
        for (const auto& ref : dialog.GetVisualRefs()) {
            Indent(depth + 1);
            out_ += "<visual";
            Attribute("id", ref.id);
            out_ += ">\n";
            for (const auto& parameter : ref.parameters) {
                Indent(depth + 2);
                out_ += "<param";
                Attribute("name", parameter.name);
                // A parameter with a source in from is written self-closing, and its text, if it
                // has one, is not written.
                if (!parameter.from.empty()) {
                    Attribute("from", parameter.from);
                    out_ += "/>\n";
                    continue;
                }
                out_ += '>';
                Speakable(parameter.text, false);
                out_ += "</param>\n";
            }
            Indent(depth + 1);
            out_ += "</visual>\n";
        }
        Indent(depth);
        out_ += "</dialog>\n";
    }

    static const char* ModeName(GroupMode mode) {
        switch (mode) {
            case GroupMode::First:
                return "first";
            case GroupMode::One:
                return "one";
            case GroupMode::All:
                // All leaves the switch to share the final return, which also gives a value
                // outside the enum a name.
                break;
        }
        return "all";
    }

    // A group element: `name` is the element's name; `modeAttribute` writes the mode as an
    // attribute (for <fallback>).
    void GroupElement(const Group& group, const char* name, bool modeAttribute, int depth) {
        Indent(depth);
        out_ += '<';
        out_ += name;
        OptionalAttribute("id", group.GetId());
        Condition(group.GetCondition());
        // The fallback element's name does not show its mode, so the mode goes in an attribute.
        // All is left out: a First group gets mode "first", an All group gets no mode attribute.
        if (modeAttribute && group.GetMode() != GroupMode::All)
            Attribute("mode", ModeName(group.GetMode()));
        // An empty group is still written, self-closing, so its id and condition are kept.
        if (group.GetNodes().empty()) {
            out_ += "/>\n";
            return;
        }
        out_ += ">\n";
        Nodes(group, depth + 1);
        Indent(depth);
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }

    // Recurses with GroupElement for nested groups. A child group's mode becomes its element name,
    // so a One group inside a First group is a "one" element inside a "first" element.
    void Nodes(const Group& group, int depth) {
        for (const auto& node : group.GetNodes()) {
            if (node->GetKind() == NodeKind::Dialog) {
                DialogElement(static_cast<const Dialog&>(*node), depth);
            } else {
                const auto& child = static_cast<const Group&>(*node);
                GroupElement(child, ModeName(child.GetMode()), false, depth);
            }
        }
    }

    void VisualElement(const VisualNode& node, int depth) {
        Indent(depth);
        out_ += '<';
        out_ += node.GetName();
        for (const auto& [name, value] : node.GetAttributes()) Attribute(name.c_str(), value);
        Condition(node.GetCondition());
        // Text takes precedence: a node with text does not have its children written. Its closing
        // tag follows the text directly, while a node with children has its closing tag indented
        // on a new line.
        if (node.HasText()) {
            out_ += '>';
            Speakable(node.GetText(), false);
        } else if (node.GetChildren().empty()) {
            out_ += "/>\n";
            return;
        } else {
            out_ += ">\n";
            for (const auto& child : node.GetChildren()) VisualElement(*child, depth + 1);
            Indent(depth);
        }
        out_ += "</";
        out_ += node.GetName();
        out_ += ">\n";
    }

    // Leaves the root element open. An empty id or locale is omitted, but a requested version is
    // written even when empty.
    void Root(const char* ns, const File& file, bool withLocale, bool withVersion) {
        out_ += kXmlDeclaration;
        out_ += "<cat";
        Attribute("xmlns", ns);
        OptionalAttribute("id", file.GetCatId());
        if (withLocale) OptionalAttribute("locale", file.GetLocale());
        if (withVersion) Attribute("version", file.GetFormatVersion());
        out_ += ">\n";
    }

  private:
    std::string out_;
};

}  // namespace

std::string CatParamsToXml(const File& file) {
    XmlOut out;
    out.Root(kCatNamespace, file, false, false);
    out.Parameters(file, 1);
    out.Text() += "</cat>\n";
    // Text gives a reference into the local object, but the return type is a value, so the caller
    // gets its own copy.
    return out.Text();
}

std::string CatLocaleToXml(const File& file) {
    XmlOut out;
    out.Root(kCatNamespace, file, true, true);
    out.Variables(file.GetVariables(), 1);
    // The root group is required and must not be null here; fallback and phrases may be null and
    // are then left out.
    const Group& root = *file.GetRoot();
    out.GroupElement(root, XmlOut::ModeName(root.GetMode()), false, 1);
    if (file.GetFallback()) out.GroupElement(*file.GetFallback(), "fallback", true, 1);
    if (file.GetPhrases()) {
        out.Text() += "  <phrases>\n";
        // Only the nodes of the phrases group are written, not its own id, condition or mode.
        // Depth 2 puts them one level below the two-space indent typed into the literal tags.
        out.Nodes(*file.GetPhrases(), 2);
        out.Text() += "  </phrases>\n";
    }
    out.Text() += "</cat>\n";
    return out.Text();
}

std::string VisualCatToXml(const File& file) {
    XmlOut out;
    out.Root(kVisualCatNamespace, file, false, true);
    out.Parameters(file, 1);
    // The response is optional; without it the document holds just the parameters and metadata, if
    // there are any.
    if (file.GetVisualResponse()) out.VisualElement(*file.GetVisualResponse(), 1);
    out.Text() += "</cat>\n";
    return out.Text();
}

}  // namespace vesk::phrasio
