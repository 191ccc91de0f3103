/*
 * Turns times into a fixed-position date text and back, splits and joins paths, and creates chains
 * of directories. The functions keep no state between calls. The date writer and reader meet only
 * in the month table, so a name changed there changes both directions. Separators are '/' and '\'
 * throughout, and PathPart accepts ':' as well.
 */
#include "stdlib/dos/dates_paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/os_dir.h"
#include "platform/files/os_file.h"

namespace tb::stdlib::dos {

namespace {
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kDateTextLength = 20;

// strtol stops at the first character that is no digit, so each field ends at its own separator:
// position 7 of "07-Mar-2015 14:05:09" gives 2015 and stops at the blank. A field without digits
// reads as 0, which the day check refuses but hour, minute and second accept.
long NumberAt(const std::string& text, size_t pos) { return std::strtol(text.c_str() + pos, nullptr, 10); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string FormatDateText(int64_t time) {
    const time_t t = time_t(time);
    struct tm tm {};
    // A time that cannot be converted leaves all fields zero and prints as 00-Jan-1900 00:00:00.
    if (!localtime_r(&t, &tm)) tm = {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2d-%s-%d %.2d:%.2d:%.2d", tm.tm_mday, kMonths[tm.tm_mon % 12],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

bool ParseDateString(std::string_view view, platform::DateFields* out) {
    if (view.size() < kDateTextLength) return false;
    // The copy supplies the terminating zero that strtol needs and a view lacks. Whatever follows
    // the 20th character is ignored.
    const std::string text(view.substr(0, kDateTextLength));
    if (text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return false;
    const long day = NumberAt(text, 0);
    if (day < 1 || day > 31) return false;
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (strncasecmp(text.c_str() + 3, kMonths[m], 3) == 0) month = m;
    if (month < 0) return false;
    const long year = NumberAt(text, 7), hour = NumberAt(text, 12), minute = NumberAt(text, 15),
               second = NumberAt(text, 18);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    out->day = uint32_t(day);
    // The month goes out zero-based, so Mar gives 2, while the year is the full number, such as
    // 2015. All checks come before the first store, so a refused text leaves *out unchanged.
    out->month = uint32_t(month);
    out->year = uint32_t(year);
    out->hour = uint32_t(hour);
    out->minute = uint32_t(minute);
    out->second = uint32_t(second);
    return true;
}

std::string PathPart(std::string_view path) {
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    size_t cut = std::string_view::npos;
    // Each hit overwrites the last, so the final separator wins: "Work:a/b" gives "Work:a/", while
    // "//srv" has none after its leading slashes and gives "//".
    for (size_t i = start; i < path.size(); ++i)
        if (IsSeparator(path[i]) || path[i] == ':') cut = i;
    if (cut == std::string_view::npos) return std::string(path.substr(0, start));
    return std::string(path.substr(0, cut + 1));
}

std::string JoinPath(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && !IsSeparator(out.back())) out.push_back('/');
    out.append(name);
    return out;
}

std::string RenameTarget(const char* oldName, const char* newName) {
    const std::string file = kernel::FilePartEx(newName);
    const std::string_view old(oldName);
    const size_t cut = old.find_last_of("/\\");
    if (cut == std::string_view::npos) return file;
    return std::string(old.substr(0, cut + 1)) + file;
}

ErrorCode MakeDirectoryRecursive(const char* path) {
    const std::string p(path);
    auto fail = [&] {
        kernel::SetErrorArg(path);
        return ERR_CREATEDIR;
    };
    // Each prefix goes through the platform's path conversion, so a backslash
    // separates like "/" both in the walk and in what is created.
    auto isDirectory = [](const std::string& platformPath) {
        struct stat st {};
        return stat(platformPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // The walk includes the position one past the end, so a last component without a trailing
    // separator is created too: "a/b" tries "a" at 1 and "a/b" at 3. An empty path creates nothing
    // and succeeds.
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i < p.size() && !IsSeparator(p[i])) continue;
        if (i == 0) continue;  // the root or a leading separator
        const std::string prefix = p.substr(0, i);
        const std::string platformPath = platform::ToPlatformPath(prefix.c_str());
        struct stat st {};
        // stat follows symbolic links, so a link to a directory counts as an existing directory.
        if (stat(platformPath.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail();
            continue;
        }
        // A directory made meanwhile by someone else is as good as ours.
        if (platform::OSMakeDir(prefix.c_str()) != ERR_NONE && !isDirectory(platformPath)) return fail();
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
