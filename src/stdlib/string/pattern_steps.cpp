/*
 * Turns PatternFind's raw matches into the steps a script-facing command needs. PatternFindFrom
 * checks a script's start and searches once, while PatternIterate keeps its whole loop state in
 * *position, so repeated calls walk the subject. PatternValues then lists a match's results, and
 * AppendReplacementPiece grows a result within its limit.
 */
#include "stdlib/string/pattern_steps.h"

#include <utility>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib {

ErrorCode PatternFindFrom(std::string_view subject, std::string_view pattern, int64_t start, PatternMatch* m,
                          bool* found) {
    *found = false;
    if (start < 0 || uint64_t(start) > subject.size()) return ERR_WRONGUSAGE;
    return PatternFind(subject, pattern, size_t(start), true, m, found);
}

ErrorCode PatternIterate(std::string_view subject, std::string_view pattern, double* position, PatternMatch* m,
                         bool* found) {
    *found = false;
    // The negated test also catches NaN. A position equal to the length still searches, because an
    // empty match can sit at the end.
    if (!(*position >= 0) || *position > double(subject.size())) return ERR_NONE;
    if (ErrorCode err = PatternFind(subject, pattern, size_t(*position), false, m, found)) return err;
    if (!*found) {
        *position = double(subject.size()) + 1;
        return ERR_NONE;
    }
    // An empty match must step one further or the next call would find it again: [2, 2) in "ab"
    // gives 3, which ends the iteration.
    const size_t end = m->matchEnd;
    *position = double(end == m->matchStart ? end + 1 : end);
    return ERR_NONE;
}

ErrorCode AppendReplacementPiece(std::string_view piece, size_t limit, std::string* result) {
    // Testing the size first keeps limit - size from wrapping.
    if (result->size() > limit || piece.size() > limit - result->size()) return ERR_MEM;
    result->append(piece);
    return ERR_NONE;
}

ErrorCode PatternValues(const PatternMatch& m, bool withBounds, std::vector<PatternValue>* out) {
    std::vector<PatternValue> values;
    if (withBounds) {
        // The end becomes inclusive, subtracted as a double so that the empty match [0, 0) gives 0
        // and -1 instead of wrapping.
        for (const double position : {double(m.matchStart), double(m.matchEnd) - 1}) {
            PatternValue bound;
            bound.isPosition = true;
            bound.position = position;
            values.push_back(bound);
        }
    }
    if (!withBounds || m.level != 0) {
        const int n = PatternResultCount(m);
        for (int i = 0; i < n; ++i) {
            PatternValue v;
            if (ErrorCode err = PatternResult(m, i, &v)) {
                out->clear();
                return err;
            }
            values.push_back(v);
        }
    }
    *out = std::move(values);
    return ERR_NONE;
}

}  // namespace tb::stdlib
