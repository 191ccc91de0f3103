// The player program without what only a debugger reads, for mkapplet -exe:
// a player built with debugging information is ten times the size of the
// program itself, and every linked applet would carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkapplet {

// True when `image` starts with the ELF magic number.
bool LooksLikeElf(const std::vector<uint8_t>& image);

// Writes into *out the 64-bit little-endian ELF program `image` without its
// debugging sections (".debug*", ".zdebug*", their relocation sections) and
// its static symbol table (".symtab", ".symtab_shndx" and their ".strtab").
// Everything the program loads keeps its file offset, so its code, data and
// the linked-applet block read the same; the kept sections that are not
// loaded follow it, then the new section header table. Bytes after the last
// section and segment (an applet linked into the program before) are not
// copied. False with *problem set for an ELF file that cannot be read whole:
// another class or byte order, a header, table or section outside the file,
// a section index out of range, or a loaded section that refers to a
// dropped one.
bool StripElf(const std::vector<uint8_t>& image, std::vector<uint8_t>* out, std::string* problem);

}  // namespace mkapplet
