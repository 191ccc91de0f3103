/*
 * Splits a text with formatting tags into positioned runs of one style each, breaks lines, and
 * hands the runs to RenderGlyphs. Layouter gathers text in a pending buffer and turns it into a
 * run when the style, the line or a tab stop changes; at each word's end it checks whether the
 * line has grown too wide and, if so, moves that word down. Breaks and tab choices can be recorded
 * into the frame, and a later layout of the same text then repeats them instead of deciding by
 * width. The frame is thus both input and output, and LayoutText also stores the image size in it.
 */
#include "text/text_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tb::text {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Folds ASCII letters only, whatever the locale.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// word must be in lower case, as only the text is folded. This is a prefix match; what follows the
// word is left to the caller to check.
bool MatchNoCase(const char* text, size_t n, size_t pos, const char* word) {
    const size_t len = std::strlen(word);
    if (pos + len > n) return false;
    for (size_t k = 0; k < len; ++k)
        if (Lower(text[pos + k]) != word[k]) return false;
    return true;
}

void SkipBlanks(const char* t, size_t n, size_t* i) {
    while (*i < n && IsBlank(t[*i])) ++*i;
}

// One tag from just behind its "[" to just behind its "]". Changes style and
// the colour stack.
ErrorCode ParseTag(const char* t, size_t n, size_t* pos, const ConstantLookup& lookup, TextStyle* style,
                   std::vector<uint32_t>* colours) {
    // *pos moves only on success, but style and colours may already have changed when an error is
    // returned. Run therefore passes a copy of its style and gives up the layout on any error.
    size_t i = *pos;
    SkipBlanks(t, n, &i);
    bool closing = false;
    if (i < n && t[i] == '/') {
        closing = true;
        ++i;
        SkipBlanks(t, n, &i);
    }
    if (i >= n) return ERR_SQBRACKETCLOSE;
    const char c = Lower(t[i]);
    if (MatchNoCase(t, n, i, "color")) {
        i += 5;
        if (closing) {
            // A closing tag without an open one is an error for colours, unlike for the flag
            // styles, because there is no colour to go back to.
            if (colours->empty()) return ERR_TEXTSYNTAX;
            style->colour = colours->back();
            colours->pop_back();
        } else {
            SkipBlanks(t, n, &i);
            if (i >= n || t[i] != '=') return ERR_TEXTARG;
            ++i;
            uint32_t v = 0;
            if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
            // The stack holds the colour in force before each tag. Starting from A, tags for B and
            // C push A and B, and two closing tags bring back B and then A. The push waits until
            // the value has been parsed.
            colours->push_back(style->colour);
            style->colour = v;
        }
    } else if (MatchNoCase(t, n, i, "shadow")) {
        i += 6;
        if (closing) {
            style->flags &= ~uint32_t(STYLE_SHADOW);
        } else {
            // Colour, size and direction are optional from the right; whatever is left out keeps
            // its value from the current style.
            style->flags |= STYLE_SHADOW;
            SkipBlanks(t, n, &i);
            if (i < n && t[i] == '=') {
                ++i;
                uint32_t v = 0;
                if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
                style->shadowColour = v;
                SkipBlanks(t, n, &i);
                if (i < n && t[i] == ',') {
                    ++i;
                    if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
                    // Compared as signed, so that -1, which arrives as 0xFFFFFFFF, is refused as
                    // too small.
                    if (int32_t(v) < 1 || int32_t(v) > 64) return ERR_WRONGUSAGE;
                    style->shadowSize = int32_t(v);
                    SkipBlanks(t, n, &i);
                    if (i < n && t[i] == ',') {
                        ++i;
                        if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
                        // Only the low byte counts: 259 acts as 3.
                        style->shadowDirection = int32_t(v & 0xFF);
                    }
                }
            }
        }
    } else if (MatchNoCase(t, n, i, "edge")) {
        i += 4;
        if (closing) {
            // Colour and size stay in the style, so a later bare edge tag uses them again.
            style->flags &= ~uint32_t(STYLE_EDGE);
        } else {
            style->flags |= STYLE_EDGE;
            SkipBlanks(t, n, &i);
            if (i < n && t[i] == '=') {
                ++i;
                uint32_t v = 0;
                if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
                style->edgeColour = v;
                SkipBlanks(t, n, &i);
                if (i < n && t[i] == ',') {
                    ++i;
                    if (ErrorCode err = ParseTagValue(t, n, &i, lookup, &v)) return err;
                    if (int32_t(v) < 1 || int32_t(v) > 8) return ERR_WRONGUSAGE;
                    style->edgeSize = int32_t(v);
                }
            }
        }
    } else if (c == 'b' || c == 'i' || c == 'u') {
        // The letter must stand alone, which makes "[bold]" an unknown tag rather than bold. At
        // the very end of the text the missing bracket is reported below instead.
        if (i + 1 < n && !IsBlank(t[i + 1]) && t[i + 1] != ']') return ERR_UNKTEXTFMT;
        ++i;
        const uint32_t bit = c == 'b' ? STYLE_BOLD : c == 'i' ? STYLE_ITALIC : STYLE_UNDERLINED;
        // Flags are not counted: one closing tag ends the style however often it was opened.
        if (closing)
            style->flags &= ~bit;
        else
            style->flags |= bit;
    } else {
        return ERR_UNKTEXTFMT;
    }
    SkipBlanks(t, n, &i);
    // Also catches surplus arguments and stray characters behind a complete tag, such as "[b x]".
    if (i >= n || t[i] != ']') return ERR_SQBRACKETCLOSE;
    *pos = i + 1;
    return ERR_NONE;
}

// Lets Run ignore tags that change nothing, so they do not split a run. A field missing from this
// comparison would let a change pass unnoticed.
bool SameStyle(const TextStyle& a, const TextStyle& b) {
    return a.flags == b.flags && a.colour == b.colour && a.shadowColour == b.shadowColour &&
           a.edgeColour == b.edgeColour && a.shadowSize == b.shadowSize &&
           a.shadowDirection == b.shadowDirection && a.edgeSize == b.edgeSize && a.font == b.font;
}

// The layout of one text: the pending text (all text in the current style
// since the last run), the runs made so far and the line state.
class Layouter {
public:
    // Keeps the frame, the options and the run vector by pointer or reference, so they must
    // outlive the object.
    Layouter(TextFrame* f, int32_t mode, const LayoutOptions& o, std::vector<TextRun>* runs)
        : f_(f), mode_(mode), opt_(o), runs_(runs) {}

    ErrorCode Run(int32_t* startX, int32_t* wrapOut, int32_t* finalX, int32_t* lastY);

private:
    void Flush();
    // Measures the pending text as a whole, incrementally.
    const TextMeasure& PendingMeasure();
    void UpdateExtent(int32_t x, const TextMeasure& m) {
        // Right edge of the line with shadow and edge, counted from the left margin and held in 64
        // bits for far pens.
        extent_ = std::max<int64_t>(extent_, int64_t(x) + m.fullWidth + m.extraRight);
    }
    // Does not flush: pending text simply moves to the new line. Callers that want it on the old
    // line call Flush first, while BreakWord makes use of the move.
    void NewLine() {
        x_ = 0;
        extent_ = 0;
        y_ += lineHeight_;
    }
    ErrorCode Tab();
    void BreakWord(size_t runStart, size_t pendingOffset);

    TextFrame* f_;
    int32_t mode_;
    const LayoutOptions& opt_;
    std::vector<TextRun>* runs_;
    TextStyle style_;
    std::string pending_;
    int32_t x_ = 0;  // pen x at the start of the pending text
    int32_t y_ = 0;
    int64_t extent_ = 0;
    int32_t lineHeight_ = 0;
    int32_t wrap_ = 0;
    bool wrapping_ = false;
    // Counts words over the whole text, not by line; entries of the wrap table are such numbers.
    int32_t words_ = 0;
    size_t wrapPos_ = 0;
    size_t tabPos_ = 0;
    std::vector<int32_t> recordedWraps_, recordedTabs_;
    // Incremental measure of pending_[0, measured_).
    size_t measured_ = 0;
    // Extents without the style's additions, so that further pieces can be joined to them.
    FontExtents raw_;
    TextMeasure pendingMeasure_;
};

void Layouter::Flush() {
    if (pending_.empty()) return;
    TextRun r;
    r.text = std::move(pending_);
    r.x = x_;
    r.y = y_;
    r.style = style_;
    // The running measure already covers all of the text, so it is used instead of measuring
    // again. PendingMeasure works on pending_, hence the swap there and back.
    if (measured_ == r.text.size()) {
        // Measured piece by piece already at the word ends.
        pending_.swap(r.text);
        r.m = PendingMeasure();
        pending_.swap(r.text);
    } else {
        MeasureText(r.text, f_->encoding, style_, &r.m);
    }
    UpdateExtent(r.x, r.m);
    // The pen moves by the advance width, not by the ink. Half the int32_t range leaves room for
    // sums made with x_ later.
    x_ = int32_t(std::clamp<int64_t>(int64_t(x_) + r.m.ext.width, INT32_MIN / 2, INT32_MAX / 2));
    runs_->push_back(std::move(r));
    pending_.clear();
    // Has to be reset together with the text, or the next pending text would count as partly
    // measured.
    measured_ = 0;
}

// Measures only what was appended since the last call, so a long line is not measured anew at
// every word. This holds only while pending_ grows at its end in one style: whoever cuts or
// replaces it must set measured_ to 0, and the style may change only after a Flush.
const TextMeasure& Layouter::PendingMeasure() {
    if (measured_ == 0) raw_ = FontExtents{};
    if (measured_ < pending_.size()) {
        FontExtents seg;
        MeasureFontText(style_.font, reinterpret_cast<const uint8_t*>(pending_.data()) + measured_,
                        pending_.size() - measured_, style_.flags, f_->encoding, &seg);
        if (measured_ == 0) {
            raw_ = seg;
        } else {
            // All zeros means a piece without ink, such as blanks. Joining it would wrongly
            // stretch the ink: after width 20 with maxX 14, maxX would become 20.
            const bool inked = seg.maxX != 0 || seg.minX != 0 || seg.minY != 0 || seg.maxY != 0;
            if (inked) {
                // The piece was measured from its own pen at 0, so its columns move by the width
                // so far: width 10 with a piece reaching 6 gives 16.
                raw_.maxX = std::max(raw_.maxX, raw_.width + seg.maxX);
                raw_.minX = std::min(raw_.minX, raw_.width + seg.minX);
                raw_.minY = std::min(raw_.minY, seg.minY);
                raw_.maxY = std::max(raw_.maxY, seg.maxY);
            }
            raw_.width += seg.width;
        }
        measured_ = pending_.size();
    }
    // Built afresh from raw_ each time, because the style step adds bold and italic to whatever it
    // is given.
    pendingMeasure_ = TextMeasure{};
    pendingMeasure_.ext = raw_;
    ApplyStyleToMeasure(style_, &pendingMeasure_);
    return pendingMeasure_;
}

ErrorCode Layouter::Tab() {
    // PRINT only: the next stop right of the pen, or a new line.
    Flush();
    // -1 stands for no usable stop and leads to a new line.
    int32_t chosen = -1;
    if (f_->hasTabTable) {
        // Replays the recorded choice of each tab in turn; past the table's end the choice stays
        // -1.
        if (tabPos_ < f_->tabTable.size()) chosen = f_->tabTable[tabPos_++];
        if (chosen >= f_->tabCount) chosen = -1;
    } else {
        for (int32_t k = 0; k < f_->tabCount; ++k) {
            const int64_t stop = f_->tabStops[k];
            // Stops count from the same origin as the left margin, the pen from the margin itself.
            // With margin 10, pen 25 and stops 20, 40, 60 the stop at 40 is taken and the pen
            // moves to 30.
            if (stop > int64_t(f_->leftMargin) + x_) {
                if (stop - f_->leftMargin < wrap_) chosen = k;
                // Ends at the first stop right of the pen even when it lies beyond the line, so
                // the stops are expected in ascending order.
                break;
            }
        }
        recordedTabs_.push_back(chosen);
    }
    if (chosen >= 0) {
        x_ = f_->tabStops[chosen] - f_->leftMargin;
    } else {
        NewLine();
    }
    return ERR_NONE;
}

// Moves the word that just ended to a new line. runStart and offset are the number of runs and the
// pending length noted when the word began; together they tell where it starts, even if tags
// inside it have flushed text since.
void Layouter::BreakWord(size_t runStart, size_t offset) {
    std::vector<TextRun>& runs = *runs_;
    if (runs.size() == runStart) {
        // The word lies wholly in the pending text.
        if (offset == 0) {
            // A word too wide for a whole line stays where it is, as a further line would not make
            // it fit.
            if (x_ == 0) return;  // already at the start of a line
            NewLine();
            measured_ = 0;
            return;
        }
        std::string word = pending_.substr(offset);
        pending_.resize(offset);
        // Flushed before NewLine so that the text in front of the word keeps the old line's y.
        Flush();
        NewLine();
        pending_ = std::move(word);
        measured_ = 0;
        return;
    }
    // Tags inside the word made runs: split the run holding the word start
    // and move every run of the word to the new line.
    size_t first = runStart;
    // "ab c[b]d" has offset 3 and a first run "ab c": it is split into "ab " and "c", and "c"
    // moves down followed by the pending "d".
    if (offset > 0) {
        TextRun& holder = runs[runStart];
        if (offset >= holder.text.size()) {
            // The tag stood right at the word's start, so this run holds only the text before it
            // and needs no split.
            first = runStart + 1;
        } else {
            TextRun tail;
            tail.text = holder.text.substr(offset);
            tail.style = holder.style;
            holder.text.resize(offset);
            MeasureText(holder.text, f_->encoding, holder.style, &holder.m);
            MeasureText(tail.text, f_->encoding, tail.style, &tail.m);
            // May reallocate the vector and leave holder dangling, so both halves are measured
            // before this.
            runs.insert(runs.begin() + std::ptrdiff_t(runStart) + 1, std::move(tail));
            first = runStart + 1;
        }
    } else if (runs[runStart].x == 0) {
        // The word already began at the start of a line.
        return;
    }
    NewLine();
    // Places the word's runs side by side from the new line's start and leaves x_ behind them,
    // where the pending rest of the word continues.
    for (size_t k = first; k < runs.size(); ++k) {
        runs[k].x = x_;
        runs[k].y = y_;
        UpdateExtent(x_, runs[k].m);
        x_ += runs[k].m.ext.width;
    }
    measured_ = 0;
}

ErrorCode Layouter::Run(int32_t* startX, int32_t* wrapOut, int32_t* finalX, int32_t* lastY) {
    style_ = f_->style;
    // Done before anything is measured, so that measures and drawing work from the same limited
    // sizes.
    ClampTextStyle(&style_);
    PlatformFont* font = style_.font ? style_.font : TopazFont();
    if (!font) return ERR_WRONGUSAGE;
    // From here on the style always has a font, which PendingMeasure passes on without a test.
    style_.font = font;
    if ((style_.flags & STYLE_ANTIALIAS) && !font->antiAlias) return ERR_ANTIALIAS;
    lineHeight_ = font->lineHeight;

    if (mode_ == LAYOUT_PRINT) {
        x_ = int32_t(std::clamp<int64_t>(int64_t(f_->cursorX) - f_->leftMargin, INT32_MIN / 2, INT32_MAX / 2));
        // The right limit is inclusive: margin 10 and limit 99 leave 90 columns.
        const int64_t w = int64_t(f_->wrapWidth) - f_->leftMargin + 1;
        if (w < 1 || w > INT32_MAX / 2) return ERR_WRONGUSAGE;
        wrap_ = int32_t(w);
        wrapping_ = true;
    } else {
        // Outside PRINT a width of 0 turns wrapping off.
        if (f_->wrapWidth < 0) return ERR_WRONGUSAGE;
        wrap_ = f_->wrapWidth;
        wrapping_ = wrap_ > 0;
    }
    *startX = x_;
    *wrapOut = wrapping_ ? wrap_ : 0;

    // An empty text is laid out as one blank, which gives it a run with a line height unless
    // trimming removes it below.
    const std::string text = f_->text.empty() ? std::string(" ") : f_->text;
    const char* t = text.data();
    const size_t n = text.size();
    std::vector<uint32_t> colours;  // grows with every colour tag
    const bool needExtent = wrapping_;

    size_t i = 0;
    while (i < n) {
        const char c = t[i];
        // Skipped, so CR LF counts as one line end. It still ends a word.
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            Flush();
            NewLine();
            ++i;
            continue;
        }
        // Blanks are added without a width check; a line can only be broken when a word ends.
        if (c == ' ' || (c == '\t' && mode_ != LAYOUT_PRINT)) {
            pending_ += ' ';
            ++i;
            continue;
        }
        if (c == '\t') {
            if (ErrorCode err = Tab()) return err;
            ++i;
            continue;
        }
        // A word: until a blank, tab, line end or the end.
        const size_t runStart = runs_->size();
        // Noted before any tag inside the word can flush; BreakWord needs both to find the word
        // again.
        const size_t offset = pending_.size();
        while (i < n && t[i] != ' ' && t[i] != '\t' && t[i] != '\r' && t[i] != '\n') {
            const char w = t[i];
            if (w == '[') {
                // A doubled bracket gives a single one, in literal mode as well.
                if (i + 1 < n && t[i + 1] == '[') {
                    pending_ += '[';
                    i += 2;
                    continue;
                }
                if (opt_.literal) {
                    pending_ += '[';
                    ++i;
                    continue;
                }
                // Parsed into a copy because the pending text still has to be flushed in the old
                // style.
                TextStyle next = style_;
                size_t pos = i + 1;
                if (ErrorCode err = ParseTag(t, n, &pos, opt_.constants, &next, &colours)) return err;
                if (!SameStyle(next, style_)) {
                    Flush();
                    style_ = next;
                    ClampTextStyle(&style_);
                }
                // Jumps behind the tag, so blanks inside it do not end the word.
                i = pos;
                continue;
            }
            if (w == ']') {
                if (i + 1 < n && t[i + 1] == ']') {
                    pending_ += ']';
                    i += 2;
                    continue;
                }
                if (!opt_.literal) return ERR_TEXTSYNTAX;
            }
            pending_ += w;
            ++i;
        }
        // The word's end: is a line break due?
        const int32_t word = words_++;
        if (needExtent || f_->hasWrapTable) {
            // Pending text has not reached extent_ through Flush yet, so it is added here before
            // the width is judged.
            if (!pending_.empty()) UpdateExtent(x_, PendingMeasure());
            bool due = false;
            // wrapPos_ moves on only at a match, so the table must be in ascending order; an entry
            // already passed would block those behind it.
            if (f_->hasWrapTable && wrapPos_ < f_->wrapTable.size() && f_->wrapTable[wrapPos_] == word) {
                ++wrapPos_;
                due = true;
            } else if (wrapping_ && extent_ > wrap_ && !f_->wrapTableComplete) {
                // Width decides only while the table is not complete. A recorded table is, which
                // makes a repeated layout break at the same words even if the width differs.
                due = true;
            }
            // Recorded even if BreakWord then leaves the word in place; a replay comes to the same
            // result.
            if (due) recordedWraps_.push_back(word);
            if (due) {
                BreakWord(runStart, offset);
                // The old extent belongs to the line just left. It is rebuilt from the word's own
                // runs and the pending text, or the next word would be found too wide at once.
                extent_ = 0;
                for (size_t k = runStart; k < runs_->size(); ++k)
                    if ((*runs_)[k].y == y_) UpdateExtent((*runs_)[k].x, (*runs_)[k].m);
                if (!pending_.empty()) UpdateExtent(x_, PendingMeasure());
            }
        }
    }
    Flush();
    *finalX = x_;
    *lastY = y_;

    // Trailing blanks of runs that end a line go when the text is not left
    // aligned or is underlined; runs left empty are dropped.
    std::vector<TextRun>& runs = *runs_;
    for (size_t k = 0; k < runs.size(); ++k) {
        // Lines are told apart only by the y of neighbouring runs.
        const bool endsLine = k + 1 == runs.size() || runs[k + 1].y != runs[k].y;
        if (!endsLine) continue;
        if (f_->align != kAlignLeft || (runs[k].style.flags & STYLE_UNDERLINED)) {
            std::string& s = runs[k].text;
            const size_t before = s.size();
            while (!s.empty() && s.back() == ' ') s.pop_back();
            // Alignment and underline use these extents, so they must no longer include the blanks
            // cut off.
            if (s.size() != before) MeasureText(s, f_->encoding, runs[k].style, &runs[k].m);
        }
    }
    // Done after the loop, so that removals do not disturb its comparison with the next run.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const TextRun& r) { return r.text.empty(); }),
               runs.end());

    if (opt_.recordTables) {
        // Every break taken, from a script's table or the width alike.
        f_->wrapTable = recordedWraps_;
        f_->hasWrapTable = true;
        f_->wrapTableComplete = true;
        // Tab fills its record only when there was no table to follow; otherwise the existing
        // table must stay.
        if (!f_->hasTabTable && mode_ == LAYOUT_PRINT) {
            f_->tabTable = recordedTabs_;
            f_->hasTabTable = true;
        }
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode ParseTagValue(const char* t, size_t n, size_t* pos, const ConstantLookup& lookup, uint32_t* value) {
    // Works on a copy of the position, so *pos is left alone on every error.
    size_t i = *pos;
    SkipBlanks(t, n, &i);
    if (i >= n) return ERR_VALUEEXPECTED;
    if (t[i] == '"') return ERR_VALUEEXPECTED;
    if (t[i] == '#') {
        ++i;
        const size_t start = i;
        while (i < n && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
        // A bare "#" and a missing lookup function are both refused; the name is passed on without
        // its "#".
        if (i == start || !lookup) return ERR_VALUEEXPECTED;
        if (ErrorCode err = lookup(std::string(t + start, i - start), value)) return err;
        *pos = i;
        return ERR_NONE;
    }
    // The sign comes before the base mark: "-$10" is 0xFFFFFFF0.
    bool negative = false;
    if (t[i] == '-') {
        negative = true;
        ++i;
    }
    uint32_t base = 10;
    if (i < n && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && t[i] == '%') {
        base = 2;
        ++i;
    }
    uint32_t v = 0;
    size_t digits = 0;
    while (i < n) {
        const char c = t[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            break;
        // A digit too large for the base ends the number without an error: "%102" gives 2 and
        // leaves the last "2" for the caller to judge.
        if (d >= base) break;
        v = v * base + d;  // kept as 32 bits (unsigned wrap)
        ++digits;
        ++i;
    }
    // Catches a sign or base mark with nothing behind it.
    if (!digits) return ERR_VALUEEXPECTED;
    *value = negative ? uint32_t(0) - v : v;
    *pos = i;
    return ERR_NONE;
}

bool IsPlainText(const TextFrame& f) {
    // These two bits do not count against plain text, as they ask for no tags, margins or
    // synthetic drawing.
    const uint32_t flags = f.style.flags & ~uint32_t(STYLE_NORMAL | STYLE_ANTIALIAS);
    if (flags || (f.style.colour >> 24) || f.hasWrapTable || f.align != kAlignLeft) return false;
    for (char c : f.text)
        if (c == '\t' || c == '[' || c == ']') return false;
    return true;
}

ErrorCode LayoutRuns(TextFrame* frame, int32_t mode, const LayoutOptions& options, std::vector<TextRun>* runs,
                     int32_t* startX, int32_t* wrapWidth, int32_t* finalX, int32_t* lastLineY) {
    runs->clear();
    Layouter l(frame, mode, options, runs);
    ErrorCode err = l.Run(startX, wrapWidth, finalX, lastLineY);
    // The caller gets either all runs or none, although startX and the other outputs may already
    // be set.
    if (err) runs->clear();
    return err;
}

ErrorCode LayoutText(TextFrame* frame, int32_t mode, const LayoutOptions& options, LayoutResult* out) {
    *out = LayoutResult{};
    std::vector<TextRun> runs;
    int32_t startX = 0, wrap = 0;
    // May already have written the wrap and tab tables into the frame, and they stay there even if
    // rendering fails afterwards.
    if (ErrorCode err = LayoutRuns(frame, mode, options, &runs, &startX, &wrap, &out->finalX, &out->lastLineY))
        return err;
    PlatformFont* font = frame->style.font ? frame->style.font : TopazFont();
    const int32_t lh = font ? font->lineHeight : 8;
    // Lines are all one line height apart: a last line at 16 with height 8 is the third.
    out->lineCount = lh > 0 ? out->lastLineY / lh + 1 : 1;
    // Happens when the text has only line ends, or when trimming took all the blanks. RenderGlyphs
    // refuses an empty list, so the image is made here.
    if (runs.empty()) {
        // Nothing to show: one pixel wide, one line high, nothing set.
        TextImage& img = out->image;
        img.width = 1;
        img.height = std::max(lh, 1);
        img.startX = 0;
        if (!options.measureOnly) {
            img.pixels.assign(size_t(img.height), 0);
            img.coverage.assign(size_t(img.height), 0);
        }
        img.alphaImage = (frame->style.flags & STYLE_ANTIALIAS) != 0;
    } else {
        const bool aa = (frame->style.flags & STYLE_ANTIALIAS) != 0;
        if (ErrorCode err = RenderGlyphs(&runs, frame->align, startX, wrap, frame->encoding, aa, options.measureOnly,
                                         &out->image))
            return err;
    }
    // Reached only on success, so after an error the frame keeps its former size.
    frame->width = out->image.width;
    frame->height = out->image.height;
    return ERR_NONE;
}

}  // namespace tb::text
