// Testing face of the log file that every process of a device root appends to
// ("<root>/var/log/system.log"): process tests read what the programs they started logged.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct LogFileLine {
    std::string program;
    std::string level;  // as written, e.g. "Default", "Error"
    std::string subsystem;
    std::string category;
    std::string message;
};

class LogFileReader {
  public:
    explicit LogFileReader(std::string root) : path_(std::move(root) + "/var/log/system.log") {}

    // Every line of the file, in order; lines of the subsystem only when one is given.
    std::vector<LogFileLine> lines(const std::string& subsystem = {}) const {
        std::vector<LogFileLine> out;
        std::ifstream in(path_);
        std::string text;
        while (std::getline(in, text)) {
            LogFileLine l;
            if (!parse(text, &l)) continue;
            if (subsystem.empty() || l.subsystem == subsystem) out.push_back(std::move(l));
        }
        return out;
    }
    std::vector<std::string> messages(const std::string& subsystem = {}) const {
        std::vector<std::string> out;
        for (auto& l : lines(subsystem)) out.push_back(std::move(l.message));
        return out;
    }

    // Reads the file again until `done` holds for its lines or `limit` has passed (the programs
    // that write it run in other processes); answers whether it held.
    bool waitUntil(const std::function<bool(const std::vector<LogFileLine>&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done(lines())) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Until a line of the subsystem carries exactly `message`.
    bool waitForMessage(const std::string& subsystem, const std::string& message,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return waitUntil(
            [&](const std::vector<LogFileLine>& all) {
                for (const auto& l : all)
                    if (l.subsystem == subsystem && l.message == message) return true;
                return false;
            },
            limit);
    }

  private:
    // "<time> <program>[<pid>:<tid>] <Level> [<subsystem>:<category>] <message>"
    static bool parse(const std::string& text, LogFileLine* l) {
        size_t programStart = text.find(' ');
        size_t bracket = text.find('[', programStart);
        size_t afterIds = text.find("] ", bracket);
        if (programStart == std::string::npos || bracket == std::string::npos ||
            afterIds == std::string::npos)
            return false;
        l->program = text.substr(programStart + 1, bracket - programStart - 1);
        size_t levelStart = afterIds + 2;
        size_t tag = text.find(" [", levelStart);
        if (tag == std::string::npos) return false;
        l->level = text.substr(levelStart, tag - levelStart);
        if (l->level.size() >= 2 && l->level.front() == '<' && l->level.back() == '>')
            l->level = l->level.substr(1, l->level.size() - 2);
        size_t colon = text.find(':', tag + 2);
        size_t close = text.find("] ", tag + 2);
        if (colon == std::string::npos || close == std::string::npos || colon > close) return false;
        l->subsystem = text.substr(tag + 2, colon - tag - 2);
        l->category = text.substr(colon + 1, close - colon - 1);
        l->message = text.substr(close + 2);
        return true;
    }

    std::string path_;
};
