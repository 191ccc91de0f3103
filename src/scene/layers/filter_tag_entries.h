// The "filters" list of a display tag table as the script wrote it, and
// the engine's judgement of it: which filter each entry names, whether it
// switches its filter off, its priority and its arguments (levels of 255
// where the filter takes a level, plain numbers elsewhere).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/layers/display_tags.h"

namespace tb::layers {

// A value of an entry: absent (nil), a number (or a string that reads as
// one), or anything else.
struct FilterEntryNumber {
    enum Kind : uint8_t { kAbsent, kNumber, kOther };
    Kind kind = kAbsent;
    double value = 0.0;
};

// One argument, read both ways: as a plain number and as a level.
struct FilterArgValue {
    bool isNumber = false;  // a number or a string that reads as one
    double plain = 0.0;
    double level = 0.0;          // a number, or "n%" of 255
    TagReadError levelError;     // what reading it as a level raised
    int32_t levelNumArg = 0;     // the error number argument the level reading left
};

struct FilterEntryValues {
    bool isTable = true;       // false: the entry is no table (it ends the list)
    TagReadError readError;    // reading the entry raised (it ends the list)
    enum NameKind : uint8_t { kNoName, kName, kNotAString };
    NameKind nameKind = kNoName;
    std::string name;
    FilterEntryNumber disable, priority;
    bool argsGiven = false;
    TagReadError argsError;    // "args" is no table (raised; its number argument is the running one)
    std::vector<FilterArgValue> args;  // up to the first nil, at most kMaxFilterArgs
};

// The entries in table order.
struct FilterListValues {
    bool present = false;  // the key was there
    bool isTable = false;
    std::vector<FilterEntryValues> entries;
    int32_t numArg = 0;    // the error number argument when reading began
};

struct FilterJudgement {
    std::vector<FilterTagEntry> entries;  // up to and with a failing entry
    TagReadError error;                   // code 0: every entry fit
    int32_t numArg = 0;                   // the error number argument after the entries
};

// The entries up to the first that fails: a name that is missing, no text
// or no filter's, a switch or priority that is no number, arguments that
// are no table or no numbers (a level's own reading error where a level is
// taken). A disabling entry takes nothing after its switch.
FilterJudgement JudgeFilterEntries(const FilterListValues& list);

}  // namespace tb::layers
