#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/LineNumberBase.h"
#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

class BinaryReader;
class BinaryWriter;
class ModelArena;

// A condition on the request's parameters (and global parameters), written as an expression:
//
//   expression := or
//   or         := and { ("||" | "or") and }
//   and        := not { ("&&" | "and") not }
//   not        := ("!" | "not") not | comparison
//   comparison := operand [ ("==" | "!=" | "<" | "<=" | ">" | ">=") operand ]
//   operand    := "(" expression ")" | number | 'text' | "text" | true | false | null | path
//   path       := name { "." name }        (a name holds letters, digits, "_" and "-")
//
// A path alone is true when its value is present and not null, false, 0, "" or empty.
// Comparisons compare numbers as numbers and texts byte by byte; values of different kinds are
// unequal and never ordered. A missing value compares like null.
class Condition : public LineNumberBase {
  public:
    // Finds the value of a path; nullptr when it has none.
    using Lookup = std::function<const rapidjson::Value*(const std::string& path)>;

    // Limits of the expression reader; longer or deeper expressions are refused.
    static constexpr size_t kMaxLength = 4096;
    static constexpr int kMaxDepth = 64;

    // Reads an expression; nullptr and the reason in `error` when it is not one.
    static std::shared_ptr<Condition> Parse(const std::string& text, std::string* error);

    // The parsed form, for the binary template files: the text, then the expression's nodes in
    // the order they were read, so that loading needs no parsing.
    void WriteParsed(BinaryWriter& out) const;
    // Reads what WriteParsed wrote; nullptr, with the failure recorded in `in`, when the bytes
    // are not a well-formed expression within the limits of Parse. The condition is made in
    // `arena` when one is given.
    static std::shared_ptr<Condition> ReadParsed(BinaryReader& in, ModelArena* arena = nullptr);

    const std::string& GetText() const { return text_; }
    // The paths the expression reads, in order of appearance.
    std::vector<std::string> GetReferencedPaths() const;

    bool Evaluate(const Lookup& lookup) const;

    bool operator==(const Condition& other) const { return text_ == other.text_; }

    struct Expr;

    // Made only by Parse (the key is private), in one allocation with its count.
    class Key {
        friend class Condition;
        Key() = default;
    };
    explicit Condition(Key);
    Condition(const Condition&);
    Condition& operator=(const Condition&);
    ~Condition();

  private:
    std::string text_;
    // The expression's nodes in one block, each naming its operands by index, in the order the
    // parser made them: an operation after the nodes of its operands (left, then right), the
    // root last.
    std::vector<Expr> nodes_;
};

using ConditionPtr = std::shared_ptr<const Condition>;

}  // namespace vesk::phrasio
