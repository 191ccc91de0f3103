// Writing a generated list file for the build tools: the list goes through a
// temporary file beside the target, and a file that already holds the list
// is left as it is, so that what the build makes from it is not made again
// when the player changes but the list does not.
#pragma once

#include <cstdio>
#include <string>

namespace tb::tools {

// True when the file holds exactly `text`.
inline bool FileHolds(const char* path, const std::string& text) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    std::string have;
    char buffer[4096];
    size_t n;
    while (have.size() <= text.size() && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) have.append(buffer, n);
    const bool same = !std::ferror(in) && have == text;
    std::fclose(in);
    return same;
}

// Writes the list to the file or, for a null path, to standard output. The
// exit status; `tool` names the tool in its messages.
inline int WriteListFile(const char* tool, const std::string& text, const char* path) {
    if (!path) return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
    if (FileHolds(path, text)) return 0;
    const std::string temp = std::string(path) + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, temp.c_str());
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "%s: cannot write %s\n", tool, path);
        return 1;
    }
    return 0;
}

}  // namespace tb::tools
