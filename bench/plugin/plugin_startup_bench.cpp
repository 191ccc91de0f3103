// Start-up with 20 plug-ins beside the player (scan, load, checks, symbol
// lookups, loader lists, unload) against 20 bare dlopen/dlclose calls of the
// same files in the same run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/runtime_state.h"
#include "plugin/plugin_manager.h"

namespace {

// Both rows work on the files bp00.tbp to bp19.tbp, copies of one built plug-in that PluginDir
// writes on its first call. Each row calls PluginDir before its loop, so the copying is not timed.
// One pass is a ScanPlugins and FreePlugins pair in the first row, and 20 dlopen calls followed by
// their dlclose calls in the second.
constexpr int kPlugins = 20;

const std::string& PluginDir() {
    static const std::string dir = [] {
        const std::string d = std::string(BENCH_PLUGIN_DIR) + "/prog";
        mkdir(d.c_str(), 0755);
        std::ifstream in(BENCH_PLUGIN_FILE, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Separate files are needed: dlopen of a file that is already loaded only raises its
        // reference count.
        for (int i = 0; i < kPlugins; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/bp%02d.tbp", i);
            std::ofstream(d + name, std::ios::binary) << bytes;
        }
        return d;
    }();
    return dir;
}

void BM_StartupWith20Plugins(benchmark::State& state) {
    // No file of this name is written here; the path only places the player beside the copies.
    const std::string program = PluginDir() + "/tamberlyn";
    tb::kernel::Runtime().quiet = 1;
    for (auto _ : state) {
        if (tb::plugin::ScanPlugins(program.c_str(), nullptr, nullptr)) state.SkipWithError("scan failed");
        tb::plugin::FreePlugins();
    }
}
BENCHMARK(BM_StartupWith20Plugins)->Unit(benchmark::kMicrosecond);

void BM_Bare20Dlopen(benchmark::State& state) {
    std::vector<std::string> files;
    for (int i = 0; i < kPlugins; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/bp%02d.tbp", i);
        files.push_back(PluginDir() + name);
    }
    std::vector<void*> handles(kPlugins);
    for (auto _ : state) {
        // All are opened before the first is closed, so the 20 are loaded together.
        for (int i = 0; i < kPlugins; ++i) handles[i] = dlopen(files[i].c_str(), RTLD_LAZY | RTLD_LOCAL);
        for (void* h : handles)
            if (h) dlclose(h);
    }
}
BENCHMARK(BM_Bare20Dlopen)->Unit(benchmark::kMicrosecond);

}  // namespace
