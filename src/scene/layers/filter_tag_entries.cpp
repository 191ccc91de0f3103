/*
 * Turns the raw values read from a "filters" list into filter numbers, switches, priorities and
 * argument values, stopping at the first entry that does not fit. JudgeFilterEntries walks the
 * list and hands each readable entry to JudgeEntry, which appends to the shared FilterJudgement.
 * Its numArg is a running value: it starts from the list, level arguments update it, and errors
 * reported here carry it along.
 */
#include "scene/layers/filter_tag_entries.h"

#include <algorithm>

#include "kernel/numbers.h"
#include "scene/layers/filters.h"

namespace tb::layers {

namespace {

TagReadError Reported(ErrorCode code, std::string arg, int32_t numArg) {
    return {.code = code, .arg = std::move(arg), .numArg = numArg, .raised = false};
}

// One entry appended to the list; false when it ends the list with
// j->error.
bool JudgeEntry(const FilterEntryValues& e, size_t index, FilterJudgement* j) {
    if (e.nameKind == FilterEntryValues::kNoName) {
        j->error = Reported(ERR_NOFILTERNAME, std::to_string(index), j->numArg);
        return false;
    }
    if (e.nameKind == FilterEntryValues::kNotAString) {
        j->error = Reported(ERR_STRTABLEARG, "name", j->numArg);
        return false;
    }
    const int32_t number = FindFilterByName(e.name.c_str());
    if (number < 0) {
        j->error = Reported(ERR_UNKNOWNFILTER, e.name, j->numArg);
        return false;
    }
    // Appended as incomplete before the remaining checks, so a later failure still leaves the
    // entry and its arguments so far in the list. A bad name fails earlier and adds no entry.
    j->entries.push_back({.number = number, .complete = false});
    FilterTagEntry& entry = j->entries.back();
    const int32_t count = std::min(FilterArgCount(number), kMaxFilterArgs);

    if (e.disable.kind == FilterEntryNumber::kOther) {
        j->error = Reported(ERR_NUMTABLEARG, "disable", j->numArg);
        return false;
    }
    // A number that truncates to 0 leaves the filter on. Otherwise the entry ends here, so a bad
    // priority or argument beside the switch raises no error.
    if (e.disable.kind == FilterEntryNumber::kNumber && kernel::TruncateToInt32(e.disable.value) != 0) {
        entry.disable = true;
        entry.complete = true;
        return true;
    }
    if (e.priority.kind == FilterEntryNumber::kOther) {
        j->error = Reported(ERR_NUMTABLEARG, "priority", j->numArg);
        return false;
    }
    if (e.priority.kind == FilterEntryNumber::kNumber) entry.priority = kernel::TruncateToInt32(e.priority.value);

    if (e.argsGiven) {
        if (e.argsError.code) {
            // Raised with the error number argument the entries before left.
            j->error = e.argsError;
            j->error.numArg = j->numArg;
            return false;
        }
        // Arguments beyond the filter's own count are never looked at, so a wrong type there is no
        // error.
        for (int32_t given = 0; given < count && size_t(given) < e.args.size(); ++given) {
            const FilterArgValue& a = e.args[size_t(given)];
            double value = 0.0;
            if (FilterArgIsLevel(number, given)) {
                if (a.levelError.code) {
                    j->error = a.levelError;
                    return false;
                }
                value = a.level;
                // Later errors must report the number this level reading left.
                j->numArg = a.levelNumArg;
            } else {
                if (!a.isNumber) {
                    j->error = Reported(ERR_NUMTABLEARG, "args", j->numArg);
                    return false;
                }
                value = a.plain;
            }
            entry.values[given] = value;
            // Raised only after the value is stored: if the third argument of gamma fails, given
            // stays 2 and values[0] and values[1] are usable.
            entry.given = given + 1;
        }
    }
    entry.complete = true;
    return true;
}

}  // namespace

FilterJudgement JudgeFilterEntries(const FilterListValues& list) {
    FilterJudgement j;
    j.numArg = list.numArg;
    if (!list.present) return j;
    if (!list.isTable) {
        j.error = Reported(ERR_TABEXPECTED2, "filters", j.numArg);
        return j;
    }
    for (size_t index = 0; index < list.entries.size(); ++index) {
        const FilterEntryValues& e = list.entries[index];
        if (!e.isTable) {
            j.error = Reported(ERR_TABEXPECTED2, "filters", j.numArg);
            break;
        }
        if (e.readError.code) {
            j.error = e.readError;
            break;
        }
        if (!JudgeEntry(e, index, &j)) break;
    }
    return j;
}

}  // namespace tb::layers
