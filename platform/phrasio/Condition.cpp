/*
 * Turns a condition's text into a flat list of nodes and evaluates that list against JSON values
 * found by path. The parser appends an operation only after its operands, so "a and not b" becomes
 * 0: path a, 1: path b, 2: not (1), 3: and (0, 2), with the root last. Evaluation starts at that
 * last node and follows the operand indexes down. The binary form stores the nodes in the same
 * order without their indexes, and reading it rebuilds them with a stack. Changing the order in
 * which nodes are made therefore affects evaluation, the binary form and the listing of paths
 * alike.
 */
#include "phrasio/Condition.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "phrasio/BinaryStream.h"
#include "phrasio/ModelArena.h"

namespace vesk::phrasio {

namespace {

// A value during evaluation. Objects and arrays count only by whether they are empty.
struct Null {
    // All nulls are equal, and a missing value becomes this too, so "x == null" is true when x is
    // absent.
    bool operator==(const Null&) const = default;
};
struct Composite {
    bool empty;
    // Objects and arrays never equal anything.
    bool operator==(const Composite&) const { return false; }
};
using Value = std::variant<Null, bool, double, std::string, Composite>;

// Copies what it needs out of the JSON, so the result does not depend on the pointer staying
// valid. Every number becomes a double, which makes 1 and 1.0 equal.
Value FromJson(const rapidjson::Value* json) {
    if (json == nullptr || json->IsNull()) return Null{};
    if (json->IsBool()) return json->GetBool();
    if (json->IsNumber()) return json->GetDouble();
    if (json->IsString()) return std::string(json->GetString(), json->GetStringLength());
    if (json->IsArray()) return Composite{json->Empty()};
    // Only an object is left at this point, which MemberCount requires.
    return Composite{json->MemberCount() == 0};
}

bool Truthy(const Value& value) {
    if (std::holds_alternative<Null>(value)) return false;
    if (auto* b = std::get_if<bool>(&value)) return *b;
    if (auto* d = std::get_if<double>(&value)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&value)) return !s->empty();
    return !std::get<Composite>(value).empty;
}

// The numbers are those of the binary template files.
enum class Op : uint8_t {
    Or = 0,
    And = 1,
    Not = 2,
    Eq = 3,
    Ne = 4,
    Lt = 5,
    Le = 6,
    Gt = 7,
    Ge = 8,
    Literal = 9,
    // Keep this the highest number: ReadParsed refuses any operation above it as unknown.
    Path = 10,
};

// How many operands an operation takes.
int OperandCount(Op op) {
    switch (op) {
        case Op::Literal:
        case Op::Path:
            return 0;
        case Op::Not:
            return 1;
        // Or, And and the six comparisons. An operation added to the enum also lands here unless
        // it gets its own case, and ReadParsed would then take two operands for it.
        default:
            return 2;
    }
}

// Kinds of literal in the binary template files.
enum LiteralTag : uint8_t { kNull = 0, kFalse = 1, kTrue = 2, kNumber = 3, kText = 4 };

}  // namespace

// One node of the expression. An index stays -1 where the operation has no such operand (Not uses
// only the left one); the literal and the path matter only for the operation of that name.
struct Condition::Expr {
    Op op = Op::Literal;
    int32_t left = -1;  // indexes into the condition's nodes
    int32_t right = -1;
    Value literal = Null{};
    std::string path;
};

// These are defined here because the vector of nodes can only be copied or destroyed where Expr is
// a complete type, and the header merely declares it.
Condition::Condition(Key) {}
Condition::Condition(const Condition&) = default;
Condition& Condition::operator=(const Condition&) = default;
Condition::~Condition() = default;

namespace {

using Nodes = std::vector<Condition::Expr>;
// A node of the expression being read; kNone when reading failed.
using ExprPtr = int32_t;
constexpr ExprPtr kNone = -1;

bool Compare(Op op, const Value& a, const Value& b) {
    // Equality works across kinds: the variant compares the kind first, so the text "3" and the
    // number 3 are simply unequal.
    if (op == Op::Eq || op == Op::Ne) {
        bool equal = a == b;
        return op == Op::Eq ? equal : !equal;
    }
    int order = 0;
    if (auto* x = std::get_if<double>(&a); x && std::holds_alternative<double>(b)) {
        double y = std::get<double>(b);
        order = *x < y ? -1 : (*x > y ? 1 : 0);
    } else if (auto* s = std::get_if<std::string>(&a);
               s && std::holds_alternative<std::string>(b)) {
        // Texts are ordered byte by byte, not by numeric value: '10' < '9' is true because '1'
        // comes before '9'.
        order = s->compare(std::get<std::string>(b));
    } else {
        // Without an order all four comparisons are false, so "not (a < b)" does not mean "a >=
        // b": with a = "3" and b = 3 the first is true and the second false.
        return false;
    }
    switch (op) {
        case Op::Lt:
            return order < 0;
        case Op::Le:
            return order <= 0;
        case Op::Gt:
            return order > 0;
        case Op::Ge:
            return order >= 0;
        default:
            return false;
    }
}

// Evaluates the node at the given index by recursion into its operands. Or and And give a bool,
// not the operand's value, and skip the right side, including its lookups, once the left one
// decides.
Value Eval(const Nodes& nodes, ExprPtr at, const Condition::Lookup& lookup) {
    const Condition::Expr& expr = nodes[static_cast<size_t>(at)];
    switch (expr.op) {
        case Op::Or:
            return Truthy(Eval(nodes, expr.left, lookup)) ||
                   Truthy(Eval(nodes, expr.right, lookup));
        case Op::And:
            return Truthy(Eval(nodes, expr.left, lookup)) &&
                   Truthy(Eval(nodes, expr.right, lookup));
        case Op::Not:
            return !Truthy(Eval(nodes, expr.left, lookup));
        case Op::Literal:
            return expr.literal;
        case Op::Path:
            // With an empty lookup function every path evaluates to null.
            return FromJson(lookup ? lookup(expr.path) : nullptr);
        default:
            return Compare(expr.op, Eval(nodes, expr.left, lookup),
                           Eval(nodes, expr.right, lookup));
    }
}

// The dot is left out because it separates names; ParseOperand accepts it on its own. The hyphen
// is included, so "a-b" is one name and not a subtraction.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Recursive descent with one method per precedence level, from Or (loosest) down to operands. Each
// method returns the index of the node it made, or kNone after recording a reason with Fail.
class Parser {
  public:
    Parser(std::string_view text, Nodes& nodes) : text_(text), nodes_(nodes) {}

    // True when the whole text is one expression; its root is then the last node.
    bool ParseAll(std::string* error) {
        ExprPtr expr = ParseOr(0);
        SkipSpace();
        // Comparisons do not chain, so "a == b == c" stops after the first one and reports
        // unexpected text at position 8.
        if (expr != kNone && pos_ != text_.size())
            Fail("unexpected text at position " + std::to_string(pos_ + 1));
        if (!error_.empty() || expr == kNone) {
            if (error) *error = error_;
            return false;
        }
        return true;
    }

  private:
    void Fail(const std::string& message) {
        // The first message is kept, so the original cause survives while the callers unwind.
        if (error_.empty()) error_ = message;
    }

    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Takes a symbol ("&&") or a keyword ("and", which must not run on into a name).
    bool Take(std::string_view token) {
        // Whitespace is consumed even when the token does not match, which is why ParseAll can
        // report the position of the leftover text itself.
        SkipSpace();
        if (text_.substr(pos_, token.size()) != token) return false;
        // Keeps "or" from matching the start of "order". Symbols skip this check, so "a&&b" needs
        // no spaces.
        if (IsNameChar(token.front()) && pos_ + token.size() < text_.size() &&
            IsNameChar(text_[pos_ + token.size()])) {
            return false;
        }
        pos_ += token.size();
        return true;
    }

    // A new node at the end of the nodes, made in place; its index.
    ExprPtr Add(Op op, ExprPtr left = kNone, ExprPtr right = kNone) {
        // The reference is valid only until the next node is added, since the vector may move its
        // contents. Nodes refer to each other by index for the same reason.
        Condition::Expr& expr = nodes_.emplace_back();
        expr.op = op;
        expr.left = left;
        expr.right = right;
        return static_cast<ExprPtr>(nodes_.size() - 1);
    }

    ExprPtr Binary(Op op, ExprPtr left, ExprPtr right) {
        if (left == kNone || right == kNone) return kNone;
        return Add(op, left, right);
    }

    bool TooDeep(int depth) {
        // Each pair of parentheses passes through five methods that each add one to the depth. The
        // innermost operand of n pairs is at 5n + 4, so 12 pairs (64) are accepted and the 13th is
        // refused.
        if (depth <= Condition::kMaxDepth) return false;
        Fail("expression nested too deeply");
        return true;
    }

    ExprPtr ParseOr(int depth) {
        if (TooDeep(depth)) return kNone;
        // The loop makes chains group to the left: "a or b or c" becomes (a or b) or c. The level
        // below is read first, so And binds tighter than Or.
        ExprPtr left = ParseAnd(depth + 1);
        while (left != kNone && (Take("||") || Take("or")))
            left = Binary(Op::Or, left, ParseAnd(depth + 1));
        return left;
    }

    ExprPtr ParseAnd(int depth) {
        if (TooDeep(depth)) return kNone;
        ExprPtr left = ParseNot(depth + 1);
        while (left != kNone && (Take("&&") || Take("and")))
            left = Binary(Op::And, left, ParseNot(depth + 1));
        return left;
    }

    ExprPtr ParseNot(int depth) {
        if (TooDeep(depth)) return kNone;
        SkipSpace();
        // A "!" directly before "=" is not a negation but the start of "!=".
        bool bang = pos_ < text_.size() && text_[pos_] == '!' &&
                    (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '=');
        if (bang) {
            ++pos_;
        } else if (!Take("not")) {
            return ParseComparison(depth + 1);
        }
        // The operand is another negation or a whole comparison, so "!a == b" means !(a == b).
        ExprPtr operand = ParseNot(depth + 1);
        if (operand == kNone) return kNone;
        return Add(Op::Not, operand);
    }

    ExprPtr ParseComparison(int depth) {
        ExprPtr left = ParseOperand(depth + 1);
        if (left == kNone) return kNone;
        // The two-character tokens must come first: with "<" ahead of "<=", "a <= 3" would match
        // "<" and then fail on "=".
        static const std::pair<std::string_view, Op> kOps[] = {{"==", Op::Eq}, {"!=", Op::Ne},
                                                               {"<=", Op::Le}, {">=", Op::Ge},
                                                               {"<", Op::Lt},  {">", Op::Gt}};
        for (const auto& [token, op] : kOps) {
            if (Take(token)) return Binary(op, left, ParseOperand(depth + 1));
        }
        return left;
    }

    // A literal of one of the value's kinds (assigned as that kind, not as a whole value).
    template <typename Kind>
    ExprPtr Literal(Kind value) {
        const ExprPtr at = Add(Op::Literal);
        nodes_.back().literal = std::move(value);
        return at;
    }

    ExprPtr ParseOperand(int depth) {
        if (TooDeep(depth)) return kNone;
        SkipSpace();
        if (pos_ >= text_.size()) {
            Fail("expression ends where a value was expected");
            return kNone;
        }
        char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            ExprPtr inner = ParseOr(depth + 1);
            if (inner != kNone && !Take(")")) {
                Fail("missing \")\"");
                return kNone;
            }
            return inner;
        }
        if (c == '\'' || c == '"') {
            // There are no escapes: the text ends at the next quote of the same kind, and the
            // other kind may appear inside it.
            size_t end = text_.find(c, pos_ + 1);
            if (end == std::string_view::npos) {
                Fail("text without closing quote");
                return kNone;
            }
            std::string value(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return Literal(std::move(value));
        }
        // A minus counts as a sign only before a digit; otherwise it starts a name. Exponents are
        // not read, so "1e5" gives 1 and leaves "e5" as unexpected text.
        if ((c >= '0' && c <= '9') || (c == '-' && pos_ + 1 < text_.size() &&
                                       text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')) {
            size_t start = pos_++;
            while (pos_ < text_.size() &&
                   ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.')) {
                ++pos_;
            }
            std::string number(text_.substr(start, pos_ - start));
            char* end = nullptr;
            double value = std::strtod(number.c_str(), &end);
            // The loop above accepts any number of dots, and this catches the surplus: for "1.2.3"
            // the conversion stops after "1.2".
            if (end != number.c_str() + number.size()) {
                Fail("malformed number \"" + number + "\"");
                return kNone;
            }
            return Literal(value);
        }
        if (!IsNameChar(c)) {
            Fail(std::string("unexpected character \"") + c + "\" at position " +
                 std::to_string(pos_ + 1));
            return kNone;
        }
        size_t start = pos_;
        while (pos_ < text_.size() && (IsNameChar(text_[pos_]) || text_[pos_] == '.')) ++pos_;
        std::string name(text_.substr(start, pos_ - start));
        // The words are compared with the whole dotted name, so "true.x" and "nullable" are still
        // paths.
        if (name == "true") return Literal(true);
        if (name == "false") return Literal(false);
        if (name == "null") return Literal(Null{});
        if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) {
            Fail("malformed name \"" + name + "\"");
            return kNone;
        }
        const ExprPtr at = Add(Op::Path);
        nodes_.back().path = std::move(name);
        return at;
    }

    std::string_view text_;
    Nodes& nodes_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::shared_ptr<Condition> Condition::Parse(const std::string& text, std::string* error) {
    if (text.size() > kMaxLength) {
        if (error) *error = "condition longer than " + std::to_string(kMaxLength) + " characters";
        return nullptr;
    }
    auto condition = std::make_shared<Condition>(Key());
    // About one node for every three characters; more only for expressions that need them.
    condition->nodes_.reserve(std::min<size_t>(text.size() / 3 + 1, 64));
    Parser parser(text, condition->nodes_);
    // On failure the partly filled condition is dropped along with its nodes.
    if (!parser.ParseAll(error)) return nullptr;
    condition->text_ = text;
    return condition;
}

void Condition::WriteParsed(BinaryWriter& out) const {
    // ReadParsed takes the fields in exactly this order. Operand indexes are not written, because
    // the node order and each operation's operand count determine them.
    out.Text(text_);
    out.Count(nodes_.size());
    for (const Expr& node : nodes_) {
        out.U8(static_cast<uint8_t>(node.op));
        if (node.op == Op::Path) {
            out.Text(node.path);
        } else if (node.op == Op::Literal) {
            // The reader makes no other literal.
            if (auto* b = std::get_if<bool>(&node.literal)) {
                out.U8(*b ? kTrue : kFalse);
            } else if (auto* d = std::get_if<double>(&node.literal)) {
                out.U8(kNumber);
                // The bits are stored as they are, so the number comes back exactly, without
                // passing through text.
                out.U64(std::bit_cast<uint64_t>(*d));
            } else if (auto* text = std::get_if<std::string>(&node.literal)) {
                out.U8(kText);
                out.Text(*text);
            } else {
                out.U8(kNull);
            }
        }
    }
}

std::shared_ptr<Condition> Condition::ReadParsed(BinaryReader& in, ModelArena* arena) {
    std::string text = in.Text();
    const uint32_t count = in.Count();
    if (in.Failed()) return nullptr;
    // Within the limits of Parse: every node stands for at least one character of the text.
    if (text.size() > kMaxLength || count == 0 || count > text.size()) {
        in.Fail("invalid condition \"" + text + "\"");
        return nullptr;
    }
    auto condition =
        arena ? arena->MakeShared<Condition>(Key()) : std::make_shared<Condition>(Key());
    Nodes& nodes = condition->nodes_;
    // Sized once, after the count has been checked against the text, so a bad count cannot cause a
    // huge allocation and the references into the nodes stay valid during the loop.
    nodes.resize(count);
    // The nodes read whose operation is still to come, the latest last.
    static thread_local std::vector<ExprPtr> waiting;
    // The vector is kept per thread to reuse its memory, and a call that failed may have left
    // entries in it.
    waiting.clear();
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
        Expr& node = nodes[i];
        const uint8_t op = in.U8();
        if (op > static_cast<uint8_t>(Op::Path)) {
            in.Fail("invalid condition \"" + text + "\": unknown operation");
            break;
        }
        node.op = static_cast<Op>(op);
        const int operands = OperandCount(node.op);
        if (waiting.size() < static_cast<size_t>(operands)) {
            in.Fail("invalid condition \"" + text + "\": operation without its operands");
            break;
        }
        // The operands are the latest nodes waiting, the right one last.
        if (operands == 2) {
            // For the nodes a, b, And the stack goes [0], [0, 1], and And then takes right = 1 and
            // left = 0, leaving [2]. Operands always have lower indexes than their operation, so
            // evaluation cannot run in a circle.
            node.right = waiting.back();
            waiting.pop_back();
        }
        if (operands >= 1) {
            node.left = waiting.back();
            waiting.pop_back();
        }
        if (node.op == Op::Path) {
            node.path = in.Text();
            if (!in.Failed() && node.path.empty())
                in.Fail("invalid condition \"" + text + "\": empty name");
        } else if (node.op == Op::Literal) {
            switch (in.U8()) {
                case kNull:
                    break;
                case kFalse:
                    node.literal = false;
                    break;
                case kTrue:
                    node.literal = true;
                    break;
                case kNumber:
                    node.literal = std::bit_cast<double>(in.U64());
                    break;
                case kText:
                    node.literal = in.Text();
                    break;
                default:
                    in.Fail("invalid condition \"" + text + "\": unknown literal");
            }
        }
        waiting.push_back(static_cast<ExprPtr>(i));
    }
    // Exactly one node may remain, and it is the last one read, which Evaluate takes as the root.
    // Two paths with no operation would leave two.
    if (!in.Failed() && waiting.size() != 1)
        in.Fail("invalid condition \"" + text + "\": operands without an operation");
    if (in.Failed()) return nullptr;
    // Moved only now because the failure messages above still quote the text.
    condition->text_ = std::move(text);
    return condition;
}

std::vector<std::string> Condition::GetReferencedPaths() const {
    // Nodes stand in the order they were read.
    std::vector<std::string> paths;
    for (const Expr& node : nodes_) {
        // Repeats are kept: "a == 1 or a == 2" gives "a" twice.
        if (node.op == Op::Path) paths.push_back(node.path);
    }
    return paths;
}

bool Condition::Evaluate(const Lookup& lookup) const {
    // A condition without nodes is false, and the check also keeps size() - 1 from wrapping
    // around.
    return !nodes_.empty() && Truthy(Eval(nodes_, static_cast<ExprPtr>(nodes_.size() - 1), lookup));
}

}  // namespace vesk::phrasio
