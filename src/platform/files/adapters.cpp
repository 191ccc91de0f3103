/*
 * Keeps the two adapter lists and decides which adapters a loader string admits. AdapterSelectable
 * checks the adapter's own flags first and then has its name matched, without regard to case,
 * against the words between the '|' signs.
 */
#include "platform/files/adapters.h"

#include <cstring>
#include <string>

#include "kernel/files/path_helpers.h"

namespace tb::platform {

namespace {

bool SelectsAll(const char* loaders) {
    return !loaders || !*loaders || kernel::StrICmpLatin1(loaders, "default") == 0;
}

bool IsKeyword(const char* name) {
    return kernel::StrICmpLatin1(name, "native") == 0 || kernel::StrICmpLatin1(name, "inbuilt") == 0 ||
           kernel::StrICmpLatin1(name, "plugin") == 0;
}

bool EqualsN(const char* a, size_t n, const char* b) {
    // The word is not terminated at n, so it is copied before the comparison; the length test
    // comes first and avoids most copies.
    return std::strlen(b) == n && kernel::StrICmpLatin1(std::string(a, n).c_str(), b) == 0;
}

bool PrefixOf(const char* entry, size_t n, const char* name) {
    if (std::strlen(name) < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (kernel::ToUpperLatin1(static_cast<unsigned char>(entry[i])) !=
            kernel::ToUpperLatin1(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::vector<FileAdapter*>& FileAdapters() {
    static std::vector<FileAdapter*> list;
    return list;
}

std::vector<FileAdapter*>& DirAdapters() {
    static std::vector<FileAdapter*> list;
    return list;
}

int LoaderNameMatches(const char* loaders, const char* name, uint32_t allowPluginKeyword) {
    if (SelectsAll(loaders)) return 1;
    const bool keyword = IsKeyword(name);
    // With "native|zip" and the name "zipfile", the first word fails at 'n' against 'z', then
    // "zip" matches the first three letters and the result is 1.
    for (const char* p = loaders; *p;) {
        const char* bar = std::strchr(p, '|');
        size_t n = bar ? size_t(bar - p) : std::strlen(p);
        if (keyword) {
            if (n > 0 && EqualsN(p, n, name)) return 1;
        } else if (PrefixOf(p, n, name) || (allowPluginKeyword && PrefixOf(p, n, "plugin"))) {
            // A word selects every name it begins, so an empty word (two '|'
            // in a row) selects every plug-in, and with the keyword allowed
            // "plug" stands for "plugin".
            return 1;
        }
        if (!bar) break;
        // After a trailing '|' p stands on the terminator and the loop ends, so that last empty
        // word is not tried.
        p = bar + 1;
    }
    return 0;
}

int LoaderExplicitlyNamed(const char* loaders, const char* name) {
    if (SelectsAll(loaders)) return 0;
    return LoaderNameMatches(loaders, name, 0);
}

bool AdapterSelectable(const FileAdapter* a, const char* loaders, bool chunkName) {
    if (a->disabled) return false;
    if (chunkName && !(a->chunkNames & 1)) return false;
    if (!LoaderNameMatches(loaders, a->name, 1)) return false;
    // The plug-in keyword is not accepted here: "plugin" admits an adapter named "zip" in the test
    // above, but does not name it explicitly.
    if (a->explicitOnly && !LoaderExplicitlyNamed(loaders, a->name)) return false;
    return true;
}

}  // namespace tb::platform
