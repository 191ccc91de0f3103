/*
 * Turns the player's start-up options from text into settings. JoinCommandLine flattens argv into
 * one line that ParseCommandLine splits again, and ParseIniText reads key=value lines; both look
 * names up in kOptionTable, fill OptionValues slots and collect the names the table lacks.
 * ConvertOptions then writes the slots into the applet record and the player settings, so numbers,
 * ranges and conflicts are judged there and not while parsing. The parsers and ConvertOptions stop
 * at the first error and leave what they had stored until then.
 */
#include "player/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/errors.h"

namespace tb::kernel {

// Each row holds name, slot id, whether a value follows, group heading, help text, value
// placeholder and allowed values. A heading belongs on the first row of its group, since UsageText
// prints it just before that row. The row with the null name ends the loops over the table and
// must stay last. OPT_APPLET has no row: ParseCommandLine fills that slot from a word standing on
// its own.
const OptionRow kOptionTable[48] = {
    {"WINDOW", OPT_WINDOW, 0, "Arguments controlling the window style:", "open script in a window (default)", nullptr, nullptr},
    {"BORDERLESS", OPT_BORDERLESS, 0, nullptr, "make window borderless", nullptr, nullptr},
    {"SIZEABLE", OPT_SIZEABLE, 0, nullptr, "allow window resizing", nullptr, nullptr},
    {"FIXED", OPT_FIXED, 0, nullptr, "forbid window dragging", nullptr, nullptr},
    {"NOHIDE", OPT_NOHIDE, 0, nullptr, "forbid window minimizing", nullptr, nullptr},
    {"DISABLEBLANKER", OPT_DISABLEBLANKER, 0, nullptr, "disable screen blanker while Tamberlyn is running", nullptr, nullptr},
    {"ALLDISPLAYS", OPT_ALLDISPLAYS, 0, nullptr, "apply command line options to all displays", nullptr, nullptr},
    {"FULLSCREEN", OPT_FULLSCREEN, 0, "Arguments controlling full screen mode:", "open script in best available full screen mode", nullptr, nullptr},
    {"FAKEFULLSCREEN", OPT_FAKEFULLSCREEN, 0, nullptr, "open script in fake full screen mode", nullptr, nullptr},
    {"MODEREQUESTER", OPT_MODEREQUESTER, 0, nullptr, "prompt the user for full screen resolution", nullptr, nullptr},
    {"ASKDISPLAYMODE", OPT_ASKDISPLAYMODE, 0, nullptr, "allow the user to select between full screen and window mode", nullptr, nullptr},
    {"SCRWIDTH", OPT_SCRWIDTH, 1, nullptr, "set width for custom full screen mode", "<width>", nullptr},
    {"SCRHEIGHT", OPT_SCRHEIGHT, 1, nullptr, "set height for custom full screen mode", "<height>", nullptr},
    {"SCRDEPTH", OPT_SCRDEPTH, 1, nullptr, "set depth for custom full screen mode", "<depth>", nullptr},
    {"MONITOR", OPT_MONITOR, 1, nullptr, "set monitor to use for display", "<num>", nullptr},
    {"HIDEPOINTER", OPT_HIDEPOINTER, 0, nullptr, "automatically hide pointer when in full screen mode", nullptr, nullptr},
    {"NOMODESWITCH", OPT_NOMODESWITCH, 0, nullptr, "forbid hotkey switching between windowed and full screen modes", nullptr, nullptr},
    {"BACKFILL", OPT_BACKFILL, 1, "Arguments controlling backfill style:", "enable backfill decoration", "<mode>", "color|gradient|texture|picture"},
    {"STARTCOLOR", OPT_STARTCOLOR, 1, nullptr, "set start color to use for backfilling", "<color>", "$RRGGBB"},
    {"ENDCOLOR", OPT_ENDCOLOR, 1, nullptr, "set end color to use for backfilling", "<color>", "$RRGGBB"},
    {"BRUSHFILE", OPT_BRUSHFILE, 1, nullptr, "set image to be used for backfilling", "<image file>", nullptr},
    {"BRUSH", OPT_BRUSH, 1, nullptr, "alternative way of specifying backfill image", "<brush id>", nullptr},
    {"SCALEPICTURE", OPT_SCALEPICTURE, 0, nullptr, "scale backfill image to fit display size", nullptr, nullptr},
    {"PICXPOS", OPT_PICXPOS, 1, nullptr, "set x-position of backfill image (defaults to center)", "<pos>", nullptr},
    {"PICYPOS", OPT_PICYPOS, 1, nullptr, "set y-position of backfill image (defaults to center)", "<pos>", nullptr},
    {"PICTRANS", OPT_PICTRANS, 1, nullptr, "set transparent color for backfill image (defaults to no transparency)", "<color>", "$RRGGBB"},
    {"HIDETITLEBAR", OPT_HIDETITLEBAR, 0, nullptr, "position backfill above desktop title bar", nullptr, nullptr},
    {"AUTOSCALE", OPT_AUTOSCALE, 0, "Arguments controlling the scaling engine:", "enable auto scaling engine", nullptr, nullptr},
    {"LAYERSCALE", OPT_LAYERSCALE, 0, nullptr, "enable layer scaling engine", nullptr, nullptr},
    {"SCALEWIDTH", OPT_SCALEWIDTH, 1, nullptr, "set scaling engine output width", "<width>", nullptr},
    {"SCALEHEIGHT", OPT_SCALEHEIGHT, 1, nullptr, "set scaling engine output height", "<height>", nullptr},
    {"SMOOTHSCALE", OPT_SMOOTHSCALE, 0, nullptr, "enable antialiased interpolation (slower)", nullptr, nullptr},
    {"KEEPPROPORTIONS", OPT_KEEPPROPORTIONS, 0, nullptr, "do not allow distorted scaling", nullptr, nullptr},
    {"FITSCALE", OPT_FITSCALE, 0, nullptr, "choose scaling resolution automatically from current desktop size", nullptr, nullptr},
    {"NOSOUND", OPT_NOSOUND, 0, "Arguments controlling the audio driver:", "disable sound output", nullptr, nullptr},
    {"NUMCHANNELS", OPT_NUMCHANNELS, 1, nullptr, "set number of available audio channels", "<count>", nullptr},
    {"AUDIODEVICE", OPT_AUDIODEVICE, 1, nullptr, "set ALSA audio device that Tamberlyn shall use", "<name>", nullptr},
    {"REQUIREPLUGINS", OPT_REQUIREPLUGINS, 1, "Arguments controlling plugins:", "initialize the specified plugins", "<list>", nullptr},
    {"REQUIRETAGS", OPT_REQUIRETAGS, 1, nullptr, "specify tags to pass to plugin require functions", "<list>", nullptr},
    {"SKIPPLUGINS", OPT_SKIPPLUGINS, 1, nullptr, "skip loading specified plugins", "<list>", nullptr},
    {"DEBUGDEVICE", OPT_DEBUGDEVICE, 1, "Arguments controlling debugger settings:", "set device for debug output", "<name>", nullptr},
    {"DEBUGOUTPUT", OPT_DEBUGOUTPUT, 0, nullptr, "enable debug output", nullptr, nullptr},
    {"QUIET", OPT_QUIET, 0, "Miscellaneous arguments:", "suppress Tamberlyn's startup output", nullptr, nullptr},
    {"TEMPDIR", OPT_TEMPDIR, 1, nullptr, "store temporary files in this directory", "<path>", nullptr},
    {"XSERVER", OPT_XSERVER, 1, nullptr, "set X server to connect to", "<name>", nullptr},
    {"NOMOUSEHOOK", OPT_NOMOUSEHOOK, 0, nullptr, "do not install a mouse hook (for slow X servers)", nullptr, nullptr},
    {"SOFTTIMER", OPT_SOFTTIMER, 0, nullptr, "use low resolution software timer", nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Compares whole names without regard to case, so SCR does not find SCRWIDTH. Null tells the
// parsers to file the name as unknown.
const OptionRow* FindOption(const char* name) {
    for (const OptionRow* row = kOptionTable; row->name; ++row)
        if (StrICmp(row->name, name) == 0) return row;
    return nullptr;
}

std::string UsageText(const char* programName) {
    auto optionText = [](const OptionRow& row) {
        std::string text = std::string("-") + row.name;
        if (row.valueTemplate) text += std::string(" ") + row.valueTemplate;
        return text;
    };
    size_t column = 0;
    for (const OptionRow* row = kOptionTable; row->name; ++row) column = std::max(column, optionText(*row).size());
    // The widest entry, -BRUSHFILE <image file>, takes 23 characters, which makes column 25. With
    // the two spaces of indent each line is padded to 27, so the resize below only adds spaces and
    // never cuts an option short.
    column += 2;
    std::string out = std::string("Usage: ") + programName + " [options] [applet] [applet arguments]\n";
    for (const OptionRow* row = kOptionTable; row->name; ++row) {
        if (row->heading) out += std::string("\n") + row->heading + "\n";
        std::string line = "  " + optionText(*row);
        line.resize(column + 2, ' ');
        line += row->help;
        if (row->allowed && row->valueTemplate) line += std::string(", ") + row->valueTemplate + ": " + row->allowed;
        out += line + "\n";
    }
    out += "\nOption names are not case-sensitive. Options the player does not know are passed on to the applet.\n";
    return out;
}

namespace {

// 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1 letters
// from 0xC0 up. The argument is unsigned because a plain char may be negative and would then fail
// the 0xC0 test.
bool IsLatin1Letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool IsNameChar(unsigned char c) { return IsLatin1Letter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// Builds the single line that ParseCommandLine takes apart, leaving out argv[0]. *out is written
// only on success.
ErrorCode JoinCommandLine(int argc, const char* const* argv, std::string* out) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (i > 1) line += ' ';
        if (arg[0] == '-') {
            // A word starting with a dash stays unquoted, because the parser recognises an option
            // by a dash outside quotes. Spaces inside such a word therefore split it again later.
            line += arg;
        } else {
            // The parser knows no escape for a quote inside a quoted word, so such an argument
            // cannot be passed on.
            if (std::strchr(arg, '"')) return ERR_ARGS;
            line += '"';
            line += arg;
            line += '"';
        }
        // The extra one leaves room for a terminator: the longest accepted line has
        // kCommandLineSize - 1 characters.
        if (line.size() + 1 > kCommandLineSize) return ERR_ARGS;
    }
    *out = std::move(line);
    return ERR_NONE;
}

// Scans the line word by word. An option that takes a value, or an unknown one, stays pending, and
// a plain word after it becomes its value. For example -SCRWIDTH 800 "game.tba" puts 800 in the
// SCRWIDTH slot and game.tba in OPT_APPLET.
ErrorCode ParseCommandLine(const std::string& line, OptionValues* values,
                          std::vector<UnknownOption>* unknown) {
    const char* p = line.c_str();
    const OptionRow* pendingOption = nullptr;
    // An index into *unknown and not a pointer, since push_back may move the elements; -1 means
    // that no unknown option is waiting.
    long pendingUnknown = -1;
    bool havePositional = false;
    while (true) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        if (*p == '-') {
            // An option still waiting for its value cannot be followed by a dash word, so a
            // negative value is accepted only in quotes.
            if (pendingOption) return ERR_ARGS;
            ++p;
            const char* start = p;
            while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
            std::string name(start, size_t(p - start));
            // Whatever ends the name is skipped, so -SCRWIDTH=800 and -SCRWIDTH 800 read alike.
            // The check keeps p from running past the terminator.
            if (*p) ++p;  // the character that ends the name
            while (*p == ' ') ++p;
            pendingUnknown = -1;
            if (const OptionRow* row = FindOption(name.c_str())) {
                if (row->takesValue) pendingOption = row;
                else (*values)[row->id].set = true;
            } else {
                // The table cannot tell whether this option takes a value, so a plain word after
                // it is assumed to be one: in -FOO game.tba the file name goes to FOO and no
                // applet is set.
                unknown->push_back(UnknownOption{name, false, {}});
                pendingUnknown = long(unknown->size()) - 1;
            }
            continue;
        }
        std::string token;
        if (*p == '"') {
            const char* end = std::strchr(p + 1, '"');
            if (!end) return ERR_ARGS;
            token.assign(p + 1, size_t(end - p - 1));
            p = end + 1;
        } else {
            const char* start = p;
            while (*p && *p != ' ') ++p;
            token.assign(start, size_t(p - start));
        }
        if (pendingOption) {
            (*values)[pendingOption->id].set = true;
            (*values)[pendingOption->id].value = token;
            pendingOption = nullptr;
        } else if (pendingUnknown >= 0) {
            (*unknown)[size_t(pendingUnknown)].hasValue = true;
            (*unknown)[size_t(pendingUnknown)].value = token;
            pendingUnknown = -1;
        } else {
            if (havePositional) return ERR_ARGS;
            havePositional = true;
            (*values)[OPT_APPLET].set = true;
            (*values)[OPT_APPLET].value = token;
        }
    }
    if (pendingOption) return ERR_ARGS;
    return ERR_NONE;
}

namespace {

// Reads a flag's value: true, yes or on in any case, or a number made only of digits that are not
// all zero. So 10 gives true, while 00, -1, off and an empty value give false.
bool IniTrue(const std::string& v) {
    if (StrICmp(v.c_str(), "true") == 0 || StrICmp(v.c_str(), "yes") == 0 ||
        StrICmp(v.c_str(), "on") == 0)
        return true;
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    for (char c : v)
        if (c != '0') return true;
    return false;
}

}  // namespace

// Reads one key=value entry per line and skips section headers like comments, so a key means the
// same in each section. Flags need a value here too, since a key without = is a syntax error. A
// repeated known key overwrites its slot, while a repeated unknown one is added again.
ErrorCode ParseIniText(const std::string& text, OptionValues* values,
                      std::vector<UnknownOption>* unknown) {
    size_t i = 0;
    const size_t n = text.size();
    // Gives 0 past the end, so the loops below that test only for a space or tab still stop at the
    // end of the text.
    auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(text[k]) : 0; };
    while (i < n) {
        unsigned char c = at(i);
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') { ++i; continue; }
        if (c == '#' || c == '[') {
            while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        if (!IsLatin1Letter(c)) return ERR_INISYNTAX;
        size_t start = i;
        while (i < n && IsNameChar(at(i))) ++i;
        if (i - start >= 128) return ERR_INISYNTAX;
        std::string key = text.substr(start, i - start);
        while (at(i) == ' ' || at(i) == '\t') ++i;
        if (at(i) != '=') return ERR_INISYNTAX;
        ++i;
        while (at(i) == ' ' || at(i) == '\t') ++i;
        std::string value;
        if (at(i) == '"') {
            ++i;
            size_t vs = i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\r' || text[i] == '\n') return ERR_INISYNTAX;
                ++i;
            }
            if (i >= n) return ERR_INISYNTAX;
            value = text.substr(vs, i - vs);
            // Whatever follows the closing quote on the line is dropped.
            ++i;
            while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
        } else {
            size_t vs = i;
            while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
            // Blanks at the end are trimmed, but a # stays part of the value: it starts a comment
            // only where a key could begin.
            size_t ve = i;
            while (ve > vs && (text[ve - 1] == ' ' || text[ve - 1] == '\t')) --ve;
            value = text.substr(vs, ve - vs);
        }
        if (const OptionRow* row = FindOption(key.c_str())) {
            OptionSlot& slot = (*values)[row->id];
            if (row->takesValue) {
                slot.set = true;
                slot.value = value;
            } else {
                // Unlike on the command line, a flag can be cleared here: NOSOUND=no resets a slot
                // set earlier.
                slot.set = IniTrue(value);
            }
        } else {
            unknown->push_back(UnknownOption{key, true, value});
        }
    }
    return ERR_NONE;
}

std::string IniPathFor(const std::string& appletPath) {
    size_t slash = appletPath.find_last_of("/\\");
    size_t filePart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = appletPath.rfind('.');
    std::string base = appletPath;
    if (dot != std::string::npos && dot >= filePart) base.resize(dot);
    return base + ".ini";
}

// Reads an optional minus, then $ or 0x hexadecimal, % binary or plain decimal, with no leading
// spaces. It stops at the first character that does not fit and reports how many it used, so the
// caller judges the rest. *value is written even on an error, as zero.
ErrorCode ParseNumber(const char* text, double* value, uint32_t* consumed) {
    const char* p = text;
    ErrorCode error = ERR_NONE;
    bool negative = false;
    if (*p == '-') { negative = true; ++p; }
    double result = 0;
    auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto readRadix = [&](int bits) {
        uint64_t v = 0;
        int digits = 0;
        while (true) {
            int d = bits == 4 ? hexDigit(*p) : (*p == '0' || *p == '1' ? *p - '0' : -1);
            if (d < 0) break;
            // Only the low 32 bits are kept, so $1FFFFFFFF reads as $FFFFFFFF.
            v = (v << bits | uint64_t(d)) & 0xFFFFFFFFu;
            ++p;
            ++digits;
        }
        if (digits == 0) error = ERR_SYNTAXERROR;
        result = double(uint32_t(v));
    };
    if (*p == '$') {
        ++p;
        readRadix(4);
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        readRadix(4);
    } else if (*p == '%') {
        ++p;
        readRadix(1);
    } else if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')) {
        // Plain decimal only: digits, an optional fraction and exponent.
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // The e is consumed only when digits follow, with or without a sign: 1e3 gives 1000, while
        // 5em gives 5 and leaves em unread.
        if ((*p == 'e' || *p == 'E') &&
            ((p[1] >= '0' && p[1] <= '9') ||
             ((p[1] == '+' || p[1] == '-') && p[2] >= '0' && p[2] <= '9'))) {
            p += 2;
            while (*p >= '0' && *p <= '9') ++p;
        }
        result = std::strtod(std::string(start, size_t(p - start)).c_str(), nullptr);
    } else {
        error = ERR_VALUEEXPECTED;
    }
    if (consumed) *consumed = uint32_t(p - text);
    *value = negative ? -result : result;
    return error;
}

namespace {

// A number option value truncated to an integer (saturating).
ErrorCode OptionInt(const OptionSlot& slot, int32_t* out, bool* percent = nullptr) {
    uint32_t consumed = 0;
    double v = 0;
    if (ErrorCode error = ParseNumber(slot.value.c_str(), &v, &consumed)) return error;
    // consumed is at most the text's length, where c_str() still holds the terminator, so the
    // index stays in bounds. 50% uses two characters and finds the sign at index 2. Other trailing
    // text is ignored: 800px gives 800.
    if (percent) *percent = slot.value.c_str()[consumed] == '%';
    if (std::isnan(v)) v = 0;
    // Compared before the cast, since converting a double outside the int32_t range is undefined.
    if (v >= 2147483647.0) *out = INT32_MAX;
    else if (v <= -2147483648.0) *out = INT32_MIN;
    else *out = int32_t(v);
    return ERR_NONE;
}

// Colours are 32-bit words: "$FFFFFF" and negative values keep their bits.
ErrorCode OptionColor(const OptionSlot& slot, int32_t* out) {
    double v = 0;
    if (ErrorCode error = ParseNumber(slot.value.c_str(), &v, nullptr)) return error;
    if (std::isnan(v)) v = 0;
    // The top value $FFFFFFFF becomes -1 here. Smaller positive values pass through uint32_t to
    // keep their bits, so $80000000 becomes INT32_MIN while $FFFFFF is 16777215.
    if (v >= 4294967295.0) *out = -1;
    else if (v <= -2147483648.0) *out = INT32_MIN;
    else *out = v < 0 ? int32_t(v) : int32_t(uint32_t(v));
    return ERR_NONE;
}

// Splits at each bar and drops empty parts: a||b| gives a and b, and an empty text gives an empty
// list.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        if (bar > start) out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

}  // namespace

// Applies the slots in a fixed sequence and returns at the first error, so applet and settings may
// be half updated after a failure. An option that is not set leaves its field as it was.
ErrorCode ConvertOptions(const OptionValues& v, AppletInfo* applet, PlayerSettings* settings) {
    auto isSet = [&](OptionId id) { return v[id].set; };
    // 1. Display flags.
    struct FlagOption { OptionId id; uint32_t flag; };
    static const FlagOption kFlags[] = {
        {OPT_BORDERLESS, DPF_BORDERLESS}, {OPT_SIZEABLE, DPF_SIZEABLE}, {OPT_FIXED, DPF_FIXED},
        {OPT_NOMODESWITCH, DPF_NOMODESWITCH}, {OPT_HIDEPOINTER, DPF_HIDEPOINTER},
        {OPT_NOHIDE, DPF_NOHIDE}, {OPT_AUTOSCALE, DPF_AUTOSCALE}, {OPT_SMOOTHSCALE, DPF_SMOOTHSCALE},
        {OPT_LAYERSCALE, DPF_LAYERSCALE}, {OPT_KEEPPROPORTIONS, DPF_KEEPPROPORTIONS},
        {OPT_FITSCALE, DPF_FITSCALE}, {OPT_DISABLEBLANKER, DPF_DISABLEBLANKER},
    };
    // Flags are only added: one already in displayFlags stays on when its option is absent.
    for (const FlagOption& f : kFlags)
        if (isSet(f.id)) applet->displayFlags |= f.flag;
    if (isSet(OPT_HIDETITLEBAR)) applet->screen.backfill.hideTitleBar = 1;
    if (isSet(OPT_AUTOSCALE) && isSet(OPT_LAYERSCALE)) return ERR_CONSOLEARG;
    if (isSet(OPT_ALLDISPLAYS)) settings->allDisplays = 1;
    // 2. Scale size.
    if (isSet(OPT_AUTOSCALE) || isSet(OPT_LAYERSCALE)) {
        // Scale sizes count only when one of the two engines is on; otherwise they are ignored
        // without an error.
        for (auto [id, field] : {std::pair{OPT_SCALEWIDTH, &applet->scaleWidth},
                                 std::pair{OPT_SCALEHEIGHT, &applet->scaleHeight}}) {
            if (!isSet(id)) continue;
            bool percent = false;
            if (const ErrorCode err = OptionInt(v[id], field, &percent)) return err;
            // A percentage is stored with its sign turned, to tell it from an absolute size: 50%
            // becomes -50, while 640 stays 640.
            if (percent) *field = -*field;
        }
    }
    // 3. Screen.
    if (isSet(OPT_SCRDEPTH))
        if (const ErrorCode err = OptionInt(v[OPT_SCRDEPTH], &applet->screen.depth)) return err;
    if (isSet(OPT_SCRWIDTH))
        if (const ErrorCode err = OptionInt(v[OPT_SCRWIDTH], &applet->screen.width)) return err;
    if (isSet(OPT_SCRHEIGHT))
        if (const ErrorCode err = OptionInt(v[OPT_SCRHEIGHT], &applet->screen.height)) return err;
    if (isSet(OPT_MONITOR)) {
        int32_t m = 0;
        if (const ErrorCode err = OptionInt(v[OPT_MONITOR], &m)) return err;
        // The option counts monitors from 1 and the field from 0, so 1 is stored as 0. A value
        // such as 0.5 truncates to 0 and is refused.
        if (m <= 0) return ERR_MONITORRANGE;
        applet->monitor = m - 1;
    }
    // 4. Backfill.
    if (isSet(OPT_BACKFILL)) {
        // The remaining backfill options are read only inside this block, so without BACKFILL they
        // have no effect, apart from HIDETITLEBAR above.
        BackfillSpec& bf = applet->screen.backfill;
        const char* mode = v[OPT_BACKFILL].value.c_str();
        uint32_t type = 0;
        bool rainbowOrGradient = false;
        // RAINBOW is accepted as another name for GRADIENT. The type decides which companions are
        // required below: 1 needs a start colour, 2 both colours, 3 and 4 a brush id or an image
        // file, but not both.
        if (StrICmp(mode, "COLOR") == 0) type = 1;
        else if (StrICmp(mode, "RAINBOW") == 0 || StrICmp(mode, "GRADIENT") == 0) type = 2, rainbowOrGradient = true;
        else if (StrICmp(mode, "TEXTURE") == 0) type = 3;
        else if (StrICmp(mode, "PICTURE") == 0) type = 4;
        else return ERR_BACKFILL;
        const bool brush = isSet(OPT_BRUSH), brushFile = isSet(OPT_BRUSHFILE);
        if (brush && brushFile) return ERR_BACKFILL;
        if (type == 1 && !isSet(OPT_STARTCOLOR)) return ERR_BACKFILL;
        if (rainbowOrGradient && !(isSet(OPT_STARTCOLOR) && isSet(OPT_ENDCOLOR))) return ERR_BACKFILL;
        if ((type == 3 || type == 4) && !brush && !brushFile) return ERR_BACKFILL;
        // Stored after the checks, so a refused combination leaves the previous type in place.
        bf.type = type;
        if (brush)
            if (const ErrorCode err = OptionInt(v[OPT_BRUSH], &bf.brushId)) return err;
        if (brushFile) {
            if (v[OPT_BRUSHFILE].value.size() >= kStartupPathSize) {
                SetErrorArg(v[OPT_BRUSHFILE].value.c_str());
                return ERR_NAMETOOLONG;
            }
            bf.brushFile = v[OPT_BRUSHFILE].value;
        }
        if (isSet(OPT_STARTCOLOR))
            if (const ErrorCode err = OptionColor(v[OPT_STARTCOLOR], &bf.startColor)) return err;
        if (isSet(OPT_ENDCOLOR))
            if (const ErrorCode err = OptionColor(v[OPT_ENDCOLOR], &bf.endColor)) return err;
        if (isSet(OPT_SCALEPICTURE)) bf.scale = 1;
        if (isSet(OPT_PICXPOS))
            if (const ErrorCode err = OptionInt(v[OPT_PICXPOS], &bf.pictureX)) return err;
        if (isSet(OPT_PICYPOS))
            if (const ErrorCode err = OptionInt(v[OPT_PICYPOS], &bf.pictureY)) return err;
        if (isSet(OPT_PICTRANS))
            if (const ErrorCode err = OptionColor(v[OPT_PICTRANS], &bf.transparentColor)) return err;
    }
    // 5. Quiet and sound.
    if (isSet(OPT_QUIET)) settings->quiet = 1;
    if (isSet(OPT_NOSOUND)) settings->noSound = 1;
    if (isSet(OPT_NUMCHANNELS)) {
        int32_t n = 0;
        if (const ErrorCode err = OptionInt(v[OPT_NUMCHANNELS], &n)) return err;
        if (n <= 0) return ERR_CONSOLEARG;
        settings->numChannels = n;
    }
    // 6. Kernel settings.
    auto pathValue = [&](OptionId id, std::string* out) -> ErrorCode {
        if (!isSet(id)) return ERR_NONE;
        if (v[id].value.size() >= kStartupPathSize) {
            SetErrorArg(v[id].value.c_str());
            return ERR_NAMETOOLONG;
        }
        *out = v[id].value;
        return ERR_NONE;
    };
    if (const ErrorCode err = pathValue(OPT_TEMPDIR, &settings->tempDir)) return err;
    // A given list replaces the former one whole, even when it splits into nothing. The tags below
    // are kept as one unsplit string.
    if (isSet(OPT_SKIPPLUGINS)) settings->skipPlugins = SplitList(v[OPT_SKIPPLUGINS].value);
    if (isSet(OPT_REQUIREPLUGINS)) settings->requirePlugins = SplitList(v[OPT_REQUIREPLUGINS].value);
    if (isSet(OPT_REQUIRETAGS)) settings->requireTags = v[OPT_REQUIRETAGS].value;
    if (isSet(OPT_DEBUGDEVICE)) settings->debugDevice = true;
    if (isSet(OPT_DEBUGOUTPUT)) settings->debugOutput = true;
    if (const ErrorCode err = pathValue(OPT_AUDIODEVICE, &settings->audioDevice)) return err;
    if (isSet(OPT_XSERVER)) {
        if (v[OPT_XSERVER].value.size() >= kAppletTextSize) {
            SetErrorArg(v[OPT_XSERVER].value.c_str());
            return ERR_NAMETOOLONG;
        }
        applet->xserver = v[OPT_XSERVER].value;
    }
    if (isSet(OPT_NOMOUSEHOOK)) settings->noMouseHook = true;
    // Sets one bit and keeps the others, since LoadApplet also fills timerOptions, from section
    // 32.
    if (isSet(OPT_SOFTTIMER)) settings->timerOptions |= 1;
    // 7. Display mode.
    struct ModeOption { OptionId id; int32_t mode; };
    // These options exclude one another. With none given, screen.mode stays as it was; with
    // several, the call fails after the loop has stored the last match in this order.
    static const ModeOption kModes[] = {{OPT_WINDOW, 1}, {OPT_FULLSCREEN, 2}, {OPT_FAKEFULLSCREEN, 6},
                                        {OPT_MODEREQUESTER, 4}, {OPT_ASKDISPLAYMODE, 3}};
    int modes = 0;
    for (const ModeOption& m : kModes) {
        if (!isSet(m.id)) continue;
        ++modes;
        applet->screen.mode = m.mode;
    }
    if (modes > 1) return ERR_CONSOLEARG;
    return ERR_NONE;
}

}  // namespace tb::kernel
