// App extensions: loadable modules that a platform host process runs. A host reads the
// extension's description, loads the module it names and asks the module's one exported C entry
// for the principal object; FKExtensionMain is the process entry of such a host.
//
// A description is a JSON object that only the device's administrator may write (the file and its
// directory owned by root or by the user the host runs as, writable by nobody else; no link):
//
//   {"Identifier": "com.korvane.vesk.VeskAnnounceExtensions.Heraldix",
//    "Module": "/opt/nerith/lib/libHeraldix.so",      (relative: to the description's directory)
//    "PrincipalClass": "IntentHandler",
//    ...members of the host's own}
//
// The module file and its directory must pass the same test; the host loads exactly the file it
// checked. A module exports
//
//   extern "C" void FKExtensionMakePrincipalObject(const char* principalClass,
//                                                  std::shared_ptr<void>* out);
//
// which stores a new principal object of that class in *out (as a pointer to the base class the
// host's framework names, e.g. PUExtension for intents extensions) or leaves it empty for a class
// it does not have. A host links the platform libraries whole and exports their symbols, so that
// a module uses the host's copy of them (one dispatch runtime, one log per process).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define FK_EXTENSION_PRINCIPAL_ENTRY "FKExtensionMakePrincipalObject"
using FKExtensionMakePrincipalObjectFunction = void (*)(const char* principalClass,
                                                        std::shared_ptr<void>* out);

struct FKExtensionDescription {
    std::string path;  // of the description file
    std::string identifier;
    std::string module;  // absolute path of the module
    std::string principalClass;
    std::string text;  // the whole description, for the members of the host's own
};

// Descriptions larger than this are refused.
inline constexpr size_t kFKExtensionDescriptionMaxSize = 64 * 1024;

// Opens a file for reading after checking that only the administrator can write it and its
// directory (the file a regular file and no link; both owned by root or by the user this process
// runs as; neither writable by group or others); -1 with the reason in *error when it is refused
// or missing. Also what the message service reads its entitlement table and launch descriptions
// with.
int FKOpenAdministratorFile(const std::string& path, std::string* error);

// Reads and checks a description; nothing with the reason when it is refused or malformed.
std::optional<FKExtensionDescription> FKExtensionReadDescription(const std::string& path,
                                                                 std::string* error);

// A loaded module. Modules stay loaded for the life of the process.
class FKExtensionModule {
  public:
    static std::shared_ptr<FKExtensionModule> load(const FKExtensionDescription& description,
                                                   std::string* error);
    // A new principal object of the description's class, or null with the reason.
    std::shared_ptr<void> makePrincipalObject(std::string* error) const;

  private:
    std::string principalClass_;
    FKExtensionMakePrincipalObjectFunction entry_ = nullptr;
};

// What a host gives FKExtensionMain.
struct FKExtensionHost {
    std::string program;  // for messages
    // Modes the host knows, each followed by the description path and the mode's arguments.
    std::vector<std::string> modes;
    std::string usage;  // printed after "usage: " for a bad command line
    // Runs the mode with the loaded principal object; answers the exit status.
    std::function<int(const std::string& mode, const FKExtensionDescription& description,
                      std::shared_ptr<void> principal, const std::vector<std::string>& arguments)>
        run;
};

// The process entry of an extension host: `<program> <mode> <description> [arguments...]`.
// Reads the description, loads the module, makes the principal object and runs the mode. A bad
// command line, description or module prints "Error: <reason>" on standard error and answers 2.
int FKExtensionMain(int argc, char** argv, const FKExtensionHost& host);
