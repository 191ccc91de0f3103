/*
 * Decides from a file's headers whether it can be a shared object for this process, without
 * mapping or running any of it. CheckPluginObject goes from the file itself to the ELF identity
 * and then to the program headers, each step relying on the sizes checked before it. The first
 * failed test ends the check through Refuse, which writes the reason and returns false. The
 * descriptor is closed on every way out by Fd.
 */
#include "plugin/elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tb::plugin {

namespace {

#if defined(__x86_64__)
// The expected machine, class and byte order are those this code is built for, so a 32-bit build
// accepts only 32-bit objects.
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kMachine = EM_RISCV;
#else
#error "the ELF machine code of this target is not known"
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

// More program headers than any real object has; a bound for the read.
constexpr size_t kMaxProgramHeaders = 4096;

// Loops because pread may return fewer bytes than asked for. End of file counts as failure, so
// true means the buffer is full.
bool ReadAt(int fd, void* buffer, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (n) {
        const ssize_t got = pread(fd, p, n, off_t(offset));
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Needs a non-null reason and copies the text, so a temporary string may be passed as why.
bool Refuse(const char* path, const char* why, std::string* reason) {
    *reason = std::string(path) + ": " + why;
    return false;
}

}  // namespace

bool CheckPluginObject(const char* path, std::string* reason) {
    // O_NONBLOCK: a FIFO under the name must not stall the open.
    Fd f{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return Refuse(path, (std::string("cannot open shared object file: ") + std::strerror(errno)).c_str(), reason);
    struct stat st;
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(path, "not a regular file", reason);
    const uint64_t size = uint64_t(st.st_size);
    Ehdr eh;
    if (size < sizeof eh || !ReadAt(f.fd, &eh, sizeof eh, 0)) return Refuse(path, "file too short", reason);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return Refuse(path, "invalid ELF header", reason);
    if (eh.e_ident[EI_CLASS] != kClass || eh.e_ident[EI_DATA] != kData || eh.e_machine != kMachine)
        return Refuse(path, "wrong ELF class or machine", reason);
    if (eh.e_type != ET_DYN) return Refuse(path, "not a shared object", reason);
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders)
        return Refuse(path, "bad program headers", reason);
    const uint64_t tableBytes = uint64_t(eh.e_phnum) * sizeof(Phdr);
    // Subtracts instead of adding, so a huge offset cannot wrap around. With size 1000 and e_phoff
    // 900, a table of 112 bytes is refused, since only 100 remain.
    if (eh.e_phoff > size || tableBytes > size - eh.e_phoff) return Refuse(path, "file too short", reason);
    std::vector<Phdr> headers(eh.e_phnum);
    if (!ReadAt(f.fd, headers.data(), size_t(tableBytes), eh.e_phoff)) return Refuse(path, "file too short", reason);
    bool loadable = false;
    for (const Phdr& ph : headers) {
        // Every stretch the loader maps or reads must be in the file.
        if (ph.p_filesz && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset))
            return Refuse(path, "file too short", reason);
        if (ph.p_type == PT_LOAD) {
            loadable = true;
            // A segment may be larger in memory than in the file, the rest being zero-filled, but
            // not the other way round.
            if (ph.p_filesz > ph.p_memsz) return Refuse(path, "bad program headers", reason);
        }
    }
    if (!loadable) return Refuse(path, "no loadable segments", reason);
    return true;
}

}  // namespace tb::plugin
