// What the plug-in tests share: where the test plug-ins lie and the log
// they write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace tb::plugin::test {

// The built test plug-in of a variant: tbp/<variant>/<file>.tbp.
inline std::string PluginFile(const std::string& variant, const std::string& file) {
    return std::string(TP_DIR) + "/" + variant + "/" + file + ".tbp";
}

// Puts a copy of a player program into the folder `prog` (made here) and
// returns its path: the player finds its plug-ins beside its own
// executable. A hard link keeps that path (a symbolic link would resolve to
// the build); a copy serves where linking fails.
inline std::string PlayerIn(const std::string& prog, const char* player) {
    mkdir(prog.c_str(), 0755);
    const std::string program = prog + "/tamberlyn";
    if (link(player, program.c_str()) != 0) {
        tb::test::WriteFile(program, tb::test::ReadFile(player));
        chmod(program.c_str(), 0755);
    }
    return program;
}

// Points TP_LOG at a fresh file of `dir` and reads it back.
class PluginLog {
public:
    explicit PluginLog(const tb::test::TempDir& dir) : path_(dir.file("plugin.log")) {
        setenv("TP_LOG", path_.c_str(), 1);
    }
    ~PluginLog() { unsetenv("TP_LOG"); }
    std::string Text() const {
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return {};
        std::string s;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
        std::fclose(f);
        return s;
    }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    std::string path_;
};

}  // namespace tb::plugin::test
