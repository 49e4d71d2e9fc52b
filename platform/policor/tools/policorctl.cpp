// policorctl: installs and removes configuration profiles of the device root.
//
//   policorctl install <profile.plist>   a profile dictionary (XML or binary property list)
//   policorctl remove <identifier>
//   policorctl list
#include <cstdio>

#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "policor/PQProfileConnection.h"

// Picks a command by its name and exact argument count, so "install" without a path gets the usage
// text. The steps of install and remove share one error object, printed on failure. Exits with 0
// on success, 1 on failure and 64 on wrong usage.
int main(int argc, char** argv) {
    FKErrorPtr error;
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "install" && argc == 3) {
        auto data = FKReadFile(argv[2], kPQMaxProfileFileBytes, &error);
        // An unreadable file skips parsing and leaves the value empty, so the read error is still
        // there to print.
        FKValue profile =
            data ? FKPropertyListSerialization::propertyListWithData(*data, nullptr, &error)
                 : FKValue();
        if (profile && PQProfileConnection::installProfile(profile, &error)) return 0;
    } else if (command == "remove" && argc == 3) {
        if (PQProfileConnection::removeProfileWithIdentifier(argv[2], &error)) return 0;
    } else if (command == "list" && argc == 2) {
        for (const auto& p :
             PQProfileConnection::sharedConnection()->installedProfilesWithFilterFlags(3))
            std::printf("%s\n", p->identifier().c_str());
        return 0;
    } else {
        std::fprintf(stderr,
                     "usage: policorctl install <profile.plist> | remove <identifier> | list\n");
        return 64;
    }
    // Reached only when install or remove did not succeed; "failed" covers a failure that set no
    // error.
    std::fprintf(stderr, "Error: %s\n", error ? error->localizedDescription().c_str() : "failed");
    return 1;
}
