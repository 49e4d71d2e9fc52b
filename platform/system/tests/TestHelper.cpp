// A small program for the cross-process tests of the system library. Commands:
//   post <name>                      post the notification
//   set <name> <state>               set the name's state
//   get <name>                       print the name's state
//   watch <name>                     register, print "ready", print "posted <state>" per
//                                    delivery until standard input closes
//   transaction <name>               open a transaction, exit when clean on SIGTERM; reads
//                                    commands "ping" (answers "alive") and "release"
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/Dispatch.h"
#include "system/Notify.h"
#include "system/Transaction.h"

namespace {

void say(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    (void)n;
}

std::string readLine() {
    std::string line;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line.empty() ? std::string("<eof>") : line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string command = argv[1];
    const char* name = argv[2];
    if (command == "post") return notify_post(name) == NOTIFY_STATUS_OK ? 0 : 1;
    if (command == "set" && argc == 4) {
        int token = -1;
        if (notify_register_check(name, &token) != NOTIFY_STATUS_OK) return 1;
        return notify_set_state(token, std::strtoull(argv[3], nullptr, 10)) == NOTIFY_STATUS_OK ? 0
                                                                                                : 1;
    }
    if (command == "get") {
        int token = -1;
        uint64_t state = 0;
        if (notify_register_check(name, &token) != NOTIFY_STATUS_OK) return 1;
        if (notify_get_state(token, &state) != NOTIFY_STATUS_OK) return 1;
        say(std::to_string(state));
        return 0;
    }
    if (command == "watch") {
        int token = -1;
        auto queue = dispatch_queue_create("helper.watch", DISPATCH_QUEUE_SERIAL);
        uint32_t rc = notify_register_dispatch(name, &token, queue, [](int t) {
            uint64_t state = 0;
            notify_get_state(t, &state);
            say("posted " + std::to_string(state));
        });
        if (rc != NOTIFY_STATUS_OK) return 1;
        say("ready");
        while (readLine() != "<eof>") {
        }
        notify_cancel(token);
        return 0;
    }
    if (command == "transaction") {
        signal(SIGTERM, SIG_IGN);
        auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0,
                                             dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0));
        dispatch_source_set_event_handler(source, [] {
            say("sigterm");
            os_transaction_exit_when_clean();
        });
        dispatch_activate(source);
        os_transaction_t transaction = os_transaction_create(name);
        say("ready");
        for (;;) {
            std::string line = readLine();
            if (line == "ping") say("alive");
            if (line == "release") transaction.reset();
            if (line == "<eof>") return 3;
        }
    }
    return 2;
}
