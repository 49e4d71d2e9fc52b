// Runs `intenthost run` on a temporary device root and reads back what it left: its JSON lines,
// exit status, the announcement framework's journal and the extension's log lines.
#pragma once

#include <stdexcept>

// A test that reads a member the line lacks fails instead of ending the program.
#define RAPIDJSON_ASSERT(x) \
    if (!(x)) throw std::logic_error("JSON line lacks what the test reads: " #x)
#include <sndfile.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fundra/DeviceRootTesting.h"
#include "fundra/RapidJson.h"
#include "system/ProgramRunTesting.h"

namespace heraldix_test {

// Prepares a temporary device tree, runs the intents host on it and turns what the host leaves
// behind into a RunResult for tests to query. A test writes its description and fixtures first,
// then calls run(), which clears the old journal and log, starts the program and parses its
// output. The assertion macro must be defined before RapidJSON's headers are first included, since
// they otherwise use their own. Pointers and references handed out by RunResult point into its
// vectors, so they end when the result is destroyed or assigned again.
inline constexpr const char* kEndpoint = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kOtherEndpoint = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// One parsed JSON line.
class Line {
  public:
    explicit Line(const std::string& text) : text_(text) { doc_.Parse(text.c_str()); }
    // A missing key gives a shared null value, so the first lookup does not throw. A second lookup
    // on that null, as in line["result"]["code"], goes through RapidJSON's own operator and throws
    // by way of the assertion macro.
    const rapidjson::Value& operator[](const char* key) const {
        static const rapidjson::Value null;
        if (!doc_.IsObject() || !doc_.HasMember(key)) return null;
        return doc_[key];
    }
    bool has(const char* key) const { return doc_.IsObject() && doc_.HasMember(key); }
    // Gives an empty string both for a missing member and for one that is no string; has() tells
    // whether the member is there.
    std::string str(const char* key) const {
        const auto& v = (*this)[key];
        return v.IsString() ? v.GetString() : std::string();
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    FKJsonDocument doc_;
};

// For values nested inside a line: it checks object, member and type first, so it answers `none`
// where a plain lookup would throw.
inline std::string stringOr(const rapidjson::Value& v, const char* key, const char* none = "") {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString()) return none;
    return v[key].GetString();
}

struct RunResult {
    // Stays -1 until runFile stores the program's exit status.
    int status = -1;
    std::vector<Line> lines;       // standard output
    std::string errorText;         // standard error
    std::vector<Line> journal;     // the announcement framework's calls
    std::vector<std::string> log;  // messages of the extension's log subsystem
    // Grows in step with `log`: the same index is the same log line, with an empty string where no
    // level was found.
    std::vector<std::string> logLevels;

    // Lines of a transaction (in call order).
    std::vector<const Line*> of(size_t transaction) const {
        // Output order is kept, so for a read with default steps entry 0 is confirm and entry 1 is
        // handle. Lines without an unsigned transaction number are passed over.
        std::vector<const Line*> out;
        for (const auto& l : lines)
            if (l["transaction"].IsUint64() && l["transaction"].GetUint64() == transaction)
                out.push_back(&l);
        return out;
    }
    const Line& line(size_t transaction, size_t call = 0) const {
        // Stands in for a call that was not reported, so a test sees null members instead of
        // indexing past the end.
        static const Line none("{}");
        auto all = of(transaction);
        return call < all.size() ? *all[call] : none;
    }
    bool logged(const std::string& message) const {
        // Compares the whole message, not a part of it.
        for (const auto& m : log)
            if (m == message) return true;
        return false;
    }
    size_t loggedCount(const std::string& message) const {
        size_t n = 0;
        for (const auto& m : log) n += m == message;
        return n;
    }
    std::vector<const Line*> calls(const std::string& name) const {
        std::vector<const Line*> out;
        for (const auto& j : journal)
            if (j.str("call") == name) out.push_back(&j);
        return out;
    }
};

class HostRoot {
  public:
    HostRoot() {
        root_.write("/etc/log.conf", "private_data = 1\nstderr = 0\n");
        // A default description, so a root can run at once; a later description() call overwrites
        // the same file.
        description(R"("CallTimeLimit": 10)");
    }

    const std::string& path() const { return root_.path(); }
    void write(const std::string& relative, const std::string& text, mode_t mode = 0644,
               mode_t dirMode = 0755) const {
        root_.write(relative, text, mode, dirMode);
    }

    // Writes the extension description with extra members.
    void description(const std::string& extra, mode_t mode = 0644) const {
        // `extra` is bare member text without a leading comma. For example, "CallTimeLimit": 0.3
        // is put after the Intents list with a comma before it, and an empty text adds nothing, so
        // the JSON stays valid either way.
        root_.write(
            "/Library/Extensions/Heraldix.json",
            std::string(R"({"Identifier": "com.korvane.vesk.VeskAnnounceExtensions.Heraldix",
                      "Module": ")") +
                HERALDIX_MODULE + R"(",
                      "PrincipalClass": "IntentHandler",
                      "Intents": ["PUSendAnnouncementIntent", "PUReadAnnouncementIntent",
                                  "PUStopAnnouncementIntent", "PUPlayAnnouncementSoundIntent",
                                  "PUIntent"])" +
                (extra.empty() ? "" : ", " + extra) + "}",
            mode);
    }
    std::string descriptionPath() const { return path() + "/Library/Extensions/Heraldix.json"; }

    void heraldaFixture(const std::string& json) const {
        // The fixture stays in place for later runs on this root until it is written again.
        write("/var/db/heralda/fixture.json", json);
    }
    void helporaFixture(const std::string& json) const {
        write("/var/db/helpora/fixture.json", json);
    }

    // A 16-bit PCM WAV file of `frames` frames at 1000 Hz below the root; answers its file URL.
    std::string wav(const std::string& name, sf_count_t frames) const {
        const std::string file = path() + "/audio/" + name;
        // Writing an empty file through the root first puts the audio directory in place, which
        // sf_open would not create.
        root_.write("/audio/" + name, "");
        SF_INFO info{};
        // At 1000 Hz a frame lasts one millisecond, so 1500 frames make 1.5 seconds.
        info.samplerate = 1000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        std::vector<short> silence(size_t(frames), 0);
        if (f) {
            sf_writef_short(f, silence.data(), frames);
            // Closing completes the header with the final length, so it must come before anyone
            // reads the duration.
            sf_close(f);
        }
        return "file://" + file;
    }

    // Runs intenthost on the transactions (a JSON array text) with the description at `desc`
    // (default: the root's).
    RunResult run(const std::string& transactions, const std::string& desc = {}) const {
        // The journal and log are removed next, so the result holds this run's entries alone;
        // fixtures and other files in the root remain.
        root_.write("/transactions.json", transactions);
        ::unlink((path() + "/var/db/heralda/journal.jsonl").c_str());
        ::unlink((path() + "/var/log/system.log").c_str());
        return runFile(path() + "/transactions.json", desc);
    }

    RunResult runFile(const std::string& file, const std::string& desc = {}) const {
        // Unlike run(), this clears nothing, so journal and log entries of an earlier run would be
        // read in again.
        RunResult r;
        const ProgramRun run =
            RunProgram(INTENTHOST_PROGRAM,
                       {"intenthost", "run", desc.empty() ? descriptionPath() : desc, file});
        r.status = run.status;
        r.errorText = run.err;
        for (const auto& l : split(run.out)) r.lines.emplace_back(l);
        for (const auto& l : split(slurp(path() + "/var/db/heralda/journal.jsonl")))
            r.journal.emplace_back(l);
        // The tag stops at the colon because a category follows it. In "<Error> [tag:x] Playback
        // Completed" the search for "] " finds the end of the category, and the message begins two
        // characters later.
        const std::string tag = "[com.korvane.hailcast.intentExtension:";
        for (const auto& l : split(slurp(path() + "/var/log/system.log"))) {
            size_t at = l.find(tag);
            if (at == std::string::npos) continue;
            size_t close = l.find("] ", at);
            if (close == std::string::npos) continue;
            r.log.push_back(l.substr(close + 2));
            // Searching backwards from the tag takes the angle brackets nearest before it, so
            // brackets inside the message cannot be mistaken for the level.
            size_t levelEnd = l.rfind('>', at);
            size_t levelStart = l.rfind('<', at);
            r.logLevels.push_back(levelStart != std::string::npos && levelEnd != std::string::npos
                                      ? l.substr(levelStart + 1, levelEnd - levelStart - 1)
                                      : "");
        }
        return r;
    }

    static std::string slurp(const std::string& file) {
        // A file that does not exist reads as empty text, so a run that wrote no journal gives an
        // empty list rather than an error.
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l))
            if (!l.empty()) lines.push_back(l);
        return lines;
    }

    FKTemporaryDeviceRoot root_{"heraldix"};
};

}  // namespace heraldix_test
