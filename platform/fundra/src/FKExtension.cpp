// Loading app extensions for a host process.

#include "fundra/FKExtension.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fundra/RapidJson.h"

namespace {

// The effective user counts as well as root, so an unprivileged process may use files of its own.
bool ownedByAdministrator(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Callers that do not return bool follow this with a comma and their own failure value, as in
// "return fail(...), -1".
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

}  // namespace

// Checks the directory by name and the file through its open descriptor, so the file's type, owner
// and mode belong to what is returned. The caller must close the descriptor; -1 means failure.
int FKOpenAdministratorFile(const std::string& path, std::string* error) {
    const std::string dir = directoryOf(path);
    struct stat ds;
    // lstat does not follow links, so a directory reached through a final symbolic link is
    // refused.
    if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
        return fail(error, "directory " + dir + " is missing"), -1;
    if (!ownedByAdministrator(ds))
        return fail(error, "directory " + dir + " is not owned by the administrator"), -1;
    // Anyone who can write to the directory could replace the file, whatever the file's own mode
    // says.
    if (ds.st_mode & (S_IWGRP | S_IWOTH))
        return fail(error, "directory " + dir + " is writable by others"), -1;
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open from
    // hanging on a FIFO without a writer, which the regular-file check then turns away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail(error, "cannot open " + path), -1;
    struct stat fs;
    std::string why;
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode))
        why = path + " is not a regular file";
    else if (!ownedByAdministrator(fs))
        why = path + " is not owned by the administrator";
    else if (fs.st_mode & (S_IWGRP | S_IWOTH))
        why = path + " is writable by others";
    if (!why.empty()) {
        ::close(fd);
        return fail(error, why), -1;
    }
    return fd;
}

std::optional<FKExtensionDescription> FKExtensionReadDescription(const std::string& path,
                                                                 std::string* error) {
    int fd = FKOpenAdministratorFile(path, error);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(n));
        // Stopping here bounds memory for huge files; the text exceeds the limit by at most one
        // buffer.
        if (text.size() > kFKExtensionDescriptionMaxSize) break;
    }
    ::close(fd);
    // n is still the last read's result: zero at the end, negative on failure, positive if the
    // limit stopped the loop.
    if (n < 0) return fail(error, "cannot read " + path), std::nullopt;
    if (text.size() > kFKExtensionDescriptionMaxSize)
        return fail(error, path + " is too large"), std::nullopt;

    FKJsonDocument d;
    // Iterative parsing keeps deeply nested input from using up the stack, and the encoding flag
    // rejects invalid UTF-8.
    d.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                    text.size());
    if (d.HasParseError() || !d.IsObject())
        return fail(error, path + " is not a JSON object"), std::nullopt;
    FKExtensionDescription description;
    description.path = path;
    description.text = text;
    auto member = [&](const char* key, std::string& out) {
        auto m = d.FindMember(key);
        if (m == d.MemberEnd() || !m->value.IsString() || m->value.GetStringLength() == 0)
            return fail(error, path + ": \"" + key + "\" must be a non-empty string");
        out.assign(m->value.GetString(), m->value.GetStringLength());
        return true;
    };
    if (!member("Identifier", description.identifier) || !member("Module", description.module) ||
        !member("PrincipalClass", description.principalClass))
        return std::nullopt;
    // A relative module is taken from the description's directory: "/a/x.json" naming "m.so" gives
    // "/a/m.so". front() is valid because member() refuses empty strings.
    if (description.module.front() != '/')
        description.module = directoryOf(path) + "/" + description.module;
    return description;
}

std::shared_ptr<FKExtensionModule> FKExtensionModule::load(
    const FKExtensionDescription& description, std::string* error) {
    int fd = FKOpenAdministratorFile(description.module, error);
    if (fd < 0) return nullptr;
    // Load the very file that was checked, not whatever the path names by now.
    const std::string checked = "/proc/self/fd/" + std::to_string(fd);
    // The descriptor must stay open until dlopen returns, since the path goes through it. RTLD_NOW
    // makes unresolved symbols fail here, and RTLD_NODELETE keeps the code mapped, so entry_ stays
    // valid.
    void* handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ::close(fd);
    if (!handle) {
        // Reading dlerror() clears it, so the result is kept for both uses.
        const char* why = ::dlerror();
        fail(error, "cannot load " + description.module + ": " + (why ? why : "unknown error"));
        return nullptr;
    }
    auto entry = reinterpret_cast<FKExtensionMakePrincipalObjectFunction>(
        ::dlsym(handle, FK_EXTENSION_PRINCIPAL_ENTRY));
    if (!entry) {
        fail(error, description.module + " exports no " FK_EXTENSION_PRINCIPAL_ENTRY);
        return nullptr;
    }
    auto module = std::shared_ptr<FKExtensionModule>(new FKExtensionModule());
    module->principalClass_ = description.principalClass;
    module->entry_ = entry;
    return module;
}

std::shared_ptr<void> FKExtensionModule::makePrincipalObject(std::string* error) const {
    std::shared_ptr<void> principal;
    // The module reports failure by leaving the pointer null.
    entry_(principalClass_.c_str(), &principal);
    if (!principal) fail(error, "the module has no principal class " + principalClass_);
    return principal;
}

// Expects a mode, a description path and then the host's own arguments. Usage and loading failures
// return 2; otherwise the result is that of host.run.
int FKExtensionMain(int argc, char** argv, const FKExtensionHost& host) {
    auto usage = [&] {
        std::fprintf(stderr, "usage: %s\n", host.usage.c_str());
        return 2;
    };
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    bool known = false;
    for (const auto& m : host.modes) known = known || m == mode;
    if (!known) return usage();
    std::string error;
    auto description = FKExtensionReadDescription(argv[2], &error);
    std::shared_ptr<FKExtensionModule> module;
    std::shared_ptr<void> principal;
    // Each step runs only if the one before succeeded, so error keeps the reason of the step that
    // failed.
    if (description) module = FKExtensionModule::load(*description, &error);
    if (module) principal = module->makePrincipalObject(&error);
    if (!principal) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> arguments(argv + 3, argv + argc);
    // A non-null principal implies that description has a value, and the local module outlives the
    // run.
    return host.run(mode, *description, std::move(principal), arguments);
}
