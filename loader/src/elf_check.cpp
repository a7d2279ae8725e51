/*
 * Checks from its headers alone, without mapping it, that a file is an ELF shared object for this
 * process's class and byte order and that its header tables and segments lie within the file's
 * size. This matters because touching a mapped page past the end of a file raises SIGBUS instead
 * of returning an error. The first failed check ends the run and puts the path and reason in
 * detail; success leaves detail alone.
 */
#include "elf_check.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace icv {

bool elf_is_complete(const std::string &path, std::string &detail)
{
    using Ehdr = ElfW(Ehdr);
    using Phdr = ElfW(Phdr);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        detail = path + ": " + std::strerror(errno);
        return false;
    }
    // Closes the descriptor and yields false, so each check after the open can leave with a single
    // return.
    auto fail = [&](const char *why) {
        close(fd);
        detail = path + ": " + why;
        return false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail("cannot be examined");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Subtracting avoids the overflow that offset + length could have: with size 100, offset 90
    // and length 20, 20 <= 10 fails. The first comparison keeps size - offset from wrapping.
    auto within = [size](std::uint64_t offset, std::uint64_t length) {
        return offset <= size && length <= size - offset;
    };
    Ehdr header{};
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return fail("not a shared object");
    constexpr unsigned char own_class = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    const unsigned char own_data = std::endian::native == std::endian::little ? ELFDATA2LSB
                                                                               : ELFDATA2MSB;
    if (header.e_ident[EI_CLASS] != own_class || header.e_ident[EI_DATA] != own_data)
        return fail("a shared object for another kind of machine");
    if (header.e_type != ET_DYN)
        return fail("not a shared object");
    // The entry size must match exactly because the loop below steps through the table by
    // sizeof(Phdr).
    if (header.e_phentsize != sizeof(Phdr) ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Phdr)))
        return fail("truncated or damaged: program headers outside the file");
    if (header.e_shnum != 0 &&
        !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize))
        return fail("truncated or damaged: section headers outside the file");
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment{};
        const auto offset = static_cast<off_t>(header.e_phoff + i * sizeof(Phdr));
        if (pread(fd, &segment, sizeof segment, offset) != static_cast<ssize_t>(sizeof segment))
            return fail("truncated or damaged: program headers cannot be read");
        // p_filesz is tested, not p_memsz, which may be larger: the excess is zero-filled memory
        // with no bytes in the file.
        if (segment.p_type != PT_NULL && !within(segment.p_offset, segment.p_filesz))
            return fail("truncated or damaged: a segment reaches past the end of the file");
    }
    close(fd);
    return true;
}

}  // namespace icv
