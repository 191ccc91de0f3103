#include "stdlib/string/pattern.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "stdlib/string/text_functions.h"
#include "common/latin1.h"

namespace tb::stdlib {

namespace {

constexpr char kEscape = '%';
// Replacement results stop here (string lengths are 32-bit numbers).

bool IsAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Class letters: only %a and %w know the Latin-1 letters; the others use
// the plain ASCII classification.
bool MatchClass(int c, int classLetter) {
    bool result;
    switch (classLetter | 0x20) {
    case 'a': result = tb::IsLatin1Alpha(uint32_t(c)); break;
    case 'c': result = c < 32 || c == 127; break;
    case 'd': result = IsDigit(c); break;
    case 'l': result = IsAsciiLower(c); break;
    case 'p': result = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
                       (c >= 123 && c <= 126);
        break;
    case 's': result = c == ' ' || (c >= '\t' && c <= '\r'); break;
    case 'u': result = IsAsciiUpper(c); break;
    case 'w': result = tb::IsLatin1Alnum(uint32_t(c)); break;
    case 'x': result = IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); break;
    case 'z': result = c == 0; break;
    default: return classLetter == c;
    }
    return IsAsciiUpper(classLetter) ? !result : result;
}

// p at "[", ec at its "]".
bool MatchSet(int c, const unsigned char* p, const unsigned char* ec) {
    bool in = true;
    if (p[1] == '^') {
        in = false;
        ++p;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            ++p;
            if (MatchClass(c, *p)) return in;
        } else if (p + 2 < ec && p[1] == '-') {
            p += 2;
            if (p[-2] <= c && c <= *p) return in;
        } else if (*p == c) {
            return in;
        }
    }
    return !in;
}


// Does byte c match the single-byte class at p (ending at ep)?
bool ItemMatches(int c, const unsigned char* p, const unsigned char* ep) {
    switch (*p) {
    case '.': return true;
    case '%': return MatchClass(c, p[1]);
    case '[': return MatchSet(c, p, ep - 1);
    default: return *p == c;
    }
}

class Matcher {
public:
    Matcher(PatternMatch* m)
        : m_(m),
          srcInit_(reinterpret_cast<const unsigned char*>(m->subject.data())),
          srcEnd_(srcInit_ + m->subject.size()),
          pEnd_(reinterpret_cast<const unsigned char*>(m->pattern.data()) + m->pattern.size()) {}

    const unsigned char* Match(const unsigned char* s, const unsigned char* p) {
        if (++m_->depth > kMaxPatternDepth || m_->stepsLeft == 0) {
            --m_->depth;
            return Fail(ERR_STACK);
        }
        --m_->stepsLeft;
        const unsigned char* r = MatchBody(s, p);
        --m_->depth;
        return r;
    }

    const unsigned char* srcInit() const { return srcInit_; }

private:
    const unsigned char* Fail(ErrorCode code) {
        if (!m_->error) m_->error = code;
        return nullptr;
    }

    // The end of the single-byte class at p (p < pEnd_), or null on error.
    const unsigned char* ClassEnd(const unsigned char* p) {
        const unsigned char c = *p++;
        if (c == kEscape) {
            if (p >= pEnd_) return Fail(ERR_MALFORMPAT1);
            return p + 1;
        }
        if (c == '[') {
            if (p < pEnd_ && *p == '^') ++p;
            // The first byte of the set belongs to it even when it is "]".
            do {
                if (p >= pEnd_) return Fail(ERR_MALFORMPAT2);
                const unsigned char b = *p++;
                if (b == kEscape) {
                    if (p >= pEnd_) return Fail(ERR_MALFORMPAT2);
                    ++p;
                }
            } while (p >= pEnd_ || *p != ']');
            return p + 1;
        }
        return p;
    }

    bool SingleMatch(const unsigned char* s, const unsigned char* p, const unsigned char* ep) const {
        if (s >= srcEnd_) return false;
        return ItemMatches(*s, p, ep);
    }

    const unsigned char* MatchBalance(const unsigned char* s, const unsigned char* p) {
        if (pEnd_ - p < 2) return Fail(ERR_UNBALANCEDPAT);
        if (s >= srcEnd_ || *s != p[0]) return nullptr;
        const unsigned char open = p[0], close = p[1];
        int64_t depth = 1;
        while (++s < srcEnd_) {
            if (*s == close) {
                if (--depth == 0) return s + 1;
            } else if (*s == open) {
                ++depth;
            }
        }
        return nullptr;
    }

    const unsigned char* MaxExpand(const unsigned char* s, const unsigned char* p, const unsigned char* ep) {
        size_t i = 0;
        while (SingleMatch(s + i, p, ep)) ++i;
        for (;;) {
            const unsigned char* r = Match(s + i, ep + 1);
            if (r || m_->error) return r;
            if (i == 0) return nullptr;
            --i;
        }
    }

    const unsigned char* MinExpand(const unsigned char* s, const unsigned char* p, const unsigned char* ep) {
        for (;;) {
            const unsigned char* r = Match(s, ep + 1);
            if (r || m_->error) return r;
            if (!SingleMatch(s, p, ep)) return nullptr;
            ++s;
        }
    }

    const unsigned char* StartCapture(const unsigned char* s, const unsigned char* p, int64_t what) {
        if (m_->level >= kMaxPatternCaptures) return Fail(ERR_TOOMANYCAPTURES);
        m_->capture[m_->level] = {size_t(s - srcInit_), what};
        ++m_->level;
        const unsigned char* r = Match(s, p);
        if (!r) --m_->level;
        return r;
    }

    const unsigned char* EndCapture(const unsigned char* s, const unsigned char* p) {
        int l = m_->level - 1;
        while (l >= 0 && m_->capture[l].length != kCaptureOpen) --l;
        if (l < 0) return Fail(ERR_INVPATCAP);
        m_->capture[l].length = int64_t(size_t(s - srcInit_) - m_->capture[l].start);
        const unsigned char* r = Match(s, p);
        if (!r) m_->capture[l].length = kCaptureOpen;
        return r;
    }

    const unsigned char* MatchCapture(const unsigned char* s, int digit) {
        const int l = digit - '1';
        if (l < 0 || l >= m_->level || m_->capture[l].length == kCaptureOpen) return Fail(ERR_INVCAPIDX);
        const int64_t len = m_->capture[l].length;
        // A position capture never matches again.
        if (len < 0 || uint64_t(srcEnd_ - s) < uint64_t(len)) return nullptr;
        if (len > 0 && std::memcmp(srcInit_ + m_->capture[l].start, s, size_t(len)) != 0) return nullptr;
        return s + len;
    }

    const unsigned char* MatchBody(const unsigned char* s, const unsigned char* p) {
        for (;;) {
            if (p >= pEnd_) return s;
            switch (*p) {
            case '(':
                if (p + 1 < pEnd_ && p[1] == ')') return StartCapture(s, p + 2, kCapturePosition);
                return StartCapture(s, p + 1, kCaptureOpen);
            case ')': return EndCapture(s, p + 1);
            case '$':
                if (p + 1 == pEnd_) return s == srcEnd_ ? s : nullptr;
                break;
            case kEscape:
                if (p + 1 < pEnd_) {
                    if (p[1] == 'b') {
                        s = MatchBalance(s, p + 2);
                        if (!s) return nullptr;
                        p += 4;
                        continue;
                    }
                    if (p[1] == 'f') {
                        p += 2;
                        if (p >= pEnd_ || *p != '[') return Fail(ERR_MISSINGOPBRACK);
                        const unsigned char* ep = ClassEnd(p);
                        if (!ep) return nullptr;
                        const int previous = s == srcInit_ ? 0 : s[-1];
                        const int current = s < srcEnd_ ? *s : 0;
                        if (MatchSet(previous, p, ep - 1) || !MatchSet(current, p, ep - 1)) return nullptr;
                        p = ep;
                        continue;
                    }
                    if (IsDigit(p[1])) {
                        s = MatchCapture(s, p[1]);
                        if (!s) return nullptr;
                        p += 2;
                        continue;
                    }
                }
                break;
            default: break;
            }
            const unsigned char* ep = ClassEnd(p);
            if (!ep) return nullptr;
            const bool matched = SingleMatch(s, p, ep);
            const int suffix = ep < pEnd_ ? *ep : -1;
            switch (suffix) {
            case '?': {
                if (matched) {
                    const unsigned char* r = Match(s + 1, ep + 1);
                    if (r || m_->error) return r;
                }
                p = ep + 1;
                continue;
            }
            case '*': return MaxExpand(s, p, ep);
            case '+': return matched ? MaxExpand(s + 1, p, ep) : nullptr;
            case '-': return MinExpand(s, p, ep);
            default:
                if (!matched) return nullptr;
                ++s;
                p = ep;
                continue;
            }
        }
    }

    PatternMatch* m_;
    const unsigned char* srcInit_;
    const unsigned char* srcEnd_;
    const unsigned char* pEnd_;
};

void Prepare(PatternMatch* m, std::string_view subject, std::string_view pattern) {
    m->subject = subject;
    m->pattern = pattern;
    m->stepsLeft = kPatternStepsBase + kPatternStepsPerByte * uint64_t(subject.size());
}

// Tries the prepared pattern at s.
bool TryAt(PatternMatch* m, size_t s, size_t* end) {
    m->level = 0;
    m->error = ERR_NONE;
    m->depth = 0;
    Matcher matcher(m);
    const auto* p = reinterpret_cast<const unsigned char*>(m->pattern.data());
    const unsigned char* e = matcher.Match(matcher.srcInit() + s, p);
    if (!e || m->error) return false;
    m->matchStart = s;
    m->matchEnd = size_t(e - matcher.srcInit());
    *end = m->matchEnd;
    return true;
}

std::string_view PatternBody(std::string_view pattern) {
    const size_t z = pattern.find('\0');
    return z == std::string_view::npos ? pattern : pattern.substr(0, z);
}

bool IsSpecial(unsigned char c) { return std::strchr("^$*+?.([%-])", c) != nullptr; }

// Which bytes can start a match. Captures at the start consume nothing; when
// the first item after them is a single-byte class that must match once (no
// "?", "*" or "-" after it), a match can only start at a byte of that class,
// so the search skips every other position. A literal pattern (no special
// byte at all) is searched with memmem.
//
// When that first item is repeated with "+" and the pattern has no
// back-reference, a failed attempt at s also rules out every later start
// inside the same run of class bytes: from s the rest of the pattern was
// already tried behind each of those bytes, and without back-references
// its success depends only on where it starts.
struct StartFilter {
    enum Kind { kNone, kLiteral, kTable } kind = kNone;
    bool skipRun = false;
    int single = -1;  // the one byte of the class, when it has only one
    bool table[256] = {};

    StartFilter() = default;
    explicit StartFilter(std::string_view body) {
        if (body.empty()) return;
        bool literal = true;
        bool backReference = false;
        for (size_t k = 0; k < body.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(body[k]);
            literal = literal && !IsSpecial(c);
            if (c == '%' && k + 1 < body.size()) backReference = backReference || IsDigit(body[++k]);
        }
        if (literal) {
            kind = kLiteral;
            return;
        }
        size_t i = 0;
        while (i < body.size() && body[i] == '(') ++i;
        if (i < body.size() && body[i] == ')') ++i;  // "()" position capture
        while (i < body.size() && body[i] == '(') ++i;
        if (i >= body.size()) return;
        const unsigned char c = static_cast<unsigned char>(body[i]);
        size_t end;  // one past the class
        if (c == '%') {
            if (i + 1 >= body.size()) return;
            const unsigned char k = static_cast<unsigned char>(body[i + 1]);
            if (k == 'b' || k == 'f' || IsDigit(k)) return;
            end = i + 2;
        } else if (c == '[') {
            size_t j = i + 1;
            if (j < body.size() && body[j] == '^') ++j;
            do {
                if (j >= body.size()) return;
                if (body[j++] == '%') {
                    if (j >= body.size()) return;
                    ++j;
                }
            } while (j >= body.size() || body[j] != ']');
            end = j + 1;
        } else if (c == ')' || c == '^' || (c == '$' && i + 1 == body.size())) {
            return;
        } else {
            end = i + 1;
        }
        if (end < body.size() && std::strchr("?*-", body[end])) return;
        const auto* p = reinterpret_cast<const unsigned char*>(body.data()) + i;
        const auto* ep = reinterpret_cast<const unsigned char*>(body.data()) + end;
        int count = 0;
        for (int b = 0; b < 256; ++b) {
            table[b] = ItemMatches(b, p, ep);
            if (table[b]) {
                single = b;
                ++count;
            }
        }
        if (count != 1) single = -1;
        skipRun = !backReference && end < body.size() && body[end] == '+';
        kind = kTable;
    }

    // The first position at or after s where a match can start; subject
    // size + 1 when none (the subject end can only match with kNone).
    size_t Next(std::string_view subject, std::string_view body, size_t s) const {
        if (kind == kNone) return s;
        if (s >= subject.size()) return subject.size() + 1;
        if (kind == kLiteral || single >= 0) {
            const void* at = kind == kLiteral
                                 ? memmem(subject.data() + s, subject.size() - s, body.data(), body.size())
                                 : std::memchr(subject.data() + s, single, subject.size() - s);
            return at ? size_t(static_cast<const char*>(at) - subject.data()) : subject.size() + 1;
        }
        while (s < subject.size() && !table[static_cast<unsigned char>(subject[s])]) ++s;
        return s < subject.size() ? s : subject.size() + 1;
    }

    // Where to go on after a failed attempt at s: one further, or past the
    // run of class bytes (see above).
    size_t AfterFailure(std::string_view subject, size_t s) const {
        if (!skipRun) return s + 1;
        ++s;
        while (s < subject.size() && table[static_cast<unsigned char>(subject[s])]) ++s;
        return s;
    }
};

// The filter of the last pattern searched: the pattern iterator and repeated
// searches use one pattern many times.
const StartFilter& FilterFor(std::string_view body) {
    thread_local std::string key;
    thread_local StartFilter filter;
    thread_local bool valid = false;
    if (!valid || key != body) {
        filter = StartFilter(body);
        key.assign(body);
        valid = true;
    }
    return filter;
}

}  // namespace

bool PatternMatchAt(PatternMatch* m, std::string_view subject, std::string_view pattern, size_t s,
                    size_t* end) {
    Prepare(m, subject, PatternBody(pattern));
    return TryAt(m, s, end);
}

ErrorCode PatternFind(std::string_view subject, std::string_view pattern, size_t start, bool allowAnchor,
                     PatternMatch* m, bool* found) {
    *found = false;
    std::string_view body = PatternBody(pattern);
    const bool anchored = allowAnchor && !body.empty() && body[0] == '^';
    if (anchored) body.remove_prefix(1);
    Prepare(m, subject, body);
    size_t end = 0;
    if (anchored) {
        *found = TryAt(m, start, &end);
        return m->error;
    }
    const StartFilter& filter = FilterFor(body);
    for (size_t s = filter.Next(subject, body, start); s <= subject.size();) {
        if (TryAt(m, s, &end)) {
            *found = true;
            return ERR_NONE;
        }
        if (m->error) return m->error;
        s = filter.Next(subject, body, filter.AfterFailure(subject, s));
    }
    return ERR_NONE;
}

int PatternResultCount(const PatternMatch& m) { return m.level == 0 ? 1 : m.level; }

ErrorCode PatternResult(const PatternMatch& m, int i, PatternValue* out) {
    if (m.level == 0 && i == 0) {
        *out = {false, m.subject.substr(m.matchStart, m.matchEnd - m.matchStart), 0};
        return ERR_NONE;
    }
    if (i < 0 || i >= m.level) return ERR_INVCAPIDX;
    const PatternCapture& c = m.capture[i];
    if (c.length == kCaptureOpen) return ERR_UNFINISHEDCAPTURE;
    if (c.length == kCapturePosition) {
        *out = {true, {}, double(c.start) + 1};
        return ERR_NONE;
    }
    *out = {false, m.subject.substr(c.start, size_t(c.length)), 0};
    return ERR_NONE;
}

namespace {

// Walks the replacement: every literal byte or run and every inserted
// capture goes to piece(text). Stops at the first error.
template <typename Piece>
ErrorCode ExpandReplacement(const PatternMatch& m, std::string_view replacement, Piece piece) {
    for (size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c != kEscape || i + 1 == replacement.size()) {
            piece(std::string_view(&replacement[i], 1));
            continue;
        }
        const char next = replacement[++i];
        if (!IsDigit(static_cast<unsigned char>(next))) {
            piece(std::string_view(&replacement[i], 1));
            continue;
        }
        const int index = next - '1';
        if (index < 0 || index >= m.level) return ERR_INVCAPIDX;
        PatternValue v;
        if (ErrorCode err = PatternResult(m, index, &v)) return err;
        if (v.isPosition) {
            char digits[32];
            const int n = std::snprintf(digits, sizeof digits, "%.14g", v.position);
            piece(std::string_view(digits, size_t(n)));
        } else {
            piece(v.text);
        }
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode AppendPatternReplacement(const PatternMatch& m, std::string_view replacement, std::string* out,
                                   size_t limit) {
    // The size first (at most nine captures of the subject per "%n", so one
    // expansion can be many times the subject).
    uint64_t size = 0;
    if (ErrorCode err = ExpandReplacement(m, replacement, [&size](std::string_view t) { size += t.size(); }))
        return err;
    if (out->size() > limit || size > limit - out->size()) return ERR_MEM;
    return ExpandReplacement(m, replacement, [out](std::string_view t) { out->append(t); });
}

size_t PatternReplaceLimit(std::string_view subject) { return BuiltResultLimit(subject.size()); }

ErrorCode PatternReplace(std::string_view subject, std::string_view pattern, int64_t maximum,
                        const PatternReplacer& replace, std::string* out, int64_t* count) {
    *count = 0;
    if (maximum < 1) {
        *out = subject;
        return ERR_NONE;
    }
    std::string result;
    std::string_view body = PatternBody(pattern);
    const bool anchored = !body.empty() && body[0] == '^';
    if (anchored) body.remove_prefix(1);
    PatternMatch m;
    Prepare(&m, subject, body);
    // A copy: replacement functions may search with other patterns.
    const StartFilter filter = anchored ? StartFilter{} : FilterFor(body);
    size_t s = 0;
    const size_t limit = PatternReplaceLimit(subject);
    result.reserve(subject.size());
    try {
        while (*count < maximum) {
            // Positions where no match can start are copied as they are.
            const size_t next = filter.Next(subject, body, s);
            if (next > subject.size()) break;
            result.append(subject.substr(s, next - s));
            s = next;
            size_t end = 0;
            const bool matched = TryAt(&m, s, &end);
            if (m.error) return m.error;
            if (matched) {
                ++*count;
                if (ErrorCode err = replace(m, &result)) return err;
            }
            if (matched && end > s) {
                s = end;
            } else if (s < subject.size()) {
                const size_t after = matched ? s + 1 : filter.AfterFailure(subject, s);
                result.append(subject.substr(s, after - s));
                s = after;
            } else {
                break;
            }
            if (anchored) break;
            if (result.size() > limit) return ERR_MEM;
        }
        if (result.size() > limit || subject.size() - s > limit - result.size()) return ERR_MEM;
        result.append(subject.substr(s));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    *out = std::move(result);
    return ERR_NONE;
}

ErrorCode PatternReplaceText(std::string_view subject, std::string_view pattern, std::string_view replacement,
                             int64_t maximum, std::string* out, int64_t* count) {
    const size_t limit = PatternReplaceLimit(subject);
    auto expand = [replacement, limit](const PatternMatch& m, std::string* result) {
        return AppendPatternReplacement(m, replacement, result, limit);
    };
    return PatternReplace(subject, pattern, maximum, expand, out, count);
}

}  // namespace tb::stdlib
