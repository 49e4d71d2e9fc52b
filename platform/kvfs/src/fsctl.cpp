// fsctl on the simulated volumes: the statistics request reads a volume's purgeable figures;
// the purge request frees space on it and journals what was asked.
#include <cerrno>
#include <string>

#include "kvfs/KVFS.h"
#include "kvfs/KVFSVolumes.h"

namespace {

uint64_t arrayNumber(const FKValue& volume, const char* key, int index) {
    return volume.objectForKey(key).objectAtIndex(size_t(index)).unsignedIntegerValue();
}

// Builds the new array from the old one with a single figure changed. The resize pads a short or
// absent array with zeros and cuts a long one, so the index is in range for types 0 to 12.
FKArray withArrayNumber(const FKValue& volume, const char* key, int index, uint64_t value) {
    FKArray a;
    if (const FKArray* old = volume.objectForKey(key).asArray()) a = *old;
    a.resize(KVFS_PURGEABLE_TYPE_COUNT, FKValue(0));
    a[size_t(index)] = FKValue(static_cast<unsigned long long>(value));
    return a;
}

int fail(int err) {
    errno = err;
    return -1;
}

int purgeableStats(const FKValue& volume, kvfs_purgeable_stats* stats) {
    // A fault set for the volume is answered before the caller's record is touched.
    if (int err = int(volume.objectForKey("StatsError").integerValue())) return fail(err);
    for (int t = 0; t < KVFS_PURGEABLE_TYPE_COUNT; ++t) {
        stats->files[t] = arrayNumber(volume, "PurgeableFiles", t);
        stats->bytes[t] = arrayNumber(volume, "PurgeableBytes", t);
    }
    return 0;
}

// Frees space of the volume as its description says; false with err on a fault.
bool purge(FKDictionary& volume, kvfs_purge_files* record, int* err) {
    FKValue v(volume);
    if (int e = int(v.objectForKey("PurgeError").integerValue())) {
        *err = e;
        return false;
    }
    bool oneType = record->flags & KVFS_PURGE_ONE_TYPE;
    // The type is checked just when the flag asks for it; otherwise it plays no part in the purge,
    // though the journal still records it.
    if (oneType && record->type >= uint32_t(KVFS_PURGEABLE_TYPE_COUNT)) {
        *err = EINVAL;
        return false;
    }
    uint64_t available = 0;
    for (int t = 0; t < KVFS_PURGEABLE_TYPE_COUNT; ++t)
        if (!oneType || uint32_t(t) == record->type) {
            uint64_t b = arrayNumber(v, "PurgeableBytes", t);
            // The sum stops at UINT64_MAX, since a wrapped total would make a huge volume look
            // almost empty.
            available = b > UINT64_MAX - available ? UINT64_MAX : available + b;
        }
    uint64_t requested = record->amount;
    FKValue reportedSetting = v.objectForKey("PurgeReported");
    // A set figure wins even when it exceeds the request. Without one, a request of 120 against
    // 150 available reports 120, and against 50 it reports 50.
    uint64_t reported = reportedSetting.isNumber() ? reportedSetting.unsignedIntegerValue()
                                                   : std::min(requested, available);
    FKValue freedSetting = v.objectForKey("PurgeFreed");
    uint64_t freed = freedSetting.isNumber() ? freedSetting.unsignedIntegerValue() : reported;

    FKValue free = v.objectForKey("FreeSpace");
    // A volume without a free-space figure stays without one; the purge does not invent it.
    if (free.isNumber()) {
        uint64_t f = free.unsignedIntegerValue();
        volume["FreeSpace"] = FKValue(
            static_cast<unsigned long long>(freed > UINT64_MAX - f ? UINT64_MAX : f + freed));
    }
    // The freed bytes leave the purgeable figures, type by type.
    uint64_t left = freed;
    // Types are drained in ascending order. With 100 bytes in type 0, 50 in type 1 and 120 freed,
    // type 0 drops to 0 and type 1 to 30. When the freed setting exceeds what is there, the
    // figures stop at zero and the rest is dropped, although the free space has grown by the full
    // amount.
    for (int t = 0; t < KVFS_PURGEABLE_TYPE_COUNT && left; ++t) {
        if (oneType && uint32_t(t) != record->type) continue;
        uint64_t b = arrayNumber(FKValue(volume), "PurgeableBytes", t);
        uint64_t take = std::min(b, left);
        if (!take) continue;
        // The array is rebuilt from the volume as changed so far, not from the value taken at the
        // start, so that writing type 1 keeps the reduction already made to type 0.
        volume["PurgeableBytes"] =
            FKValue(withArrayNumber(FKValue(volume), "PurgeableBytes", t, b - take));
        left -= take;
    }
    FKArray journal;
    if (const FKArray* old = v.objectForKey("Purges").asArray()) journal = *old;
    journal.push_back(
        FKValue(FKDictionary{{"Flags", FKValue(static_cast<unsigned long long>(record->flags))},
                             {"Type", FKValue(static_cast<unsigned long long>(record->type))},
                             {"Requested", FKValue(static_cast<unsigned long long>(requested))},
                             {"Reported", FKValue(static_cast<unsigned long long>(reported))},
                             {"Freed", FKValue(static_cast<unsigned long long>(freed))}}));
    volume["Purges"] = FKValue(std::move(journal));
    record->amount = reported;
    return true;
}

}  // namespace

int fsctl(const char* path, unsigned long request, void* data, unsigned int options) {
    (void)options;
    // The request is checked first, so an unknown one gives ENOTTY even with a null path or
    // record.
    if (request != KVFSIOC_GET_PURGEABLE_STATS && request != KVFSIOC_PURGE_FILES)
        return fail(ENOTTY);
    if (!path) return fail(EFAULT);
    if (!data) return fail(EFAULT);
    auto mount = KVFSMountPointForPath(path);
    if (!mount) return fail(ENOENT);

    if (request == KVFSIOC_GET_PURGEABLE_STATS) {
        FKValue volume = FKValue(KVFSReadVolumeTable()).objectForKey(*mount);
        // The mount point was found under an earlier hold of the lock, and another process may
        // have changed the table since.
        if (!volume.asDictionary()) return fail(ENOENT);
        return purgeableStats(volume, static_cast<kvfs_purgeable_stats*>(data));
    }

    auto* record = static_cast<kvfs_purge_files*>(data);
    int err = 0;
    bool found = false;
    // The purge works on a copy, so the caller's amount stays as it was when the request fails.
    kvfs_purge_files work = *record;
    // When the callback declines, the update still answers true, so the outcome is carried out in
    // two variables: found tells whether the volume was there, and err holds the purge's fault,
    // which is nonzero whenever purge fails. They are tested before written, leaving EIO for a
    // table that could not be saved.
    bool written = KVFSUpdateVolumeTable([&](FKDictionary& table) {
        auto it = table.find(*mount);
        if (it == table.end() || !it->second.asDictionary()) return false;
        found = true;
        FKDictionary volume = *it->second.asDictionary();
        if (!purge(volume, &work, &err)) return false;
        it->second = FKValue(std::move(volume));
        return true;
    });
    if (!found) return fail(ENOENT);
    if (err) return fail(err);
    if (!written) return fail(EIO);
    *record = work;
    return 0;
}
