// Fuzz target for the pattern engine: the input is "pattern\nsubject\nreplacement".
// Every pattern must match, fail or give a pattern error, never crash or run
// off the stack; results must lie inside the subject.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "stdlib/string/pattern.h"

using namespace tb::stdlib;

// Splits the input at its first two newlines into views over data, searches from three offsets and
// aborts on a range outside the subject, then replaces across the whole subject and checks the
// count. Further newlines stay in the replacement.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t a = in.find('\n');
    // Without a newline a is npos, so the whole input becomes the pattern and the other two parts
    // stay empty.
    const std::string_view pattern = in.substr(0, a);
    std::string_view rest = a == std::string_view::npos ? std::string_view{} : in.substr(a + 1);
    const size_t b = rest.find('\n');
    const std::string_view subject = rest.substr(0, b);
    const std::string_view replacement = b == std::string_view::npos ? std::string_view{} : rest.substr(b + 1);

    // For "abcd" the starts are 0, 2 and 4; the last leaves only an empty match possible.
    for (size_t start : {size_t(0), subject.size() / 2, subject.size()}) {
        PatternMatch m;
        bool found = false;
        if (PatternFind(subject, pattern, start, true, &m, &found) == 0 && found) {
            if (m.matchStart < start || m.matchEnd < m.matchStart || m.matchEnd > subject.size()) std::abort();
            for (int i = 0; i < PatternResultCount(m); ++i) {
                PatternValue v;
                // Position results skip the pointer check.
                if (PatternResult(m, i, &v) == 0 && !v.isPosition &&
                    (v.text.data() < subject.data() || v.text.data() + v.text.size() > subject.data() + subject.size()))
                    std::abort();
            }
        }
    }
    std::string out;
    int64_t count = 0;
    auto expand = [replacement](const PatternMatch& m, std::string* result) {
        return AppendPatternReplacement(m, replacement, result);
    };
    // A subject of n bytes has n + 1 places to match, counting its end, so "abc" allows at most 4
    // replacements.
    if (PatternReplace(subject, pattern, int64_t(subject.size()) + 1, expand, &out, &count) == 0 &&
        count > int64_t(subject.size()) + 1)
        std::abort();
    return 0;
}
