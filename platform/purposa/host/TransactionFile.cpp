/*
 * Parses the text of a transaction file into a list that is ready to deliver, or gives up at the
 * first fault with one message. Size and syntax are checked on the whole text, then each element
 * is read member by member, and after that its class and steps are checked against the settings
 * and stepsOfClass. The result is all or nothing: a fault in the last element discards those
 * before it, so run mode makes no call from a file that is partly wrong.
 */
#include "TransactionFile.h"

#include <algorithm>

#include "fundra/RapidJson.h"
#include "purposa/PUJSON.h"

namespace intenthost {

std::optional<std::vector<Transaction>> parseTransactions(const std::string& text,
                                                          const HostSettings& settings,
                                                          std::string* error) {
    if (text.size() > kMaxTransactionFile) {
        *error = "the transaction file is too large";
        return std::nullopt;
    }
    FKJsonDocument d;
    // Iterative parsing keeps deep nesting from using up the call stack, and the encoding flag
    // rejects text that is not valid UTF-8.
    d.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                    text.size());
    if (d.HasParseError()) {
        *error = "malformed JSON at offset " + std::to_string(d.GetErrorOffset()) + ": " +
                 rapidjson::GetParseError_En(d.GetParseError());
        return std::nullopt;
    }
    if (!d.IsArray()) {
        *error = "the transaction file must hold a JSON array";
        return std::nullopt;
    }
    std::vector<Transaction> transactions;
    size_t n = 0;
    for (const auto& t : d.GetArray()) {
        // Numbering starts at 0, so a fault in the second element reads "transaction 1: ...".
        const std::string where = "transaction " + std::to_string(n++) + ": ";
        auto fail = [&](const std::string& why) {
            *error = where + why;
            return std::nullopt;
        };
        if (!t.IsObject()) return fail("must be an object");
        Transaction transaction;
        for (const auto& m : t.GetObject()) {
            const std::string name(m.name.GetString(), m.name.GetStringLength());
            if (name == "intent") {
                std::string why;
                transaction.intent = purposa::json::decodeIntentValue(&m.value, &why);
                if (!transaction.intent) return fail(why);
            } else if (name == "steps") {
                if (!m.value.IsArray()) return fail("\"steps\" must be an array of step names");
                for (const auto& s : m.value.GetArray()) {
                    if (!s.IsString()) return fail("\"steps\" must be an array of step names");
                    transaction.steps.emplace_back(s.GetString(), s.GetStringLength());
                }
            } else if (name == "complete") {
                if (!m.value.IsBool()) return fail("\"complete\" must be a boolean");
                transaction.complete = m.value.GetBool();
            } else {
                return fail("unknown member \"" + name + "\"");
            }
        }
        // Members may come in any order, so whatever depends on the class waits until the loop has
        // ended.
        if (!transaction.intent) return fail("needs an \"intent\"");
        const std::string cls = transaction.intent->className();
        if (!settings.intents.count(cls)) return fail("the extension does not handle " + cls);
        const auto steps = stepsOfClass(cls);
        // An absent member means all steps, while an explicit empty array stays empty and delivers
        // none; testing steps.empty() would mix the two up.
        if (!t.HasMember("steps")) transaction.steps = steps;
        for (const auto& s : transaction.steps)
            if (std::find(steps.begin(), steps.end(), s) == steps.end())
                return fail("\"" + s + "\" is no step of " + cls);
        transactions.push_back(std::move(transaction));
    }
    return transactions;
}

}  // namespace intenthost
