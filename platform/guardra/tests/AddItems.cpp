// Test helper: adds `count` generic passwords named <prefix>-<n> to the keychain of the device
// root in NERITH_ROOT, so that a test can write the file from several processes at once without
// forking a process that has threads. Exits 0 when every add succeeded.
#include <cstdlib>
#include <string>

#include "guardra/GvdItem.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    const int count = std::atoi(argv[2]);
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        std::string account = prefix + "-" + std::to_string(i);
        FKData name(account.begin(), account.end());
        ok &= GvdItemAdd({{kGvdClass, FKValue(kGvdClassGenericPassword)},
                          {kGvdAttrAccessGroup, FKValue("korvane")},
                          {kGvdAttrService, FKValue("com.korvane.test")},
                          {kGvdAttrAccessible, FKValue(kGvdAttrAccessibleAfterFirstUnlock)},
                          {kGvdAttrGeneric, FKValue(name)},
                          {kGvdAttrAccount, FKValue(name)},
                          {kGvdValueData, FKValue(FKData{'y'})}},
                         nullptr) == errGvdSuccess;
    }
    return ok ? 0 : 1;
}
