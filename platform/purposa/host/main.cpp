// intenthost: the intents host. Loads an intents extension named by an administrator-only
// description and delivers intents to it.
//
//   intenthost run <description> <transactions.json>   delivers the file's transactions, one
//       JSON line per call on standard output; exit 0 when every call was answered exactly
//       once, 1 otherwise, 2 for bad input
//   intenthost serve <description>                     serves relm messages (started by spawnerd)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "IntentHost.h"
#include "Serve.h"
#include "TransactionFile.h"
#include "fundra/FKExtension.h"

namespace {

// Keeps a line and its newline together when lines are written from more than one thread; the line
// callbacks of both modes take it.
std::mutex gOutput;

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutput);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // A reader on a pipe gets the line at once, not when the buffer fills.
    std::fflush(stdout);
}

// Returns the exit status for bad input, so callers can write return fail(...).
int fail(const std::string& why) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    return 2;
}

// Reads and checks all input before the host is created, so bad input ends with 2 and no call
// made.
int runMode(const FKExtensionDescription& description, std::shared_ptr<PUExtension> principal,
            const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return fail("run needs one transaction file");
    std::string why;
    auto settings = intenthost::readHostSettings(description.text, &why);
    if (!settings) return fail(why);
    std::ifstream in(arguments[0], std::ios::binary);
    if (!in) return fail("cannot read " + arguments[0]);
    // One byte more than the limit is asked for, so that an oversized file is noticed and not cut
    // short: of a 20 MiB file 16777217 bytes are read, which parseTransactions refuses as more
    // than 16777216.
    std::string text(intenthost::kMaxTransactionFile + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    auto transactions = intenthost::parseTransactions(text, *settings, &why);
    if (!transactions) return fail(why);

    intenthost::IntentHost host(std::move(principal), *settings, printLine);
    bool allAnswered = true;
    for (size_t t = 0; t < transactions->size(); ++t) {
        const auto& transaction = (*transactions)[t];
        for (const auto& step : transaction.steps) {
            auto outcome = host.call(t, transaction.intent, step);
            printLine(outcome.line);
            // A step that was not answered exactly once changes the exit status but does not stop
            // the steps after it.
            allAnswered = allAnswered && outcome.answeredOnce;
        }
        // Without an identifier there is nothing to name the transaction by, so it is not ended.
        if (transaction.complete && transaction.intent->identifier)
            host.complete(*transaction.intent->identifier);
    }
    return allAnswered && !host.sawBadAnswers() ? 0 : 1;
}

int serveMode(const FKExtensionDescription& description, std::shared_ptr<PUExtension> principal,
              const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return fail("serve takes no further arguments");
    std::string why;
    auto settings = intenthost::readHostSettings(description.text, &why);
    if (!settings) return fail(why);
    // Static because serve() does not return and its message handler refers to the host, which
    // must live as long as the process. Its lines go to stderr; a peer gets the line of its call
    // in the reply.
    static intenthost::IntentHost host(std::move(principal), *settings, [](const std::string& l) {
        std::lock_guard<std::mutex> lock(gOutput);
        std::fprintf(stderr, "%s\n", l.c_str());
    });
    intenthost::serve(description.identifier, host);
}

}  // namespace

int main(int argc, char** argv) {
    FKExtensionHost host;
    host.program = "intenthost";
    host.modes = {"run", "serve"};
    host.usage =
        "intenthost run <description> <transactions.json>\n"
        "       intenthost serve <description>";
    host.run = [](const std::string& mode, const FKExtensionDescription& description,
                  std::shared_ptr<void> principal, const std::vector<std::string>& arguments) {
        // An unchecked cast from void: it holds only if the principal was created as a
        // PUExtension.
        auto extension = std::static_pointer_cast<PUExtension>(principal);
        if (mode == "run") return runMode(description, std::move(extension), arguments);
        return serveMode(description, std::move(extension), arguments);
    };
    const int status = FKExtensionMain(argc, argv, host);
    std::fflush(stdout);
    return status;
}
