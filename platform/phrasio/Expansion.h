#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "phrasio/Context.h"
#include "phrasio/ExpansionType.h"
#include "phrasio/JsonObject.h"

namespace vesk::phrasio {

// Expansion lists every answer a dialog CAT can give. The root group and the fallback group are
// expanded as the keys "root" and "fallback" (the fallback only when the file has one). A
// variant is one possible answer: the dialogs execution would choose, their full texts joined
// with a space. <all> yields every combination of its nodes' variants, <one> and <first> the
// variants of each of their nodes. Conditions are passed over unless they are evaluated with
// the request's parameters; then nodes whose condition is false yield nothing and <first>
// yields only its first node that yields anything. Without "expand options" a <one> group
// yields only its first alternative. Variables take their value from the dialog's and the
// file's variables, then the request's parameters and global parameters, then the author's
// stand-in text, and are written "{name}" when none has one.

// In-memory expansions (File::ExpandAsDAG) hold at most this many variants.
inline constexpr uint64_t kMaxInMemoryExpansionVariants = 100000;
// Streamed expansions stop before they begin when the CAT has more variants than this.
inline constexpr uint64_t kMaxStreamedExpansionVariants = 1000000;

struct ExpansionOptions {
    bool evaluateConditions = false;
    bool expandOptions = false;
    CATExpansionType type = CATExpansionType::Plain;
    uint64_t maxVariants = kMaxStreamedExpansionVariants;
};

struct ExpansionVariant {
    std::string print;
    std::string speak;
    std::vector<std::string> dialogIds;  // filled for CATExpansionType::Rich
};

// Receives the variants one at a time, key by key in key order. A false result stops the
// expansion.
class ExpansionSink {
  public:
    virtual ~ExpansionSink() = default;
    virtual bool BeginKey(const std::string& key, uint64_t variantCount) = 0;
    virtual bool AddVariant(const ExpansionVariant& variant) = 0;
    virtual bool EndKey() = 0;
};

// How many variants each key has (keys without any are left out), counted without making them.
// Counts beyond UINT64_MAX stay at UINT64_MAX.
struct ExpansionCount {
    std::vector<std::pair<std::string, uint64_t>> keys;
    uint64_t total = 0;
};
ExpansionCount CountExpansion(Context& context, const ExpansionOptions& options);

// Expands the context's file into the sink. The variants are made one after the other and
// never held together. False with the reason in `error` when there is no dialog CAT file, the
// CAT has more than options.maxVariants variants (nothing is then sent), or the sink stopped.
bool ExpandFile(Context& context, const ExpansionOptions& options, ExpansionSink& sink,
                std::string* error);

// Loads the CAT that an execute-style request names ("templateDir", "catId", "locale",
// "parameters", "globalParameters"); a non-empty override replaces the request's template
// directory, CAT id or locale. Never null: on failure the context has no file and its error
// says why.
std::shared_ptr<Context> PrepareRequestFromJson(const std::string& request,
                                                const std::string& templateDirOverride,
                                                const std::string& catIdOverride,
                                                const std::string& localeOverride);

// What a request for the context's CAT can see besides its own parameters: "schemas" (every
// type schema of the template directories: type name to its description, base type and
// property types) and "globalParameters" (the names the engine computes and the request's
// global parameters, name to type or value).
JSONObj GetAllSchemasAndGlobalParams(Context& context);

}  // namespace vesk::phrasio
