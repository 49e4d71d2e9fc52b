/*
 * Finds the build-id by walking an ELF image's note areas, first those named by the program
 * headers, then those named by the section headers. The file entry point maps the file and hands
 * it to the in-memory one, which checks the identification bytes and picks the 32-bit or 64-bit
 * structures. Offsets from the image are compared with its length before use, so a damaged image
 * ends in false.
 */
#include "libproc/ElfBuildId.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kMaxFileBytes = 256u << 20;
constexpr uint32_t kMaxHeaders = 4096;

template <class T>
bool readAt(const uint8_t* base, size_t length, uint64_t offset, T* out) {
    // The offset is tested first so that the subtraction cannot wrap. The bytes are copied out
    // because an offset in the image need not be aligned for T.
    if (offset > length || length - offset < sizeof(T)) return false;
    std::memcpy(out, base + offset, sizeof(T));
    return true;
}

bool align4(uint64_t* v) {
    if (*v > UINT64_MAX - 3) return false;
    *v = (*v + 3) & ~uint64_t{3};
    return true;
}

// Walks the notes in [offset, offset + size) for an NT_GNU_BUILD_ID of the GNU owner.
bool buildIdInNotes(const uint8_t* base, size_t length, uint64_t offset, uint64_t size,
                    uint8_t uuid[16]) {
    if (offset > length || size > length - offset) return false;
    uint64_t pos = offset, end = offset + size;
    // The checks below keep each note within end, so pos does not pass it and this subtraction
    // stays valid. The 64-bit note header serves both classes, as its layout is the same in each.
    while (end - pos >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr note;
        if (!readAt(base, length, pos, &note)) return false;
        uint64_t nameOff = pos + sizeof note;
        uint64_t nameSize = note.n_namesz, descSize = note.n_descsz;
        // Name and descriptor are padded to four bytes in the file: a 5-byte name takes 8. The
        // padded sizes find the next note, while the raw ones are used for matching and copying.
        if (!align4(&nameSize) || !align4(&descSize)) return false;
        if (nameSize > end - nameOff || descSize > end - nameOff - nameSize) return false;
        uint64_t descOff = nameOff + nameSize;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(base + nameOff, "GNU", 4) == 0 && note.n_descsz > 0) {
            // Clearing first gives the zero padding: an 8-byte id fills the first half and leaves
            // the rest zero, and a 20-byte id is cut to 16.
            std::memset(uuid, 0, 16);
            std::memcpy(uuid, base + descOff, note.n_descsz < 16 ? note.n_descsz : 16);
            return true;
        }
        pos = descOff + descSize;
    }
    return false;
}

template <class Ehdr, class Phdr, class Shdr>
bool buildIdOfClass(const uint8_t* base, size_t length, uint8_t uuid[16]) {
    Ehdr eh;
    if (!readAt(base, length, 0, &eh)) return false;
    // The table is read as an array of Phdr, so another entry size rules it out. An unusable table
    // is no failure yet, since the section headers are still tried.
    if (eh.e_phnum <= kMaxHeaders && eh.e_phentsize == sizeof(Phdr)) {
        for (uint32_t i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            if (!readAt(base, length, uint64_t(eh.e_phoff) + uint64_t(i) * sizeof(Phdr), &ph))
                break;
            if (ph.p_type == PT_NOTE &&
                buildIdInNotes(base, length, ph.p_offset, ph.p_filesz, uuid))
                return true;
        }
    }
    if (eh.e_shnum <= kMaxHeaders && eh.e_shentsize == sizeof(Shdr)) {
        for (uint32_t i = 0; i < eh.e_shnum; ++i) {
            Shdr sh;
            if (!readAt(base, length, uint64_t(eh.e_shoff) + uint64_t(i) * sizeof(Shdr), &sh))
                break;
            if (sh.sh_type == SHT_NOTE &&
                buildIdInNotes(base, length, sh.sh_offset, sh.sh_size, uuid))
                return true;
        }
    }
    return false;
}

}  // namespace

bool proc_elf_build_uuid_from_bytes(const void* bytes, size_t length, uint8_t uuid[16]) {
    auto base = static_cast<const uint8_t*>(bytes);
    if (!base || length < EI_NIDENT || std::memcmp(base, ELFMAG, SELFMAG) != 0) return false;
    // Header fields are used as they lie in memory, without byte swapping, so big-endian images
    // are refused.
    if (base[EI_DATA] != ELFDATA2LSB) return false;
    if (base[EI_CLASS] == ELFCLASS64)
        return buildIdOfClass<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(base, length, uuid);
    if (base[EI_CLASS] == ELFCLASS32)
        return buildIdOfClass<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(base, length, uuid);
    return false;
}

bool proc_elf_build_uuid(const char* path, uint8_t uuid[16]) {
    if (!path) return false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = false;
    // An empty file cannot be mapped, and one above the limit is refused whole, not read in part.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        size_t(st.st_size) <= kMaxFileBytes) {
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            ok = proc_elf_build_uuid_from_bytes(map, size_t(st.st_size), uuid);
            ::munmap(map, size_t(st.st_size));
        }
    }
    ::close(fd);
    return ok;
}
