// Preloaded into the player by the whole-file writer cases: with
// TB_TEST_TARGET_BECOMES_DIR set, the target of a save's final rename (a
// temporary ".tbsave-" file renamed over it) becomes a directory just
// before the rename, which then fails as it would if another program had
// put a directory there meanwhile.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* base = strrchr(from, '/');
    base = base ? base + 1 : from;
    if (getenv("TB_TEST_TARGET_BECOMES_DIR") && strncmp(base, ".tbsave-", 8) == 0) {
        unlink(to);
        mkdir(to, 0755);
    }
    return real ? real(from, to) : -1;
}
