#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Runs a program the way a user or a build job would and collects what it prints.
struct ProcessResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::filesystem::path cwd;               // empty: the test's working directory
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::string input;                       // written to the program's standard input
    int timeoutSeconds = 60;                 // killed after this long
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The tmplforge binary under test (environment variable TMPLFORGE).
std::string ToolPath();

// Runs tmplforge with the given arguments (the program path is put in front).
ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A fresh directory below the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

    // Writes `text` to `relative`, creating the directories on the way; returns the full path.
    std::filesystem::path Write(const std::string& relative, const std::string& text) const;

  private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
