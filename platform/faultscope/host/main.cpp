// diagnosticshost: the diagnostics host. Loads a diagnostic extension named by an
// administrator-only description and files problem reports with it.
//
//   diagnosticshost run <description> <requests.json>
//
// The requests are a JSON array of {"parameters": {...}}; each gives one JSON line on standard
// output once the extension has answered:
//   {"request": 0, "attachments": [{"path": "/...", "bytes": 120}]}
// ("bytes" is null when the file cannot be read). Exit status 0; 2 for bad input (command line,
// description, module, malformed requests; nothing is filed then).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "ParameterFile.h"
#include "faultscope/PHExtensionProvider.h"
#include "fundra/FKExtension.h"
#include "fundra/RapidJson.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    return 2;
}

void writeText(FKJsonWriter<FKJsonStringBuffer>& w, const std::string& s) {
    w.String(s.c_str(), rapidjson::SizeType(s.size()));
}

int runMode(const std::shared_ptr<PHExtensionProvider>& provider,
            const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return fail("run needs one request file");
    std::ifstream in(arguments[0], std::ios::binary);
    if (!in) return fail("cannot read " + arguments[0]);
    std::string text(diagnosticshost::kMaxRequestFile + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    std::string why;
    auto requests = diagnosticshost::parseRequests(text, &why);
    if (!requests) return fail(why);

    for (size_t n = 0; n < requests->size(); ++n) {
        auto attachments = provider->attachmentsForParameters((*requests)[n]);
        FKJsonStringBuffer buffer;
        FKJsonWriter<FKJsonStringBuffer> w(buffer);
        w.StartObject();
        w.Key("request");
        w.Uint64(n);
        w.Key("attachments");
        w.StartArray();
        for (const auto& item : attachments) {
            if (!item) continue;
            w.StartObject();
            w.Key("path");
            writeText(w, item->path());
            w.Key("bytes");
            struct stat st {};
            if (::stat(item->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                w.Uint64(uint64_t(st.st_size));
            else
                w.Null();
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        std::printf("%s\n", buffer.GetString());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    FKExtensionHost host;
    host.program = "diagnosticshost";
    host.modes = {"run"};
    host.usage = "diagnosticshost run <description> <requests.json>";
    host.run = [](const std::string&, const FKExtensionDescription&,
                  std::shared_ptr<void> principal, const std::vector<std::string>& arguments) {
        return runMode(std::static_pointer_cast<PHExtensionProvider>(principal), arguments);
    };
    return FKExtensionMain(argc, argv, host);
}
