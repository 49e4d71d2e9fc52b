// Change tokens as they come back from preferences: an archive holding a token (or a zone ID),
// then the token handed to a zone-changes fetch. Nothing may crash; a token that cannot be read
// answers CRErrorChangeTokenExpired.
#include <cstdlib>
#include <filesystem>

#include "cirrak/CRError.h"
#include "cirrak/CRServerChangeToken.h"
#include "cirrak/server/Server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<cirrak::Server> server = [] {
        auto dir =
            std::filesystem::temp_directory_path() / ("cirrak-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        FKErrorPtr error;
        return cirrak::Server::open((dir / "cloud.db").string(), &error);
    }();
    CRRegisterSecureCodingClasses();
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {FKDictionaryClassName, "CRServerChangeToken", "CRRecordZoneID", "CRRecordID"}, archive);
    (void)v.description();
    if (!server) return 0;
    cirrak::Caller caller{"fuzz", 1, "fuzzer", "fuzz", "fuzz"};
    auto token =
        std::make_shared<CRServerChangeToken>(FKData(data, data + std::min<size_t>(size, 64)));
    std::vector<CRRecordPtr> changed;
    std::vector<std::pair<CRRecordID, std::string>> deleted;
    std::vector<CRRecordZoneID> zc, zd;
    CRServerChangeTokenPtr out;
    FKErrorPtr e = server->databaseChanges(caller, CRDatabaseScopePrivate, token, &zc, &zd, &out);
    if (e && !CRErrorIsCode(e, CRErrorChangeTokenExpired)) std::abort();
    e = server->zoneChanges(caller, CRDatabaseScopePrivate, CRRecordZoneID(), token, &changed,
                            &deleted, &out);
    if (e && !CRErrorIsCode(e, CRErrorChangeTokenExpired)) std::abort();
    return 0;
}
