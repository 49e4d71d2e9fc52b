/*
 * Looks up one entitlement of a program in the device's entitlement table, keyed by the path of
 * its executable. The path is read once, when the task is made, while the table is asked for again
 * on each lookup.
 */
#include "guardra/GvdTask.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "relm/EntitlementTable.h"
#include "relm/FKRelmArgumentCodec.h"

GvdTaskRef GvdTaskCreateFromSelf() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return nullptr;
    return std::make_shared<const GvdTask>(exe.string());
}

FKValue GvdTaskCopyValueForEntitlement(const GvdTaskRef& task, const std::string& entitlement,
                                       FKErrorPtr* error) {
    if (!task) {
        FKSetError(error, FKError::posix(EINVAL, "No task to read entitlements of."));
        return {};
    }
    std::string why;
    auto table = relm::EntitlementTable::load(relm::EntitlementTable::path(), &why);
    if (!table) {
        // A missing table grants nothing and is no error; a refused one is.
        if (access(relm::EntitlementTable::path().c_str(), F_OK) != 0) return {};
        FKSetError(error, FKError::posix(EACCES, "The entitlement table was refused: " + why));
        return {};
    }
    const relm::EntitlementRecord* record = table->lookup(task->executable());
    // An unlisted executable, a record without entitlements and an absent key all give an empty
    // value and leave error as it was, so only error tells a refused table from a right that was
    // not granted.
    if (!record || !record->entitlements) return {};
    auto value = relm_dictionary_get_value(record->entitlements, entitlement.c_str());
    return value ? FKRelmValueFromMessageValue(value) : FKValue();
}
