// What the plug-in tests share: where the test plug-ins lie and the log
// they write.
#pragma once

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace tb::plugin::test {

// The built test plug-in of a variant: tbp/<variant>/<file>.tbp.
inline std::string PluginFile(const std::string& variant, const std::string& file) {
    return std::string(TP_DIR) + "/" + variant + "/" + file + ".tbp";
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
