#include "elf_strip.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/checked.h"

namespace mkapplet {

namespace {

using Bytes = std::vector<uint8_t>;

// The ELF structures are read and written as they lie in the file, which is
// little-endian like the machine the tools run on.
static_assert(std::endian::native == std::endian::little);

template <class T>
T Read(const Bytes& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

template <class T>
void Write(Bytes& b, size_t at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Sections a program never reads: debugging information and the relocations
// a partial link left for it.
bool DebugSectionName(const char* name) {
    for (const char* prefix : {".debug", ".zdebug", ".rela.debug", ".rel.debug"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// An alignment larger than this is not believed: it would only pad the file.
// Nor is padding that makes the file grow by more than kMaxGrowth in all,
// where dropping sections should shrink it.
constexpr uint64_t kMaxAlignment = 1u << 16;
constexpr size_t kMaxGrowth = 1u << 20;

// The section indexes a section header names: its link, and its info where
// that is an index (relocations, and any section flagged so).
bool InfoIsIndex(const Elf64_Shdr& s) {
    return s.sh_type == SHT_REL || s.sh_type == SHT_RELA || (s.sh_flags & SHF_INFO_LINK);
}

}  // namespace

bool LooksLikeElf(const std::vector<uint8_t>& image) {
    return image.size() >= SELFMAG && std::memcmp(image.data(), ELFMAG, SELFMAG) == 0;
}

bool StripElf(const std::vector<uint8_t>& image, std::vector<uint8_t>* out, std::string* problem) {
    auto fail = [problem](const char* what) {
        *problem = what;
        return false;
    };
    if (!LooksLikeElf(image) || image.size() < sizeof(Elf64_Ehdr)) return fail("no ELF header");
    if (image[EI_CLASS] != ELFCLASS64 || image[EI_DATA] != ELFDATA2LSB)
        return fail("not a 64-bit little-endian ELF file");
    Elf64_Ehdr eh = Read<Elf64_Ehdr>(image, 0);
    const size_t size = image.size();

    // Everything a loader reads stays where it is: the headers and every
    // segment's bytes.
    size_t keepEnd = sizeof eh;
    if (eh.e_phnum) {
        size_t tableSize = 0;
        if (eh.e_phentsize != sizeof(Elf64_Phdr) || !tb::CheckedMul(eh.e_phnum, sizeof(Elf64_Phdr), &tableSize) ||
            !tb::RangeInside(eh.e_phoff, tableSize, size))
            return fail("a program header table outside the file");
        keepEnd = std::max<size_t>(keepEnd, eh.e_phoff + tableSize);
        for (size_t i = 0; i < eh.e_phnum; ++i) {
            const auto ph = Read<Elf64_Phdr>(image, eh.e_phoff + i * sizeof(Elf64_Phdr));
            if (!tb::RangeInside(ph.p_offset, ph.p_filesz, size)) return fail("a segment outside the file");
            keepEnd = std::max<size_t>(keepEnd, ph.p_offset + ph.p_filesz);
        }
    }
    if (eh.e_shoff == 0) {  // no sections: nothing but the loaded bytes
        out->assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keepEnd));
        return true;
    }

    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !tb::RangeInside(eh.e_shoff, sizeof(Elf64_Shdr), size))
        return fail("a section header table outside the file");
    const auto first = Read<Elf64_Shdr>(image, eh.e_shoff);
    // With 0xFF00 sections or more, the count and the names' index are kept
    // in the first section header.
    const uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
    const uint64_t namesIndex = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    size_t tableSize = 0;
    if (count == 0 || !tb::CheckedMul(count, sizeof(Elf64_Shdr), &tableSize) ||
        !tb::RangeInside(eh.e_shoff, tableSize, size))
        return fail("a section header table outside the file");
    std::vector<Elf64_Shdr> sh(count);
    for (size_t i = 0; i < count; ++i) sh[i] = Read<Elf64_Shdr>(image, eh.e_shoff + i * sizeof(Elf64_Shdr));
    for (size_t i = 1; i < count; ++i)
        if (sh[i].sh_type != SHT_NOBITS && !tb::RangeInside(sh[i].sh_offset, sh[i].sh_size, size))
            return fail("a section outside the file");
    if (namesIndex == 0 || namesIndex >= count || sh[namesIndex].sh_type == SHT_NOBITS)
        return fail("no section names");
    const Elf64_Shdr& names = sh[namesIndex];
    const char* nameBytes = reinterpret_cast<const char*>(image.data() + names.sh_offset);
    std::vector<const char*> name(count, "");
    for (size_t i = 1; i < count; ++i) {
        const uint64_t at = sh[i].sh_name;
        if (at >= names.sh_size || !std::memchr(nameBytes + at, '\0', names.sh_size - at))
            return fail("a section name outside the section names");
        name[i] = nameBytes + at;
    }

    // What goes: the debugging sections, the static symbol tables and the
    // string tables only they use.
    std::vector<bool> drop(count, false), onlySymbolNames(count, false);
    for (size_t i = 1; i < count; ++i) {
        if (sh[i].sh_flags & SHF_ALLOC || i == namesIndex) continue;
        if (DebugSectionName(name[i]) || sh[i].sh_type == SHT_SYMTAB || sh[i].sh_type == SHT_SYMTAB_SHNDX)
            drop[i] = true;
    }
    for (size_t i = 1; i < count; ++i) {
        const uint64_t link = sh[i].sh_link;
        if (drop[i] && sh[i].sh_type == SHT_SYMTAB && link > 0 && link < count && link != namesIndex &&
            sh[link].sh_type == SHT_STRTAB && !(sh[link].sh_flags & SHF_ALLOC))
            drop[link] = onlySymbolNames[link] = true;
    }
    // A kept section that names a dropped one, directly or through a chain
    // of sections, goes with it when it is not loaded (a loaded one cannot
    // go). One pass over a work list of the dropped sections, each of which
    // drops the kept sections that name it; a string table kept only for
    // symbol names that itself names a dropped section goes for good.
    auto refsOf = [&](size_t i) {
        return std::array<uint64_t, 2>{sh[i].sh_link, InfoIsIndex(sh[i]) ? sh[i].sh_info : 0};
    };
    // The sections that name section j: referrers[firstReferrer[j] .. firstReferrer[j + 1]).
    std::vector<uint64_t> firstReferrer(count + 1, 0);
    for (size_t i = 1; i < count; ++i)
        for (const uint64_t r : refsOf(i))
            if (r > 0 && r < count) firstReferrer[r + 1]++;
    for (size_t j = 0; j < count; ++j) firstReferrer[j + 1] += firstReferrer[j];
    std::vector<uint64_t> referrers(firstReferrer[count]);
    {
        std::vector<uint64_t> filled(firstReferrer.begin(), firstReferrer.end() - 1);
        for (size_t i = 1; i < count; ++i)
            for (const uint64_t r : refsOf(i))
                if (r > 0 && r < count) referrers[filled[r]++] = i;
    }
    std::vector<uint64_t> work;
    for (size_t i = 1; i < count; ++i)
        if (drop[i] && !onlySymbolNames[i]) work.push_back(i);
    while (!work.empty()) {
        const uint64_t dropped = work.back();
        work.pop_back();
        for (uint64_t k = firstReferrer[dropped]; k < firstReferrer[dropped + 1]; ++k) {
            const uint64_t i = referrers[k];
            if (onlySymbolNames[i]) {
                onlySymbolNames[i] = false;
            } else if (drop[i]) {
                continue;
            } else if (sh[i].sh_flags & SHF_ALLOC) {
                return fail("a loaded section refers to a debugging section");
            } else {
                drop[i] = true;
            }
            work.push_back(i);
        }
    }
    // A string table that only symbol tables used stays for a kept section
    // that names it (and so do the string tables it names).
    for (size_t i = 1; i < count; ++i)
        if (!drop[i]) work.push_back(i);
    while (!work.empty()) {
        const uint64_t i = work.back();
        work.pop_back();
        for (const uint64_t r : refsOf(i))
            if (r > 0 && r < count && onlySymbolNames[r]) {
                drop[r] = onlySymbolNames[r] = false;
                work.push_back(r);
            }
    }

    std::vector<uint64_t> newIndex(count, 0);
    uint64_t kept = 0;
    bool renumbered = false;
    for (size_t i = 0; i < count; ++i) {
        if (drop[i]) {
            renumbered = true;
            continue;
        }
        newIndex[i] = kept++;
        if (sh[i].sh_flags & SHF_ALLOC && sh[i].sh_type != SHT_NOBITS)
            keepEnd = std::max<size_t>(keepEnd, sh[i].sh_offset + sh[i].sh_size);
    }
    auto remap = [&](uint64_t index) { return index > 0 && index < count ? newIndex[index] : index; };

    Bytes result(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keepEnd));

    // The kept sections that are not loaded follow the loaded bytes.
    std::vector<Elf64_Shdr> table;
    table.reserve(kept);
    for (size_t i = 0; i < count; ++i) {
        if (drop[i]) continue;
        Elf64_Shdr s = sh[i];
        s.sh_link = static_cast<uint32_t>(remap(s.sh_link));
        if (InfoIsIndex(s)) s.sh_info = static_cast<uint32_t>(remap(s.sh_info));
        if (i > 0 && !(s.sh_flags & SHF_ALLOC) && s.sh_offset + (s.sh_type == SHT_NOBITS ? 0 : s.sh_size) > keepEnd) {
            if (s.sh_addralign > kMaxAlignment) return fail("a section aligned beyond 64 KiB");
            const uint64_t align = s.sh_addralign > 1 ? s.sh_addralign : 1;
            const size_t padding = (align - result.size() % align) % align;
            if (result.size() + padding > size + kMaxGrowth) return fail("section alignments that would grow the file");
            result.resize(result.size() + padding, 0);
            s.sh_offset = result.size();
            if (s.sh_type != SHT_NOBITS) {
                const auto from = image.begin() + static_cast<std::ptrdiff_t>(sh[i].sh_offset);
                result.insert(result.end(), from, from + static_cast<std::ptrdiff_t>(s.sh_size));
            }
        }
        table.push_back(s);
    }

    // Kept tables that hold section indexes follow the renumbering; they
    // keep their size. A linker puts the dropped sections last, so this is
    // rare.
    auto moved = [&](uint64_t index, uint32_t* value) {
        if (index == 0 || index >= SHN_LORESERVE) return true;
        if (index >= count || drop[index]) return false;
        *value = static_cast<uint32_t>(newIndex[index]);
        return true;
    };
    for (size_t i = 1; i < count && renumbered; ++i) {
        const Elf64_Shdr& s = sh[i];
        if (drop[i] || s.sh_type == SHT_NOBITS) continue;
        const uint64_t to = table[newIndex[i]].sh_offset;
        if (s.sh_type == SHT_DYNSYM || s.sh_type == SHT_SYMTAB) {
            if (s.sh_entsize != sizeof(Elf64_Sym)) return fail("a symbol table of another entry size");
            for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= s.sh_size; at += sizeof(Elf64_Sym)) {
                auto sym = Read<Elf64_Sym>(image, s.sh_offset + at);
                uint32_t index = sym.st_shndx;
                if (sym.st_shndx == SHN_XINDEX || !moved(sym.st_shndx, &index))
                    return fail("a symbol of a dropped or unknown section");
                sym.st_shndx = static_cast<uint16_t>(index);
                Write(result, to + at, sym);
            }
        } else if (s.sh_type == SHT_GROUP) {
            for (uint64_t at = 4; at + 4 <= s.sh_size; at += 4) {
                uint32_t member = Read<uint32_t>(image, s.sh_offset + at);
                if (!moved(member, &member)) return fail("a section group with a dropped member");
                Write(result, to + at, member);
            }
        }
    }

    result.resize((result.size() + 7) & ~size_t{7}, 0);
    const uint64_t newNames = newIndex[namesIndex];
    eh.e_shoff = result.size();
    eh.e_shnum = kept < SHN_LORESERVE ? static_cast<uint16_t>(kept) : 0;
    eh.e_shstrndx = newNames < SHN_LORESERVE ? static_cast<uint16_t>(newNames) : SHN_XINDEX;
    table[0].sh_size = kept < SHN_LORESERVE ? 0 : kept;
    table[0].sh_link = newNames < SHN_LORESERVE ? 0 : static_cast<uint32_t>(newNames);
    Write(result, 0, eh);
    const size_t tableAt = result.size();
    result.resize(tableAt + table.size() * sizeof(Elf64_Shdr));
    for (size_t i = 0; i < table.size(); ++i) Write(result, tableAt + i * sizeof(Elf64_Shdr), table[i]);
    *out = std::move(result);
    return true;
}

}  // namespace mkapplet
