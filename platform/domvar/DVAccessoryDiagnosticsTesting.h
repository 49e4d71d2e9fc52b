// Testing face of resident devices and accessory diagnostics: write the two fixture files,
// read the journal of transfers started, reset it. Production code never includes it.
#pragma once

#include <string>
#include <vector>

class DVAccessoryDiagnosticsTesting {
  public:
    // Writes "residents.json" / "diagnostics.json" beside the current root's home store.
    static bool loadResidents(const std::string& json);
    static bool loadDiagnostics(const std::string& json);
    // "initiateDiagnosticsTransfer <accessory> logSize=<n|none> delay=<s> snapshotType=<t>
    //  recordAudio=<0|1> audioClips=<0|1> cirrakMetadata=<0|1>", in the order started.
    static std::vector<std::string> journal();
    static void reset();
};
