// The player's 47 named options: the option table, the command-line and
// ".ini" parsers that fill one array of option values, and the conversion of
// those values into AppletInfo, PlayerSettings and kernel settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/applet_info.h"

namespace tb::kernel {

enum OptionId : uint32_t {
    OPT_APPLET = 0,  // the positional argument
    OPT_WINDOW, OPT_BORDERLESS, OPT_SIZEABLE, OPT_FIXED, OPT_NOHIDE, OPT_DISABLEBLANKER,
    OPT_ALLDISPLAYS, OPT_FULLSCREEN, OPT_FAKEFULLSCREEN, OPT_MODEREQUESTER, OPT_ASKDISPLAYMODE,
    OPT_SCRWIDTH, OPT_SCRHEIGHT, OPT_SCRDEPTH, OPT_MONITOR, OPT_HIDEPOINTER, OPT_NOMODESWITCH,
    OPT_BACKFILL, OPT_STARTCOLOR, OPT_ENDCOLOR, OPT_BRUSHFILE, OPT_BRUSH, OPT_SCALEPICTURE,
    OPT_PICXPOS, OPT_PICYPOS, OPT_PICTRANS, OPT_HIDETITLEBAR, OPT_AUTOSCALE, OPT_LAYERSCALE,
    OPT_SCALEWIDTH, OPT_SCALEHEIGHT, OPT_SMOOTHSCALE, OPT_KEEPPROPORTIONS, OPT_FITSCALE,
    OPT_NOSOUND, OPT_NUMCHANNELS, OPT_AUDIODEVICE, OPT_REQUIREPLUGINS, OPT_REQUIRETAGS,
    OPT_SKIPPLUGINS, OPT_DEBUGDEVICE, OPT_DEBUGOUTPUT, OPT_QUIET, OPT_TEMPDIR, OPT_XSERVER,
    OPT_NOMOUSEHOOK, OPT_SOFTTIMER,
    OPT_COUNT
};

struct OptionRow {
    const char* name;
    uint32_t id;
    uint32_t takesValue;
    const char* heading;   // group heading or null
    const char* help;
    const char* valueTemplate;
    const char* allowed;
};
// 47 rows and a row with a null name.
extern const OptionRow kOptionTable[48];
const OptionRow* FindOption(const char* name);

// The usage text of "--help": the options in table order under their group
// headings, each with its value template, help text and allowed values.
std::string UsageText(const char* programName);

// One slot per option id: a boolean option's slot is set, a value option's
// slot holds its text.
struct OptionSlot {
    bool set = false;
    std::string value;
};
using OptionValues = std::array<OptionSlot, OPT_COUNT>;

inline constexpr size_t kCommandLineSize = 4096;

// Joins argv[1..argc-1]: options as they stand, other arguments in double
// quotes, one blank between. ERR_ARGS when the result with its terminator
// exceeds kCommandLineSize bytes or an argument holds a double quote
// (it could not be told apart from the quoting).
[[nodiscard]] ErrorCode JoinCommandLine(int argc, const char* const* argv, std::string* out);
// Parses the joined line into values and the unknown-option list. ERR_ARGS.
[[nodiscard]] ErrorCode ParseCommandLine(const std::string& line, OptionValues* values,
                          std::vector<UnknownOption>* unknown);
// Parses the text of an ".ini" file. ERR_INISYNTAX.
[[nodiscard]] ErrorCode ParseIniText(const std::string& text, OptionValues* values,
                      std::vector<UnknownOption>* unknown);
// The ".ini" path of an applet path: the extension of the file part
// removed, ".ini" appended.
std::string IniPathFor(const std::string& appletPath);

// The kernel settings taken from the options (applied by start-up).
// Converts the values in the specified order. Errors: ERR_CONSOLEARG,
// ERR_BACKFILL, ERR_MONITORRANGE, number errors, ERR_NAMETOOLONG.
[[nodiscard]] ErrorCode ConvertOptions(const OptionValues& values, AppletInfo* applet,
                        PlayerSettings* settings);

// The number syntax of option values: ERR_VALUEEXPECTED when the text does
// not start like a number, ERR_SYNTAXERROR for a radix prefix without
// digits. *consumed (may be null) gets the length of the number's text.
[[nodiscard]] ErrorCode ParseNumber(const char* text, double* value, uint32_t* consumed);

}  // namespace tb::kernel
