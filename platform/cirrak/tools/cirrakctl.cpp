// cirrakctl: looks after the cloud file of the current device root (or --file): accounts, fault
// rules, history compaction, fixtures, the journal and a dump. Meant for developers and process
// tests. Encrypted values, keys and share tokens are never shown.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cirrak/CRConstants.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CirrakTesting.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "cirrak/server/Server.h"

namespace {

// The angle brackets mark required words and the square brackets optional key=value pairs, which
// may come in any order after the fixed words because they are looked up by key.
const char* kUsage =
    "usage: cirrakctl [--file <cloud file>] <command> ...\n"
    "  accounts\n"
    "  account <name> [status=<0-4>] [encryption=0|1] [credentials=0|1]\n"
    "  lose-identity <account>\n"
    "  fault add [kind=<kind>] [scope=<1-3>] [zone=<name>] [record=<name>] [nth=<n>] "
    "[code=<code>]\n"
    "            [item=<code>] [retry-after=<s>] [server-record=1] [delay=<s>]\n"
    "  fault list | fault clear\n"
    "  compact\n"
    "  journal on|off|show|clear\n"
    "  public-zone <container> <zone>\n"
    "  public-record <container> <zone> <record name> <record type> [<key>=<text> ...]\n"
    "  dump\n";

// Collects the key=value arguments from index `from` on. Words without an equals sign are skipped,
// so a command's positional words may lie in the range. A repeated key keeps its last value.
std::map<std::string, std::string> options(int argc, char** argv, int from) {
    std::map<std::string, std::string> out;
    for (int i = from; i < argc; ++i) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        // Only the first equals sign splits, so zone=a=b gives the key zone with the value a=b.
        if (eq == std::string::npos) continue;
        out[a.substr(0, eq)] = a.substr(eq + 1);
    }
    return out;
}

// Succeeds only if the whole text is a number: 1.5 passes, 12x stops at the x and fails. `out` is
// written even on failure, so callers must check the result before using it.
bool number(const std::string& text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then leaves `end` on the terminating zero,
    // just as after a complete number.
    return !text.empty() && end && *end == '\0';
}

// Returns 2 so that scripts can tell a malformed command line from a command that was understood
// but failed, which exits with 1.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

// Each command is tested together with its minimum argument count, so a known command with too few
// words matches no branch and ends at the usage text.
int main(int argc, char** argv) {
    int first = 1;
    std::shared_ptr<cirrak::Server> server;
    if (argc > 2 && std::string(argv[1]) == "--file") {
        FKErrorPtr error;
        server = cirrak::Server::open(argv[2], &error);
        // `first` is the index of the command word, 3 after --file and its path, otherwise 1. All
        // later positions are relative to it.
        first = 3;
    } else {
        server = CirrakTesting::server();
    }
    // Tested before the server, so a missing command reports usage even when the cloud file could
    // not be opened.
    if (argc <= first) return usage();
    if (!server) {
        std::fputs("Error: the cloud file cannot be opened\n", stderr);
        return 1;
    }
    std::string command = argv[first];
    auto opts = options(argc, argv, first + 1);
    // Reads an option as a number, or gives the fallback if it is absent. A bad number ends the
    // process with 2, so commands call this before they change anything on the server. It captures
    // `opts` by reference and therefore sees a later reassignment.
    auto numeric = [&](const char* key, double fallback) {
        double v = fallback;
        auto it = opts.find(key);
        if (it != opts.end() && !number(it->second, &v)) {
            std::fprintf(stderr, "Error: %s must be a number\n", key);
            std::exit(2);
        }
        return v;
    };
    if (command == "accounts") {
        for (auto& a : server->accounts())
            std::printf("%s user=%s status=%s encryption=%d credentials=%d\n", a.name.c_str(),
                        a.userRecordName.c_str(), CRStringFromAccountStatus(a.status),
                        a.deviceToDeviceEncryption, a.validCredentials);
        return 0;
    }
    if (command == "account" && argc > first + 1) {
        auto facts = server->account(argv[first + 1], true);
        if (!facts) return 1;
        // The current facts serve as fallbacks, so encryption=0 alone leaves status and
        // credentials as they were. The cast drops fractions: status=2.7 becomes 2.
        facts->status = static_cast<int64_t>(numeric("status", static_cast<double>(facts->status)));
        facts->deviceToDeviceEncryption =
            numeric("encryption", facts->deviceToDeviceEncryption) != 0;
        facts->validCredentials = numeric("credentials", facts->validCredentials) != 0;
        // The range is checked before setAccount, so an out-of-range status is never stored.
        if (facts->status < 0 || facts->status > 4) return usage();
        if (!server->setAccount(*facts)) return 1;
        std::printf("%s user=%s\n", facts->name.c_str(), facts->userRecordName.c_str());
        return 0;
    }
    if (command == "lose-identity" && argc > first + 1)
        return server->loseIdentity(argv[first + 1]) ? 0 : 1;
    if (command == "fault" && argc > first + 1) {
        std::string sub = argv[first + 1];
        if (sub == "clear") {
            server->removeFaultRules();
            return 0;
        }
        if (sub == "list") {
            // The casts to long long match %lld on platforms where int64_t is a plain long. An
            // empty kind is printed as an asterisk.
            for (auto& r : server->faultRules())
                std::printf(
                    "%lld kind=%s scope=%lld zone=%s record=%s nth=%lld seen=%lld code=%lld "
                    "item=%lld "
                    "delay=%g\n",
                    static_cast<long long>(r.id), r.kind.empty() ? "*" : r.kind.c_str(),
                    static_cast<long long>(r.scope), r.zone.c_str(), r.record.c_str(),
                    static_cast<long long>(r.nth), static_cast<long long>(r.seen),
                    static_cast<long long>(r.code), static_cast<long long>(r.itemCode), r.delay);
            return 0;
        }
        if (sub != "add") return usage();
        opts = options(argc, argv, first + 2);
        cirrak::FaultRule rule;
        rule.kind = opts.count("kind") ? opts["kind"] : "";
        rule.zone = opts.count("zone") ? opts["zone"] : "";
        rule.record = opts.count("record") ? opts["record"] : "";
        // Options left out stay zero here, and empty in the text fields above.
        rule.scope = static_cast<int64_t>(numeric("scope", 0));
        rule.nth = static_cast<int64_t>(numeric("nth", 0));
        rule.code = static_cast<int64_t>(numeric("code", 0));
        rule.itemCode = static_cast<int64_t>(numeric("item", 0));
        rule.retryAfter = numeric("retry-after", 0);
        rule.serverRecord = numeric("server-record", 0) != 0;
        rule.delay = numeric("delay", 0);
        // An ID of zero means the rule was not added. Otherwise the ID is printed alone on its
        // line, easy for a script to capture.
        int64_t id = server->addFaultRule(rule);
        if (!id) return 1;
        std::printf("%lld\n", static_cast<long long>(id));
        return 0;
    }
    if (command == "compact") return server->compactHistory() ? 0 : 1;
    if (command == "journal" && argc > first + 1) {
        std::string sub = argv[first + 1];
        if (sub == "on" || sub == "off") {
            server->setJournalEnabled(sub == "on");
            return 0;
        }
        if (sub == "clear") {
            server->clearJournal();
            return 0;
        }
        if (sub != "show") return usage();
        for (auto& e : server->journal())
            std::printf(
                "%s %s scope=%lld zones=%s records=%s qos=%lld attribution=%s policy=%lld "
                "flags=%s\n",
                e.device.c_str(), e.kind.c_str(), static_cast<long long>(e.scope), e.zones.c_str(),
                e.records.c_str(), static_cast<long long>(e.qos), e.attribution.c_str(),
                static_cast<long long>(e.policy), e.flags.c_str());
        return 0;
    }
    if (command == "public-zone" && argc > first + 2)
        return server->createPublicZone(argv[first + 1], CRContainerEnvironmentProduction,
                                        argv[first + 2])
                   ? 0
                   : 1;
    // Without --file, the container is argv[2], the zone argv[3], the record name argv[4] and the
    // type argv[5]; fields start at argv[6]. The record constructor takes the type before the ID,
    // the reverse of the command line.
    if (command == "public-record" && argc > first + 4) {
        auto record = std::make_shared<CRRecord>(
            argv[first + 4],
            CRRecordID(argv[first + 3], CRRecordZoneID(argv[first + 2], CRCurrentUserDefaultName)));
        for (int i = first + 5; i < argc; ++i) {
            std::string a = argv[i];
            size_t eq = a.find('=');
            // Stricter than options(): a word without an equals sign or with an empty key rejects
            // the whole command, before anything is saved. An empty value is accepted, and values
            // are stored as text, so count=5 holds the string 5.
            if (eq == std::string::npos || eq == 0) return usage();
            record->setObject(a.substr(0, eq), FKValue(a.substr(eq + 1)));
        }
        // Uses the same environment as public-zone, so that a record can go into a zone made by
        // that command.
        cirrak::Caller caller{argv[first + 1], CRContainerEnvironmentProduction, "cirrakctl",
                              "cirrakctl", "cirrakctl"};
        cirrak::ModifyRequest request;
        request.save = {record};
        request.policy = CRRecordSaveAllKeys;
        cirrak::ModifyResult result;
        cirrak::ItemErrors items;
        FKErrorPtr e =
            server->modifyRecords(caller, CRDatabaseScopePublic, request, &result, &items);
        // The request as a whole can succeed while its record is refused. Only one record is sent,
        // so the first item error is taken as the command's error.
        if (!e && !items.empty()) e = items.front().second;
        if (e) {
            std::fprintf(stderr, "Error: %s\n", e->localizedDescription().c_str());
            return 1;
        }
        return 0;
    }
    if (command == "dump") {
        // Written with fputs rather than as a format string, so percent signs in stored data come
        // out unchanged.
        std::fputs(server->dump().c_str(), stdout);
        return 0;
    }
    return usage();
}
