/*
 * Builds a File from a parsed XML document, for parameters files, locale files and visual CATs. A
 * Reader walks the tree from the root: CheckRoot settles namespace, id and version, then the
 * methods for the elements check attributes, read the children and hand finished objects to their
 * parent. A problem is recorded through Fail and travels up as false or null, which ends the read,
 * so the caller gets the first error. ParseXmlFile picks the form by namespace and file name and
 * leaves the result or the error in the Context.
 */
#include "phrasio/CatXmlReader.h"

#include <cstring>
#include <set>

#include "phrasio/ChunkPhrase.h"
#include "phrasio/ChunkText.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

// These are the four characters XML counts as white space. A no-break space is not among them, so
// it is kept as text.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An empty text is blank too, since the loop then finds nothing to object to.
bool IsBlank(const char* text) {
    for (; *text; ++text) {
        if (!IsSpace(*text)) return false;
    }
    return true;
}

// Appends the text with each run of white space made one space.
void AppendFoldedSpace(const char* text, std::string& out) {
    // A space is held back until another character or the end follows, so a run gives just one. A
    // text "a", line break, two spaces, "b" becomes "a b". Spaces at the two ends are kept as one,
    // because a variable may stand right next to the text; ChunkBuilder::Finish trims the outer
    // ends later.
    bool space = false;
    for (; *text; ++text) {
        if (IsSpace(*text)) {
            space = true;
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += *text;
    }
    if (space) out += ' ';
}

// A variable or parameter path: names of letters, digits, "_" and "-" joined by ".".
bool IsValidPath(const std::string& path) {
    if (path.empty() || path.size() > 256) return false;
    // Starting as if a dot came before refuses a leading dot by the same test that refuses two in
    // a row, and the return value refuses a trailing one. "a.b" passes; ".a", "a..b" and "a." do
    // not.
    bool previousDot = true;
    for (char c : path) {
        bool dot = c == '.';
        bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (!dot && !name) return false;
        if (dot && previousDot) return false;
        previousDot = dot;
    }
    return !previousDot;
}

// A CDATA section counts as ordinary text, so its white space is folded as well.
bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Collects the chunks of one form of a text while it is read. Text is gathered until the next
// chunk or the end, then becomes one text chunk.
class ChunkBuilder {
  public:
    void AddText(const std::string& text) { openText_ += text; }
    // The text gathered so far is closed first, so that it comes before the new chunk in the list.
    void Add(std::shared_ptr<Chunk> chunk) {
        CloseText();
        chunks_.push_back(std::move(chunk));
    }
    // Trims the text's two ends and hands the chunks over.
    void Finish(ChunkList& list) {
        // Text that follows the last chunk is still open at this point and would be lost without
        // this.
        CloseText();
        // Trims one end of one chunk. Spaces are all it looks for, because folding has already
        // turned the other white space into them. A variable or phrase at the end is left alone,
        // even when its neighbour inside the text ends in a space.
        auto trim = [](const std::shared_ptr<Chunk>& chunk, bool front) {
            if (chunk->GetKind() != ChunkKind::Text) return;
            // Each builder makes its own text chunks, so changing one here does not touch the
            // other form. Variable and phrase chunks can be shared by both forms, and must not be
            // changed in this place.
            auto& text = static_cast<ChunkText&>(*chunk);
            const std::string& value = text.GetText();
            if (front) {
                size_t start = value.find_first_not_of(' ');
                // Nothing but spaces was found, so the whole text goes; the same case at the other
                // end gives an end of 0.
                if (start == std::string::npos) start = value.size();
                if (start > 0) text.SetText(value.substr(start));
            } else {
                size_t end = value.find_last_not_of(' ');
                end = end == std::string::npos ? 0 : end + 1;
                if (end < value.size()) text.SetText(value.substr(0, end));
            }
        };
        // A text of a single chunk is both first and last and is trimmed at both ends: " hi "
        // becomes "hi".
        if (!chunks_.empty()) {
            trim(chunks_.front(), true);
            trim(chunks_.back(), false);
        }
        for (auto& chunk : chunks_) {
            // Trimming can leave nothing, as with the space before a variable that opens the text,
            // and such a chunk is dropped. A space between two variables is not at an end and
            // stays, so the two values do not run together.
            if (chunk->GetKind() == ChunkKind::Text &&
                static_cast<const ChunkText&>(*chunk).GetText().empty()) {
                continue;
            }
            list.Append(std::move(chunk));
        }
        chunks_.clear();
    }
    void Clear() {
        chunks_.clear();
        openText_.clear();
    }

  private:
    void CloseText() {
        // Without this, two chunks in a row would get an empty text chunk between them.
        if (openText_.empty()) return;
        chunks_.push_back(std::make_shared<ChunkText>(std::move(openText_)));
        // A string that was moved from may hold anything, so it is emptied before more text is
        // added.
        openText_.clear();
    }

    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::string openText_;
};

// Reads one document into one File and keeps references to both, so they must outlive it. The
// error text is also the error state: empty means that nothing has gone wrong.
class Reader {
  public:
    Reader(const XmlDocument& document, File& file) : document_(document), file_(file) {}

    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }

    // Keeps the first message, as later ones mostly follow from it. The result is false so that a
    // method returning bool can return this call directly; those that return pointers call it and
    // then return null.
    bool Fail(const pugi::xml_node& node, const std::string& message) {
        if (error_.empty()) error_ = document_.Describe(node, message);
        return false;
    }

    // Takes whatever has a full path and a line number to set, so that later findings about the
    // object can name its place.
    template <typename T>
    void Locate(T& object, const pugi::xml_node& node) {
        object.SetFullPath(document_.GetPath());
        object.SetLineNumber(document_.LineOf(node));
    }

    // Has to run before the rest of the file is read: it ties the file to the CAT by its id and
    // refuses a document of another format before its elements give misleading errors.
    bool CheckRoot(const char* expectedNamespace) {
        pugi::xml_node root = document_.Root();
        if (std::strcmp(root.name(), "cat") != 0) {
            return Fail(root, std::string("root element must be <cat>, not <") + root.name() + ">");
        }
        std::string ns = root.attribute("xmlns").value();
        // A root without xmlns gives an empty text here and is refused as well.
        if (ns != expectedNamespace) {
            return Fail(root, "root element must have xmlns=\"" + std::string(expectedNamespace) +
                                  "\", not \"" + ns + "\"");
        }
        if (!CheckAttributes(root, {"xmlns", "id", "locale", "version"})) return false;
        std::string id = root.attribute("id").value();
        if (!id.empty()) {
            if (!IsValidTemplateId(id)) return Fail(root, "invalid CAT id \"" + id + "\"");
            // The File may already have an id, from its caller or from the parameters file. With
            // "a" there, a root without an id passes, "a" passes and "b" is an error.
            if (!file_.GetCatId().empty() && file_.GetCatId() != id) {
                return Fail(root, "CAT id \"" + id + "\" differs from the CAT's id \"" +
                                      file_.GetCatId() + "\"");
            }
            file_.SetCatId(id);
        }
        // Without the attribute the version already in the File stays as it is.
        if (pugi::xml_attribute version = root.attribute("version")) {
            file_.SetFormatVersion(version.value());
        }
        // Parameters and locale content may come from two documents, so the larger line count is
        // kept: 30 from the first and 12 from the second leaves 30.
        file_.SetMaxLineNumber(std::max(file_.GetMaxLineNumber(), document_.GetLineCount()));
        return true;
    }

    // An attribute outside the list is an error, so a misspelt "condition" is reported instead of
    // dropping the condition silently. An empty list means that the element takes no attributes.
    bool CheckAttributes(const pugi::xml_node& node, std::initializer_list<const char*> allowed) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            bool known = false;
            for (const char* name : allowed)
                known = known || std::strcmp(name, attribute.name()) == 0;
            if (!known) {
                return Fail(node, std::string("unknown attribute \"") + attribute.name() +
                                      "\" on <" + node.name() + ">");
            }
        }
        return true;
    }

    bool RequireAttribute(const pugi::xml_node& node, const char* name, std::string& value) {
        pugi::xml_attribute attribute = node.attribute(name);
        value = attribute.value();
        // A missing attribute and an empty one are refused with the same message. `value` has been
        // set by then, so it is to be used only after a true result.
        if (!attribute || value.empty()) {
            return Fail(node, std::string("<") + node.name() + "> needs a non-empty \"" + name +
                                  "\" attribute");
        }
        return true;
    }

    // Children of a structural element: elements only (whitespace and comments are passed over).
    template <typename OnElement>
    bool ForEachElement(const pugi::xml_node& node, const OnElement& onElement) {
        for (pugi::xml_node child : node.children()) {
            if (IsText(child)) {
                // White space between elements is mere layout, but words there are an error, so
                // that text put at the wrong level does not vanish unnoticed.
                if (!IsBlank(child.value()))
                    return Fail(child, std::string("unexpected text in <") + node.name() + ">");
                continue;
            }
            if (child.type() != pugi::node_element) continue;
            // The callback has to record its own error through Fail before it returns false, as
            // nothing is added here. The elements after it are not visited.
            if (!onElement(child)) return false;
        }
        return true;
    }

    // Null means that there is no condition or that it is invalid. Callers have to ask Failed()
    // right after, or an invalid condition would pass for none. An attribute that is present but
    // empty still goes to the parser.
    ConditionPtr ReadCondition(const pugi::xml_node& node) {
        pugi::xml_attribute attribute = node.attribute("condition");
        if (!attribute) return nullptr;
        std::string problem;
        auto condition = Condition::Parse(attribute.value(), &problem);
        if (!condition) {
            Fail(node, "invalid condition \"" + std::string(attribute.value()) + "\": " + problem);
            return nullptr;
        }
        Locate(*condition, node);
        return condition;
    }

    // --- parameters and metadata ---

    bool ReadParameters(const pugi::xml_node& node) {
        if (!CheckAttributes(node, {})) return false;
        std::set<std::string> names;
        // Starting with the names already in the File means that a second block of parameters
        // cannot repeat one from the first.
        for (const auto& existing : file_.GetParameters()) names.insert(existing.GetName());
        return ForEachElement(node, [&](const pugi::xml_node& element) {
            if (std::strcmp(element.name(), "parameter") != 0) {
                return Fail(element,
                            std::string("unexpected <") + element.name() + "> in <parameters>");
            }
            if (!CheckAttributes(element, {"name", "type", "description", "deprecated",
                                           "semanticConcept", "default"})) {
                return false;
            }
            std::string name;
            if (!RequireAttribute(element, "name", name)) return false;
            // A declared name is a single name. Dots are for reaching into a parameter's value
            // from a text, so "user" passes here and "user.name" does not.
            if (!IsValidPath(name) || name.find('.') != std::string::npos) {
                return Fail(element, "invalid parameter name \"" + name + "\"");
            }
            if (!names.insert(name).second)
                return Fail(element, "parameter \"" + name + "\" declared twice");
            ObjectProperty parameter(name, element.attribute("type").value());
            // An absent attribute reads as an empty text, so the File does not tell a missing
            // description or default from an empty one.
            parameter.SetDescription(element.attribute("description").value());
            parameter.SetDeprecated(element.attribute("deprecated").value());
            parameter.SetSemanticConcept(element.attribute("semanticConcept").value());
            parameter.SetDefaultValue(element.attribute("default").value());
            Locate(parameter, element);
            file_.MutableParameters().push_back(std::move(parameter));
            return true;
        });
    }

    bool ReadMetadata(const pugi::xml_node& node) {
        if (!CheckAttributes(node, {})) return false;
        return ForEachElement(node, [&](const pugi::xml_node& element) {
            if (std::strcmp(element.name(), "entry") != 0) {
                return Fail(element,
                            std::string("unexpected <") + element.name() + "> in <metadata>");
            }
            if (!CheckAttributes(element, {"key", "value"})) return false;
            std::string key;
            std::string value;
            if (!RequireAttribute(element, "key", key) ||
                !RequireAttribute(element, "value", value))
                return false;
            // Keys may repeat: each entry is handed on by itself, and no set of seen names is kept
            // as there is for parameters.
            file_.AddMetadata(key, value);
            return true;
        });
    }

    // --- texts ---

    struct TextRules {
        // Callers fill these two by position, as in TextRules{false, true}, so their order
        // matters.
        bool forms = true;    // <print> and <speak> allowed
        bool phrases = true;  // <phrase> allowed
    };

    bool ReadText(const pugi::xml_node& node, SpeakableString& text, TextRules rules) {
        Locate(text, node);
        // Texts do not nest, so one pair of builders serves every text of the file.
        print_.Clear();
        speak_.Clear();
        // Both flags start as true: content outside a print or speak element belongs to both
        // forms. The builders are finished only after the whole text has been read without an
        // error.
        if (!ReadMixed(node, print_, speak_, true, true, rules, 0)) return false;
        print_.Finish(text.MutablePrintChunks());
        speak_.Finish(text.MutableSpeakChunks());
        return true;
    }

    // Walks the children once and feeds both forms, with `toPrint` and `toSpeak` telling which of
    // them gets the content. "Costs " followed by a print element "5" and a speak element "five"
    // gives "Costs 5" for print and "Costs five" for speech.
    bool ReadMixed(const pugi::xml_node& node, ChunkBuilder& print, ChunkBuilder& speak,
                   bool toPrint, bool toSpeak, TextRules rules, int depth) {
        if (depth > 4) return Fail(node, "text nested too deeply");
        for (pugi::xml_node child : node.children()) {
            if (IsText(child)) {
                // The string is a member and is emptied rather than made anew, so its memory can
                // serve the next text node.
                folded_.clear();
                AppendFoldedSpace(child.value(), folded_);
                if (toPrint) print.AddText(folded_);
                if (toSpeak) speak.AddText(folded_);
                continue;
            }
            if (child.type() != pugi::node_element) continue;
            std::string name = child.name();
            if (name == "var") {
                auto chunk = ReadVariableChunk(child);
                if (!chunk) return false;
                // Both forms get the same chunk object, so a later change to it through one form
                // would show in the other.
                if (toPrint) print.Add(chunk);
                if (toSpeak) speak.Add(chunk);
            } else if (name == "phrase" && rules.phrases) {
                if (!CheckAttributes(child, {"id"})) return false;
                std::string id;
                if (!RequireAttribute(child, "id", id)) return false;
                // Whether a phrase with this id exists is not checked here, as the phrases may
                // stand further down in the file.
                auto chunk = std::make_shared<ChunkPhrase>(id);
                Locate(*chunk, child);
                if (toPrint) print.Add(chunk);
                if (toSpeak) speak.Add(chunk);
            } else if ((name == "print" || name == "speak") && rules.forms && depth == 0) {
                if (!CheckAttributes(child, {})) return false;
                // Inside a print or speak element the two forms are switched off, so one within
                // the other is refused as unexpected. The rule on phrases stays as the caller set
                // it.
                TextRules inner = rules;
                inner.forms = false;
                if (!ReadMixed(child, print, speak, name == "print", name == "speak", inner,
                               depth + 1)) {
                    return false;
                }
            } else {
                // Known elements also end up here when the rules do not allow them in this place,
                // such as a phrase in the text of a visual response.
                return Fail(child,
                            "unexpected <" + name + "> in the text of <" + node.name() + ">");
            }
        }
        return true;
    }

    std::shared_ptr<ChunkVariable> ReadVariableChunk(const pugi::xml_node& node) {
        std::string name;
        if (!RequireAttribute(node, "name", name)) return nullptr;
        // Unlike a declared name, this one may have dots: "user.name" is a valid path to use in a
        // text.
        if (!IsValidPath(name)) {
            Fail(node, "invalid variable name \"" + name + "\"");
            return nullptr;
        }
        std::string fallback;
        for (pugi::xml_node child : node.children()) {
            if (IsText(child)) {
                // The pieces are joined, so text and a CDATA section side by side make one
                // fallback.
                AppendFoldedSpace(child.value(), fallback);
            } else if (child.type() == pugi::node_element) {
                Fail(child, "<var> holds only text");
                return nullptr;
            }
        }
        // Folding came first, so spaces are the only white space left to trim at the two ends.
        auto chunk = std::make_shared<ChunkVariable>(name, StringTrim(fallback, " "));
        for (pugi::xml_attribute attribute : node.attributes()) {
            // Attributes other than the name are not held against a list: they are kept with the
            // chunk under the name they have in the file.
            if (std::strcmp(attribute.name(), "name") != 0)
                chunk->SetAttribute(attribute.name(), attribute.value());
        }
        Locate(*chunk, node);
        return chunk;
    }

    bool ReadVariable(const pugi::xml_node& node, std::vector<Variable>& variables) {
        if (!CheckAttributes(node, {"name"})) return false;
        std::string name;
        if (!RequireAttribute(node, "name", name)) return false;
        if (!IsValidPath(name) || name.find('.') != std::string::npos) {
            return Fail(node, "invalid variable name \"" + name + "\"");
        }
        // The search covers just the list that was passed in. A dialog's variable may thus have
        // the same name as one of the file, while two in the same list are an error.
        for (const auto& existing : variables) {
            if (existing.GetName() == name)
                return Fail(node, "variable \"" + name + "\" defined twice");
        }
        Variable variable(name);
        Locate(variable, node);
        if (!ReadText(node, variable.MutableValue(), TextRules{})) return false;
        // Added only once its text has been read, so the list holds no half-read variable.
        variables.push_back(std::move(variable));
        return true;
    }

    // --- dialogs and groups ---

    static bool GroupModeOf(const std::string& name, GroupMode& mode) {
        // The same three words are element names for groups and values of the fallback's mode
        // attribute. For another name the result is false and `mode` is left untouched.
        if (name == "all")
            mode = GroupMode::All;
        else if (name == "first")
            mode = GroupMode::First;
        else if (name == "one")
            mode = GroupMode::One;
        else
            return false;
        return true;
    }

    std::shared_ptr<Dialog> ReadDialog(const pugi::xml_node& node) {
        if (!CheckAttributes(node, {"id", "condition"})) return nullptr;
        auto dialog = std::make_shared<Dialog>();
        Locate(*dialog, node);
        dialog->SetId(node.attribute("id").value());
        // A dialog may go without an id, and a missing one is the same as an empty one.
        // ReadPhrases is stricter and demands it.
        if (!dialog->GetId().empty() && !IsValidTemplateId(dialog->GetId())) {
            Fail(node, "invalid dialog id \"" + dialog->GetId() + "\"");
            return nullptr;
        }
        dialog->SetCondition(ReadCondition(node));
        // A null condition alone does not show whether the attribute was absent or invalid, so the
        // error state decides.
        if (Failed()) return nullptr;
        bool haveContent = false;
        bool haveCaption = false;
        bool ok = ForEachElement(node, [&](const pugi::xml_node& element) {
            std::string name = element.name();
            if (name == "content" || name == "caption") {
                // The reference picks the flag of this element's kind. One content and one caption
                // can stand together in either order, but a second of the same kind is refused.
                // Neither of them is required here.
                bool& seen = name == "content" ? haveContent : haveCaption;
                if (seen) return Fail(element, "<dialog> holds more than one <" + name + ">");
                seen = true;
                if (!CheckAttributes(element, {})) return false;
                // The content becomes the dialog's full text and the caption its supporting text.
                return ReadText(
                    element,
                    name == "content" ? dialog->MutableFull() : dialog->MutableSupporting(),
                    TextRules{});
            }
            if (name == "variable") return ReadVariable(element, dialog->MutableVariables());
            if (name == "visual") return ReadVisualRef(element, *dialog);
            return Fail(element, "unexpected <" + name + "> in <dialog>");
        });
        return ok ? dialog : nullptr;
    }

    bool ReadVisualRef(const pugi::xml_node& node, Dialog& dialog) {
        if (!CheckAttributes(node, {"id"})) return false;
        VisualRef ref;
        Locate(ref, node);
        if (!RequireAttribute(node, "id", ref.id)) return false;
        if (!IsValidTemplateId(ref.id))
            return Fail(node, "invalid visual CAT id \"" + ref.id + "\"");
        std::set<std::string> names;
        bool ok = ForEachElement(node, [&](const pugi::xml_node& element) {
            if (std::strcmp(element.name(), "param") != 0) {
                return Fail(element,
                            std::string("unexpected <") + element.name() + "> in <visual>");
            }
            if (!CheckAttributes(element, {"name", "from"})) return false;
            VisualRefParameter parameter;
            Locate(parameter, element);
            if (!RequireAttribute(element, "name", parameter.name)) return false;
            // The names are compared within this one reference; another reference in the same
            // dialog may use them again.
            if (!names.insert(parameter.name).second) {
                return Fail(element, "visual parameter \"" + parameter.name + "\" given twice");
            }
            // A parameter either copies a value by its path or brings a text of its own. The
            // presence of the attribute decides, so an empty "from" is not taken as absent: it
            // fails the path check.
            if (pugi::xml_attribute from = element.attribute("from")) {
                parameter.from = from.value();
                if (!IsValidPath(parameter.from))
                    return Fail(element, "invalid path \"" + parameter.from + "\"");
                // The element may have no child at all, or a single blank text, as when its end
                // tag is on the next line. Anything more would be a second source for the value.
                if (element.first_child() &&
                    !(IsText(element.first_child()) && IsBlank(element.first_child().value()) &&
                      !element.first_child().next_sibling())) {
                    return Fail(element, "<param> with \"from\" must be empty");
                }
            } else if (!ReadText(element, parameter.text, TextRules{false, true})) {
                // Print and speak elements are switched off for these texts while phrases are
                // allowed, so both forms get the same chunks.
                return false;
            }
            ref.parameters.push_back(std::move(parameter));
            return true;
        });
        // The reference joins the dialog only when all its parameters were read.
        if (ok) dialog.MutableVisualRefs().push_back(std::move(ref));
        return ok;
    }

    // The mode comes from the caller, since it is the element's own name for most groups and an
    // attribute for the fallback. `withMode` just lets that attribute pass the check; it does not
    // read it.
    std::shared_ptr<Group> ReadGroup(const pugi::xml_node& node, GroupMode mode, int depth,
                                     bool withMode = false) {
        // Bounds the recursion. The outermost group has depth 0, so one at kMaxDepth is still read
        // and the next level down is refused.
        if (depth > XmlDocument::kMaxDepth) {
            Fail(node, "groups nested too deeply");
            return nullptr;
        }
        bool known = withMode ? CheckAttributes(node, {"id", "condition", "mode"})
                              : CheckAttributes(node, {"id", "condition"});
        if (!known) return nullptr;
        auto group = std::make_shared<Group>(mode);
        Locate(*group, node);
        group->SetId(node.attribute("id").value());
        group->SetCondition(ReadCondition(node));
        if (Failed()) return nullptr;
        bool ok = ForEachElement(node, [&](const pugi::xml_node& element) {
            std::string name = element.name();
            // Has a value only after GroupModeOf has returned true, and is not read otherwise.
            GroupMode childMode;
            if (name == "dialog") {
                auto dialog = ReadDialog(element);
                if (!dialog) return false;
                // Nodes are added in document order, dialogs and groups mixed, which gives the
                // order the File and its binary form keep.
                group->AddNode(dialog);
                return true;
            }
            if (GroupModeOf(name, childMode)) {
                auto child = ReadGroup(element, childMode, depth + 1);
                if (!child) return false;
                group->AddNode(child);
                return true;
            }
            return Fail(element, "unexpected <" + name + "> in <" + node.name() + ">");
        });
        return ok ? group : nullptr;
    }

    // <fallback> is a group whose mode is its "mode" attribute (all when absent).
    std::shared_ptr<Group> ReadFallback(const pugi::xml_node& node) {
        pugi::xml_attribute modeAttribute = node.attribute("mode");
        GroupMode mode = GroupMode::All;
        // An absent attribute skips the call and leaves the mode at All, while a present one with
        // another word is an error.
        if (modeAttribute && !GroupModeOf(modeAttribute.value(), mode)) {
            Fail(node, "mode of <fallback> must be all, first or one");
            return nullptr;
        }
        // The fallback is a tree of its own, so its depth starts at 0 again.
        return ReadGroup(node, mode, 0, true);
    }

    // Phrase chunks name a phrase by its id, so each dialog here needs one, and a repeated id
    // would leave it open which dialog is meant. Nested groups are refused, as in the binary form.
    std::shared_ptr<GroupPhrases> ReadPhrases(const pugi::xml_node& node) {
        if (!CheckAttributes(node, {})) return nullptr;
        auto phrases = std::make_shared<GroupPhrases>();
        Locate(*phrases, node);
        std::set<std::string> ids;
        bool ok = ForEachElement(node, [&](const pugi::xml_node& element) {
            if (std::strcmp(element.name(), "dialog") != 0) {
                return Fail(element,
                            std::string("unexpected <") + element.name() + "> in <phrases>");
            }
            auto dialog = ReadDialog(element);
            if (!dialog) return false;
            if (dialog->GetId().empty()) return Fail(element, "a phrase needs an id");
            if (!ids.insert(dialog->GetId()).second)
                return Fail(element, "phrase \"" + dialog->GetId() + "\" defined twice");
            phrases->AddNode(dialog);
            return true;
        });
        return ok ? phrases : nullptr;
    }

    // --- visual response tree ---

    std::shared_ptr<VisualNode> ReadVisualNode(const pugi::xml_node& node, int depth) {
        // Element names and attributes are taken as they come, without a list of known ones. The
        // limit on depth is what bounds the recursion.
        if (depth > XmlDocument::kMaxDepth) {
            Fail(node, "response elements nested too deeply");
            return nullptr;
        }
        auto visual = std::make_shared<VisualNode>(node.name());
        Locate(*visual, node);
        for (pugi::xml_attribute attribute : node.attributes()) {
            // The condition is parsed into its own field and kept out of the attributes, so it
            // does not show up there as ordinary data.
            if (std::strcmp(attribute.name(), "condition") != 0) {
                visual->SetAttribute(attribute.name(), attribute.value());
            }
        }
        visual->SetCondition(ReadCondition(node));
        if (Failed()) return nullptr;
        bool hasText = false;
        bool hasElements = false;
        // This first pass only settles what the element holds. A variable counts as text, and
        // blank text does not, so line breaks between child elements are no obstacle. Words beside
        // a child element other than a variable are an error.
        for (pugi::xml_node child : node.children()) {
            if (IsText(child)) {
                hasText = hasText || !IsBlank(child.value());
            } else if (child.type() == pugi::node_element) {
                if (std::strcmp(child.name(), "var") == 0)
                    hasText = true;
                else
                    hasElements = true;
            }
        }
        if (hasText && hasElements) {
            Fail(node, std::string("<") + node.name() + "> mixes text and elements");
            return nullptr;
        }
        if (hasText) {
            visual->SetHasText(true);
            // Neither print and speak elements nor phrases are allowed here, so the two forms of a
            // response text hold the same content.
            if (!ReadText(node, visual->MutableText(), TextRules{false, false})) return nullptr;
            return visual;
        }
        // Reached by elements with children and by empty ones; an empty one comes back with
        // neither text nor children. Blank text between the children is dropped.
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            auto element = ReadVisualNode(child, depth + 1);
            if (!element) return nullptr;
            visual->AddChild(element);
        }
        return visual;
    }

    // --- whole files ---

    bool ReadParamsFile() {
        if (!CheckRoot(kCatNamespace)) return false;
        // Sets the path of the parameters, not the full path, so one File can keep the places of
        // its parameters file and its locale file side by side.
        file_.SetParamsPath(document_.GetPath());
        return ForEachElement(document_.Root(), [&](const pugi::xml_node& element) {
            std::string name = element.name();
            // Blocks may repeat. Parameters from several of them add up, and ReadParameters
            // refuses a name that an earlier block declared.
            if (name == "parameters") return ReadParameters(element);
            if (name == "metadata") return ReadMetadata(element);
            return Fail(element, "unexpected <" + name + "> in a parameters file");
        });
    }

    bool ReadLocaleFile() {
        if (!CheckRoot(kCatNamespace)) return false;
        pugi::xml_node root = document_.Root();
        Locate(file_, root);
        std::string locale = root.attribute("locale").value();
        // The attribute goes before the path. When neither gives a locale it stays empty and the
        // check is passed over.
        if (locale.empty()) locale = CatLocalePathToLocale(document_.GetPath());
        if (!locale.empty() && !IsValidLocale(locale))
            return Fail(root, "invalid locale \"" + locale + "\"");
        file_.SetLocale(locale);
        // One flag serves all three modes, so an "all" group beside a "first" group is refused
        // just like two of the same mode.
        bool haveRoot = false;
        return ForEachElement(root, [&](const pugi::xml_node& element) {
            std::string name = element.name();
            GroupMode mode;
            if (name == "variable") return ReadVariable(element, file_.MutableVariables());
            // Variables may stand directly below the root or inside this wrapper. Both end up in
            // the same list, so a name used in both places is reported as defined twice.
            if (name == "variables") {
                if (!CheckAttributes(element, {})) return false;
                return ForEachElement(element, [&](const pugi::xml_node& child) {
                    if (std::strcmp(child.name(), "variable") != 0) {
                        return Fail(
                            child, std::string("unexpected <") + child.name() + "> in <variables>");
                    }
                    return ReadVariable(child, file_.MutableVariables());
                });
            }
            if (GroupModeOf(name, mode)) {
                if (haveRoot) return Fail(element, "a locale file holds one root group");
                haveRoot = true;
                auto group = ReadGroup(element, mode, 0);
                if (!group) return false;
                file_.SetRoot(group);
                return true;
            }
            if (name == "fallback") {
                // Asks the File itself, so a fallback that was there before this read counts as
                // well.
                if (file_.GetFallback()) return Fail(element, "a locale file holds one <fallback>");
                auto group = ReadFallback(element);
                if (!group) return false;
                file_.SetFallback(group);
                return true;
            }
            if (name == "phrases") {
                if (file_.GetPhrases()) return Fail(element, "a locale file holds one <phrases>");
                auto phrases = ReadPhrases(element);
                if (!phrases) return false;
                file_.SetPhrases(phrases);
                return true;
            }
            // These elements are valid in the other file of a CAT, so the message says where they
            // belong instead of just calling them unexpected.
            if (name == "parameters" || name == "metadata") {
                return Fail(element, "<" + name + "> belongs in the parameters file " +
                                         std::string(kParamsFileXml));
            }
            return Fail(element, "unexpected <" + name + "> in a locale file");
        });
    }

    bool ReadVisualFile() {
        if (!CheckRoot(kVisualCatNamespace)) return false;
        pugi::xml_node root = document_.Root();
        Locate(file_, root);
        // Set as soon as the root has passed its check, before the elements are read.
        file_.SetKind(FileKind::VisualCat);
        bool ok = ForEachElement(root, [&](const pugi::xml_node& element) {
            std::string name = element.name();
            if (name == "parameters") return ReadParameters(element);
            if (name == "metadata") return ReadMetadata(element);
            if (name == "response") {
                if (file_.GetVisualResponse())
                    return Fail(element, "a visual CAT holds one <response>");
                // The response element itself takes no attributes, not even a condition, although
                // ReadVisualNode would accept them. The elements below it may have both.
                if (!CheckAttributes(element, {})) return false;
                auto response = ReadVisualNode(element, 0);
                if (!response) return false;
                file_.SetVisualResponse(response);
                return true;
            }
            return Fail(element, "unexpected <" + name + "> in a visual CAT");
        });
        // Can be checked only after all elements were seen, as the response may stand before or
        // after the parameters. When the loop has failed, its own error is the one to report.
        if (ok && !file_.GetVisualResponse()) return Fail(root, "a visual CAT needs a <response>");
        return ok;
    }

  private:
    const XmlDocument& document_;
    File& file_;
    std::string error_;
    std::string folded_;  // one text node with its white space folded (ReadMixed)
    ChunkBuilder print_;  // the two forms of the text being read (ReadText)
    ChunkBuilder speak_;
};

// Text that is not UTF-8 does not stop the file from loading: validation reports each line.
bool Finish(Reader& reader, bool ok, const XmlDocument& document, File& file, std::string* error) {
    if (!ok && error) *error = reader.Error().empty() ? "unknown error" : reader.Error();
    // A recorded error wins over a true result, so a failure that some caller did not pass on
    // still stops the file from loading.
    ok = ok && !reader.Failed();
    if (ok) {
        // Each bad line gets its own entry with its number, while the binary form can give only a
        // count.
        for (uint32_t line : document.GetInvalidUtf8Lines()) {
            file.AddValidationError(ValidationEntry("The line holds text that is not valid UTF-8",
                                                    document.GetPath(), line));
        }
    }
    return ok;
}

}  // namespace

bool ReadCatParamsXml(const XmlDocument& document, File& file, std::string* error) {
    Reader reader(document, file);
    // The read runs while the arguments are evaluated, before the body of Finish starts. The
    // reader is passed by reference, so Finish sees the error that the read left in it.
    return Finish(reader, reader.ReadParamsFile(), document, file, error);
}

bool ReadCatLocaleXml(const XmlDocument& document, File& file, std::string* error) {
    Reader reader(document, file);
    return Finish(reader, reader.ReadLocaleFile(), document, file, error);
}

bool ReadVisualCatXml(const XmlDocument& document, File& file, std::string* error) {
    Reader reader(document, file);
    return Finish(reader, reader.ReadVisualFile(), document, file, error);
}

std::shared_ptr<File> ParseXmlFile(Context& context, const std::string& path) {
    // Dropping the old file first means that a failed parse cannot leave the Context with the file
    // of an earlier one.
    context.SetFile(nullptr);
    XmlDocument document;
    std::string error;
    if (!document.LoadFile(path, &error)) {
        context.SetError(error);
        return nullptr;
    }
    auto file = std::make_shared<File>();
    bool ok = false;
    std::string ns = document.Root().attribute("xmlns").value();
    // The namespace is asked first, since it alone marks a visual CAT. Parameters and locale files
    // share a namespace and are told apart by file name, so any other name is read as a locale
    // file. A namespace that fits neither is reported by CheckRoot.
    if (ns == kVisualCatNamespace) {
        ok = ReadVisualCatXml(document, *file, &error);
    } else if (BaseName(path) == kParamsFileXml) {
        ok = ReadCatParamsXml(document, *file, &error);
    } else {
        ok = ReadCatLocaleXml(document, *file, &error);
    }
    if (!ok) {
        context.SetError(error);
        return nullptr;
    }
    // Clears the message an earlier failure may have left, so that an empty error goes with a good
    // file.
    context.SetError({});
    context.SetFile(file);
    return file;
}

}  // namespace vesk::phrasio
