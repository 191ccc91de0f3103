// tbasm: assembles the text form of chunk_asm/chunk_asm.h into a bytecode chunk.
//
//   tbasm [-raw] INPUT.tbs -o OUTPUT.tbc
//
// -raw writes the chunk even when the loader would refuse it (for tests of
// broken chunks). Exit status 0 on success, 1 with a message otherwise.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_asm/chunk_asm.h"
#include "vm/state.h"

int main(int argc, char** argv) {
    bool raw = false;
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-raw") == 0) raw = true;
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) output = argv[++i];
        else if (!input) input = argv[i];
        else input = nullptr, i = argc;
    }
    if (!input || !output) {
        std::fprintf(stderr, "usage: tbasm [-raw] INPUT.tbs -o OUTPUT.tbc\n");
        return 1;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tbasm: cannot read %s\n", input);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    tb::vm::ScriptState* L = tb::vm::OpenState();
    if (!L) {
        std::fprintf(stderr, "tbasm: out of memory\n");
        return 1;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = tb::vm::AssembleChunk(L, text, raw, &bytes, &error);
    tb::vm::CloseState(L);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", input, error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "tbasm: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
