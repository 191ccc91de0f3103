// The path command stream and the built-in vector engine: stream bytes,
// growth, text fields, UTF-8 decoding, outlines, extents and coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "draw/vector/builtin_engine.h"
#include "draw/vector/glyph_cache.h"

#include FT_SIZES_H
#include "common/error_codes.h"
#include "draw/vector/path_render.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/vector_engine.h"
#include "text/builtin_faces.h"

namespace dv = tb::draw::vector;
using dv::PathOperand;

namespace {

// Writes two lower-case digits per byte with no separators, so an expected stream can be spelled
// as adjacent literals, one per field. The four-byte buffer holds two digits and their NUL.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The operands follow the command word in the order given: flag, x, y, so the record takes 4 + 4 +
// 8 + 8 = 24 bytes. A failed ASSERT leaves only this helper: the test is marked failed, but its
// caller carries on.
void Move(dv::PathStream& s, double x, double y, int rel = 0) {
    const PathOperand ops[] = {PathOperand::Int(rel), PathOperand::Double(x), PathOperand::Double(y)};
    ASSERT_EQ(s.Append(dv::PATH_MOVETO, ops, 3), 0u);
}
void Line(dv::PathStream& s, double x, double y, int rel = 0) {
    const PathOperand ops[] = {PathOperand::Int(rel), PathOperand::Double(x), PathOperand::Double(y)};
    ASSERT_EQ(s.Append(dv::PATH_LINETO, ops, 3), 0u);
}
void Close(dv::PathStream& s) { ASSERT_EQ(s.Append(dv::PATH_CLOSEPATH, nullptr, 0), 0u); }
// Takes centre, radii, start and end angle in degrees, then the direction. Unlike Move and Line
// there is no relative flag, so the doubles start right after the command word and the record is 4
// + 6 * 8 + 4 = 56 bytes.
void Arc(dv::PathStream& s, double cx, double cy, double rx, double ry, double a, double b, int cw = 1) {
    const PathOperand ops[] = {PathOperand::Double(cx), PathOperand::Double(cy), PathOperand::Double(rx),
                               PathOperand::Double(ry), PathOperand::Double(a),  PathOperand::Double(b),
                               PathOperand::Int(cw)};
    ASSERT_EQ(s.Append(dv::PATH_ARC, ops, 7), 0u);
}
// The single value c is used for all four corner operands, so a test can only ask for equal
// corners. The record takes 4 + 4 * 8 + 4 * 4 = 52 bytes.
void Box(dv::PathStream& s, double x, double y, double w, double h, int c = 0) {
    const PathOperand ops[] = {PathOperand::Double(x), PathOperand::Double(y), PathOperand::Double(w),
                               PathOperand::Double(h), PathOperand::Int(c),    PathOperand::Int(c),
                               PathOperand::Int(c),    PathOperand::Int(c)};
    ASSERT_EQ(s.Append(dv::PATH_BOX, ops, 8), 0u);
}
// The record stores the face as a bare pointer, so the face must stay open for as long as an
// engine reads the stream. Tests that look only at the bytes pass null.
void Text(dv::PathStream& s, FT_Face face, int size, std::string_view text) {
    const PathOperand ops[] = {PathOperand::Pointer(face), PathOperand::Int(size), PathOperand::String(text)};
    ASSERT_EQ(s.Append(dv::PATH_TEXT, ops, 3), 0u);
}

struct Extents {
    double x1, y1, x2, y2;
};
Extents ExtentsOf(const dv::PathStream& s, bool filled, int lineWidth = 1, const dv::VectorStyle* style = nullptr) {
    dv::PathExtentsRequest r;
    r.stream = s.Data();
    // Used() leaves out the zero word that ends the stream, while the engine's size includes it;
    // hence the + 4 wherever a stream is handed over.
    r.size = s.Used() + 4;
    r.style = style;
    r.filled = filled;
    r.lineWidth = lineWidth;
    dv::BuiltinVectorEngine()->GetPathExtents(&r);
    // If the engine finds nothing to measure it leaves the request alone, and these are then the
    // values the request was constructed with.
    return {r.x1, r.y1, r.x2, r.y2};
}

// The engine draws the outline with its box moved to the plane's top-left
// corner.
std::vector<uint8_t> Coverage(const dv::PathStream& s, int w, int h, bool filled, const dv::VectorStyle& style,
                              int lineWidth = 1) {
    // The plane starts at zero so that pixels the engine does not touch count as uncovered.
    // Widening w first makes the product a size_t multiplication.
    std::vector<uint8_t> plane(size_t(w) * h, 0);
    dv::DrawPathRequest r;
    r.stream = s.Data();
    r.size = s.Used() + 4;
    r.style = &style;
    r.filled = filled;
    r.lineWidth = lineWidth;
    r.plane = plane.data();
    r.bytesPerRow = w;
    r.width = w;
    r.height = h;
    // A path with nothing to draw makes DrawPath return false and fails here, so tests of such
    // paths call the engine directly. ASSERT cannot be used because the function returns a value.
    EXPECT_TRUE(dv::BuiltinVectorEngine()->DrawPath(r));
    return plane;
}

// The coverage of the pixel around the path point (x, y) in a plane of
// width w drawn by Coverage, whose box starts at the extents' corner.
int At(const std::vector<uint8_t>& plane, int w, const Extents& e, double x, double y) {
    // Subtracting the extents' corner undoes the engine's shift to the plane's origin. With the
    // corner at (10, 10) and w = 100, the point (50.5, 50.5) lands in column 40 of row 40, index
    // 4040.
    const int i = int(std::floor(x - e.x1)), j = int(std::floor(y - e.y1));
    return plane.at(size_t(j) * size_t(w) + size_t(i));
}

struct Counts {
    int moves = 0, lines = 0, conics = 0, cubics = 0;
};
// Builds the outline and lets FreeType walk it, counting each kind of segment. If no outline can
// be built, all counts stay zero, which is what an arc with no sweep is expected to give.
Counts CountSegments(const dv::PathStream& s, bool filled) {
    FT_Outline o{};
    Counts c;
    dv::OutlineArgs a;
    a.stream = s.Data();
    a.size = s.Used() + 4;
    a.filled = filled;
    if (!dv::BuildPathOutline(a, &o, nullptr, nullptr)) return c;
    // Zero initialisation also clears the shift and delta members, so FreeType passes the
    // coordinates on unscaled.
    FT_Outline_Funcs f{};
    // The comma expression counts and then yields 0; a non-zero result would make
    // FT_Outline_Decompose stop early. The lambdas capture nothing, as they must convert to C
    // function pointers, so the counts travel through the user pointer.
    f.move_to = [](const FT_Vector*, void* u) { return ++static_cast<Counts*>(u)->moves, 0; };
    f.line_to = [](const FT_Vector*, void* u) { return ++static_cast<Counts*>(u)->lines, 0; };
    f.conic_to = [](const FT_Vector*, const FT_Vector*, void* u) { return ++static_cast<Counts*>(u)->conics, 0; };
    f.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
        return ++static_cast<Counts*>(u)->cubics, 0;
    };
    FT_Outline_Decompose(&o, &f, &c);
    // A successfully built outline belongs to the caller and is released by the counterpart of its
    // builder.
    dv::FreeBuiltOutline(&o);
    return c;
}

// Opened on first use and then shared by later callers in the same process, so a pixel size set by
// one test is still active in the next. Callers check for null, since a failed open is kept too.
FT_Face VeraFace() {
    static FT_Face face = static_cast<FT_Face>(
        dv::BuiltinVectorEngine()->OpenFont(tb::text::kVeraSansData, sizeof tb::text::kVeraSansData));
    return face;
}

}  // namespace

TEST(PathStream, FixedCommandListBytes) {
    dv::PathStream s;
    EXPECT_FALSE(s.HasBuffer());
    Move(s, 1.0, 2.0);
    EXPECT_TRUE(s.HasBuffer());
    // The first append allocates a whole 1024-byte buffer, although the record needs only 24
    // bytes.
    EXPECT_EQ(s.Capacity(), 1024u);
    EXPECT_EQ(s.Used(), 24u);
    Line(s, -0.5, 0.0, 1);
    Close(s);
    // An unknown command number without operands is accepted and written as a bare command word:
    // 99 appears as 63000000 below.
    ASSERT_EQ(s.Append(99, nullptr, 0), 0u);
    // Numbers are little-endian: 000000000000f03f is the double 1.0 and 000000000000e0bf is -0.5.
    // The last word is the terminator, which is present in the buffer but not counted by Used().
    EXPECT_EQ(Hex(s.Data(), s.Used() + 4),
              "01000000" "00000000" "000000000000f03f" "0000000000000040"
              "02000000" "01000000" "000000000000e0bf" "0000000000000000"
              "06000000"
              "63000000"
              "00000000");
}

TEST(PathStream, TextFieldsArePaddedWithZeros) {
    struct Case {
        std::string text;
        // Expected bytes of the text field, a multiple of four: length plus one, rounded down to a
        // multiple of four, plus four. "abc" gives 4 + 4 = 8, so it gets a whole extra word of
        // zeros, while "" gives 0 + 4 = 4.
        size_t field;
    } cases[] = {{"", 4}, {"abc", 8}, {"abcd", 8}, {"abcdefg", 12}, {std::string("ab\0cd", 5), 4}};
    for (const Case& c : cases) {
        dv::PathStream s;
        // Dirty the buffer first so that padding must be written.
        ASSERT_EQ(s.Reserve(64), 0u);
        std::memset(s.Data(), 0xAB, 64);
        const PathOperand ops[] = {PathOperand::Pointer(nullptr), PathOperand::Int(12), PathOperand::String(c.text)};
        ASSERT_EQ(s.Append(dv::PATH_TEXT, ops, 3), 0u);
        EXPECT_EQ(s.Used(), dv::kTextStringOffset + c.field) << c.text;
        // strlen stops at an embedded NUL, and so must the stored text: the five-character
        // "ab\0cd" counts as length 2 and takes a field of 4.
        const size_t n = std::strlen(c.text.c_str());
        for (size_t i = n; i < c.field; ++i) EXPECT_EQ(s.Data()[dv::kTextStringOffset + i], 0) << c.text << i;
        dv::PathReader reader(s.Data(), s.Used() + 4);
        dv::PathRecord rec;
        ASSERT_TRUE(reader.Next(&rec));
        EXPECT_EQ(rec.size, dv::kTextStringOffset + c.field);
        EXPECT_EQ(rec.textLength, n);
        // After the one record the reader meets the zero word and ends the walk.
        EXPECT_FALSE(reader.Next(&rec));
    }
}

TEST(PathStream, GrowsGeometricallyAndKeepsItsRecords) {
    dv::PathStream s;
    for (int i = 0; i < 100000; ++i) Line(s, i, -i);
    // 100,000 records of 24 bytes each, with no gaps left by the reallocations.
    EXPECT_EQ(s.Used(), 2400000u);
    // The buffer must hold the terminator beyond the used bytes; the next check limits the spare
    // room to about double what is needed.
    EXPECT_GE(s.Capacity(), s.Used() + 4);
    EXPECT_LE(s.Capacity(), 2 * (s.Used() + 1024));
    dv::PathReader reader(s.Data(), s.Used() + 4);
    dv::PathRecord rec;
    int n = 0;
    while (reader.Next(&rec)) {
        // The x operand sits 8 bytes into the record, after the command and the relative flag.
        // Each x equals its index, so a lost, repeated or moved record shows at once, and ASSERT
        // stops at the first.
        ASSERT_EQ(dv::ReadF64(rec.at + 8), double(n));
        ++n;
    }
    EXPECT_EQ(n, 100000);
    // A long text operand is reserved in full.
    dv::PathStream t;
    Move(t, 0, 0);
    // 5000 characters exceed the initial 1024 bytes, so a single append must grow the buffer past
    // one ordinary step. The field comes to 5000 + 1 rounded down to 5000, plus 4, which is 5004
    // bytes.
    const std::string longText(5000, 'x');
    const PathOperand ops[] = {PathOperand::Pointer(nullptr), PathOperand::Int(12), PathOperand::String(longText)};
    ASSERT_EQ(t.Append(dv::PATH_TEXT, ops, 3), 0u);
    EXPECT_EQ(t.Used(), 24 + dv::kTextStringOffset + dv::TextFieldSize(5000));
}

TEST(PathStream, CopiesAndAppends) {
    dv::PathStream a, b, empty;
    Move(a, 1, 1);
    Line(a, 2, 2);
    ASSERT_EQ(b.CopyFrom(a), 0u);
    EXPECT_EQ(b.Used(), a.Used());
    // The copy takes over the capacity as well as the contents; the comparison after it includes
    // the four terminator bytes.
    EXPECT_EQ(b.Capacity(), a.Capacity());
    EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.Used() + 4), 0);
    ASSERT_EQ(b.AppendStream(empty), 0u);
    EXPECT_EQ(b.Used(), a.Used());
    ASSERT_EQ(b.AppendStream(a), 0u);
    // Exactly double, because the appended records overwrite the old terminator. A zero word left
    // between the halves would end a reader's walk at the middle; the only one belongs at the new
    // end.
    EXPECT_EQ(b.Used(), 2 * a.Used());
    EXPECT_EQ(dv::ReadI32(b.Data() + b.Used()), 0);
    // Appending a stream to itself is refused with an error code.
    EXPECT_EQ(b.AppendStream(b), uint32_t(tb::ERR_WRONGUSAGE));
    // A stream that is only a terminator is empty.
    const uint8_t zero[4] = {};
    dv::PathReader reader(zero, 4);
    dv::PathRecord rec;
    EXPECT_FALSE(reader.Next(&rec));
}

TEST(PathStream, TruncatedRecordsEndTheWalk) {
    dv::PathStream s;
    Text(s, nullptr, 10, "hello");
    // A reader given fewer bytes than the record never reads past them.
    for (size_t n = 0; n < s.Used(); ++n) {
        // Copying exactly n bytes gives the reader a block that really ends there, so a memory
        // checker can notice a read past it. The loop stops short of Used(), where the record
        // would be complete.
        std::vector<uint8_t> copy(s.Data(), s.Data() + n);
        dv::PathReader reader(copy.data(), copy.size());
        dv::PathRecord rec;
        EXPECT_FALSE(reader.Next(&rec)) << n;
    }
}

TEST(Utf8, DecodesAndReplacesWithinBounds) {
    struct Case {
        std::string in;
        std::vector<uint32_t> out;
    } cases[] = {
        {"Ab", {'A', 'b'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"A\xC3", {'A', 0xFFFD}},           // truncated at the end
        {"\xE2\x82", {0xFFFD}},             // truncated three-byte sequence
        {"\xC3" "A", {0xFFFD, 'A'}},        // broken continuation
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},     // overlong
        {"\xED\xA0\x80", {0xFFFD}},         // surrogate
        {std::string("a\0b", 3), {'a'}},    // stops at a NUL
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        size_t pos = 0;
        uint32_t cp;
        // DecodeUtf8 returns the number of bytes consumed, and 0 at the end of the input or at a
        // NUL, which ends the loop. A truncated or surrogate sequence is consumed whole for one
        // U+FFFD, but the overlong pair yields one for each byte.
        while (size_t n = dv::DecodeUtf8(c.in.data() + pos, c.in.size() - pos, &cp)) {
            got.push_back(cp);
            pos += n;
            // Stops the test before c.in.size() - pos could wrap round to a huge length on the
            // next call.
            ASSERT_LE(pos, c.in.size());
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(BuiltinEngine, ArcsBecomeCubicsOfAtMost180Degrees) {
    struct Case {
        double start, end;
        int cw;
        // One cubic per started 180 degrees: 270 needs 2. A sweep of 1000 gives 4, not 6, which
        // equals a full turn (2) plus the remainder 1000 mod 360 = 280 (2). From 90 to 0 with the
        // direction flag 0 is a quarter turn, so 1.
        int cubics;
    } cases[] = {{0, 360, 1, 2}, {0, 90, 1, 1}, {0, 270, 1, 2}, {0, 1000, 1, 4}, {0, 0, 1, 0}, {90, 0, 0, 1}};
    for (const Case& c : cases) {
        dv::PathStream s;
        Arc(s, 50, 50, 20, 10, c.start, c.end, c.cw);
        Close(s);
        EXPECT_EQ(CountSegments(s, true).cubics, c.cubics) << c.start << ".." << c.end;
    }
}

TEST(BuiltinEngine, EllipseAndBoxExtents) {
    dv::PathStream s;
    Arc(s, 100, 100, 50, 25, 0, 360);
    Extents e = ExtentsOf(s, true);
    // Centre plus or minus radius: 100 - 50 and 100 + 50 across, 100 - 25 and 100 + 25 down. The
    // comparisons are exact, so the bounds must not be widened by control points or rounding.
    EXPECT_EQ(e.x1, 50);
    EXPECT_EQ(e.y1, 75);
    EXPECT_EQ(e.x2, 150);
    EXPECT_EQ(e.y2, 125);
    dv::PathStream b;
    Box(b, 5, 5, 10, 10);
    e = ExtentsOf(b, true);
    EXPECT_EQ(e.x1, 5);
    EXPECT_EQ(e.x2, 15);
    e = ExtentsOf(b, false, 4);
    // A stroke reaches half its width to either side of the edge: 5 - 2 = 3 and 15 + 2 = 17.
    EXPECT_EQ(e.x1, 3);
    EXPECT_EQ(e.y2, 17);
    // Extents asked with the identity matrix equal those without one.
    dv::PathExtentsRequest r;
    r.stream = b.Data();
    r.size = b.Used() + 4;
    r.matrix = dv::kIdentity;
    dv::BuiltinVectorEngine()->GetPathExtents(&r);
    EXPECT_EQ(r.x1, 5);
    EXPECT_EQ(r.y2, 15);
    // An empty stream leaves the results as they were.
    dv::PathStream none;
    // The stream does contain a record, but a lone MoveTo gives no outline. The value -7 set below
    // could not come from measuring the point (3, 3), so finding it again shows the results were
    // not written.
    Move(none, 3, 3);
    r = {};
    r.stream = none.Data();
    r.size = none.Used() + 4;
    r.x1 = -7;
    dv::BuiltinVectorEngine()->GetPathExtents(&r);
    EXPECT_EQ(r.x1, -7);
}

TEST(BuiltinEngine, RoundedBoxCornersUseHalfTheShorterSide) {
    dv::PathStream s;
    // The corner value 100 exceeds what fits, so the radius is limited to half the shorter side,
    // 50 / 2 = 25. The left and right ends thus become half circles.
    Box(s, 0, 0, 100, 50, 100);
    // Four quarter circles of radius 25: one cubic each.
    EXPECT_EQ(CountSegments(s, true).cubics, 4);
    // The members are filled by position, and the fourth turns on smoothing. This and the similar
    // initialisers below depend on the member order of VectorStyle.
    const dv::VectorStyle aa{0, 0, 0, 1};
    const std::vector<uint8_t> p = Coverage(s, 100, 50, true, aa);
    EXPECT_EQ(p[0], 0);                // the rounded top-left corner
    // Planes are indexed as row * width + column, so this is row 25, column 2: halfway down, where
    // the rounded end reaches furthest left.
    EXPECT_EQ(p[25 * 100 + 2], 255);   // inside the left side
    EXPECT_EQ(p[2 * 100 + 50], 255);   // the straight top edge
}

TEST(BuiltinEngine, AliasedCoverageIsOnlyZeroOr255) {
    dv::PathStream s;
    // Fractional centre and radii make the edge cut through pixels, which smoothing must turn into
    // values between 0 and 255.
    Arc(s, 20.3, 20.7, 15.2, 11.9, 0, 360);
    Close(s);
    const dv::VectorStyle plain;
    const std::vector<uint8_t> p = Coverage(s, 41, 41, true, plain);
    std::set<int> values(p.begin(), p.end());
    // Comparing whole sets also requires both values to occur, so an empty or completely filled
    // plane fails too.
    EXPECT_EQ(values, (std::set<int>{0, 255}));
    const dv::VectorStyle aa{0, 0, 0, 1};
    const std::vector<uint8_t> q = Coverage(s, 41, 41, true, aa);
    std::set<int> smooth(q.begin(), q.end());
    EXPECT_GT(smooth.size(), 2u);
}

TEST(BuiltinEngine, FillRules) {
    dv::PathStream s;
    Box(s, 0, 0, 20, 20);
    // The boxes overlap from 10 to 20 in both directions. Pixel (15, 15) lies inside both: a
    // winding count of 2 is not zero, so it is filled, but it is even, so the other rule leaves a
    // hole. Pixel (5, 5) lies in one box only.
    Box(s, 10, 10, 20, 20);
    dv::VectorStyle winding, evenOdd;
    evenOdd.fillRule = dv::FILLRULEEVENODD;
    EXPECT_EQ(Coverage(s, 30, 30, true, winding)[15 * 30 + 15], 255);
    EXPECT_EQ(Coverage(s, 30, 30, true, evenOdd)[15 * 30 + 15], 0);
    EXPECT_EQ(Coverage(s, 30, 30, true, evenOdd)[5 * 30 + 5], 255);
}

TEST(BuiltinEngine, OpenAndClosedStrokes) {
    dv::PathStream open;
    Move(open, 5, 5);
    Line(open, 25, 5);
    Line(open, 25, 25);
    dv::PathStream closed;
    ASSERT_EQ(closed.CopyFrom(open), 0u);
    Close(closed);
    const dv::VectorStyle plain;
    const std::vector<uint8_t> a = Coverage(open, 40, 40, false, plain, 4);
    const std::vector<uint8_t> b = Coverage(closed, 40, 40, false, plain, 4);
    // Each stream needs its own extents: the join that closing adds at (5, 5) can move the corner
    // of the box, and At relies on that corner to find the pixel.
    const Extents ea = ExtentsOf(open, false, 4), eb = ExtentsOf(closed, false, 4);
    EXPECT_EQ(At(a, 40, ea, 15.5, 15.5), 0);    // no closing diagonal
    EXPECT_EQ(At(b, 40, eb, 15.5, 15.5), 255);  // the closing diagonal
    EXPECT_EQ(At(a, 40, ea, 15.5, 5.5), 255);
    // Filling closes an open sub-path: both give the same area.
    EXPECT_EQ(Coverage(open, 30, 30, true, plain), Coverage(closed, 30, 30, true, plain));
    // The point lies to the right of the diagonal from (25, 25) back to (5, 5), inside the
    // triangle that filling closes.
    EXPECT_EQ(At(Coverage(open, 30, 30, true, plain), 30, ExtentsOf(open, true), 20.5, 10.5), 255);
    // A lone LineTo starts the sub-path at its own point: nothing to draw.
    dv::PathStream lone;
    Line(lone, 10, 10);
    FT_Outline o{};
    dv::OutlineArgs args;
    args.stream = lone.Data();
    args.size = lone.Used() + 4;
    EXPECT_FALSE(dv::BuildPathOutline(args, &o, nullptr, nullptr));
}

TEST(BuiltinEngine, TranslateMovesOnlyAbsoluteRecords) {
    dv::PathStream s;
    Move(s, 1, 2);
    Line(s, 3, 4, 1);
    Arc(s, 10, 10, 5, 5, 0, 90);
    Box(s, 20, 20, 5, 5);
    dv::TranslatePathRequest r;
    r.stream = s.Data();
    r.size = s.Used() + 4;
    r.dx = 10;
    r.dy = -1;
    dv::BuiltinVectorEngine()->TranslatePath(r);
    // The records start at 0, 24, 48 and 104, from sizes of 24, 24 and 56 bytes. Coordinates begin
    // 8 bytes into a MoveTo or LineTo, after the flag, but 4 bytes into an arc or box.
    const uint8_t* p = s.Data();
    EXPECT_EQ(dv::ReadF64(p + 8), 11);
    EXPECT_EQ(dv::ReadF64(p + 16), 1);
    // This offset is a distance from the previous point; shifting it as well would move the line's
    // end twice.
    EXPECT_EQ(dv::ReadF64(p + 24 + 8), 3);   // relative: unchanged
    EXPECT_EQ(dv::ReadF64(p + 48 + 4), 20);  // arc centre
    EXPECT_EQ(dv::ReadF64(p + 104 + 12), 19);  // box y
}

TEST(BuiltinEngine, TextAdvancesTheCurrentPointAndKeepsTheFaceSize) {
    FT_Face face = VeraFace();
    ASSERT_NE(face, nullptr);
    // The face is given a size other than the 32 used by the text record, so an engine that left
    // its own size active would be noticed in the check of y_ppem.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 13), 0);
    const FT_UShort before = face->size->metrics.y_ppem;
    dv::PathStream s;
    Move(s, 10, 40);
    Text(s, face, 32, "Ab");
    double x = 0, y = 0;
    dv::BuiltinVectorEngine()->GetCurrentPoint(s.Data(), s.Used() + 4, nullptr, &x, &y);
    // The two advances at 32 pixels, read from the face at that size.
    FT_Size own;
    // Measuring happens on a separate size object, which keeps the face's own 13-pixel size
    // untouched.
    ASSERT_EQ(FT_New_Size(face, &own), 0);
    FT_Size previous = face->size;
    FT_Activate_Size(own);
    // The height is in 26.6 fixed point, and at 72 dpi one point is one pixel, so 32 * 64 means 32
    // pixels.
    FT_Set_Char_Size(face, 0, 32 * 64, 72, 72);
    double advance = 0;
    // The std::string makes the loop visit two characters; a plain literal would also include its
    // NUL.
    for (char c : std::string("Ab")) {
        ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(c)), FT_LOAD_NO_BITMAP), 0);
        advance += face->glyph->advance.x / 64.0;
    }
    // The earlier size must be active again before the borrowed one is destroyed, or the face's
    // current size would be the one being freed.
    FT_Activate_Size(previous);
    FT_Done_Size(own);
    // Exact comparison works because advances are multiples of 1/64, which doubles hold and add
    // without rounding here.
    EXPECT_EQ(x, 10 + advance);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(face->size->metrics.y_ppem, before);
    const Extents e = ExtentsOf(s, true);
    EXPECT_GE(e.x1, 10);
    EXPECT_LT(e.y1, 40 - 15);  // glyphs stand above the baseline
    EXPECT_LE(e.y2, 41);
}

TEST(BuiltinEngine, TextGlyphsAreKeptPerFaceAndSizeAndGoWithTheFace) {
    dv::VectorEngine* engine = dv::BuiltinVectorEngine();
    // The count covers all faces in the process, and earlier tests may have left entries, so
    // growth is measured from this base.
    const size_t base = dv::CachedGlyphSizes();
    auto draw = [&](FT_Face face, int px) {
        dv::PathStream s;
        Move(s, 2, 50);
        Text(s, face, px, "Quartz");
        dv::VectorStyle aa;
        aa.antiAlias = 1;
        return Coverage(s, 160, 64, true, aa);
    };
    auto* face = static_cast<FT_Face>(engine->OpenFont(tb::text::kVeraSansData, sizeof tb::text::kVeraSansData));
    ASSERT_NE(face, nullptr);
    const std::vector<uint8_t> first = draw(face, 24);
    // Makes sure that something was drawn; otherwise the later comparisons with this plane would
    // only compare blanks.
    EXPECT_NE(std::count(first.begin(), first.end(), 255), 0);
    EXPECT_EQ(draw(face, 24), first);
    // Two drawings at one size add a single entry: the second reuses the first's glyphs.
    EXPECT_EQ(dv::CachedGlyphSizes(), base + 1);
    // More sizes than are kept: the oldest go, and come back the same.
    for (int px = 10; px < 22; ++px) draw(face, px);
    EXPECT_LE(dv::CachedGlyphSizes(), 8u);
    EXPECT_EQ(draw(face, 24), first);
    // Every size kept is now of this face; closing it drops them all, and
    // a face opened afterwards (maybe at the same address) is read afresh.
    engine->CloseFont(face);
    EXPECT_EQ(dv::CachedGlyphSizes(), 0u);
    for (int round = 0; round < 3; ++round) {
        face = static_cast<FT_Face>(engine->OpenFont(tb::text::kVeraSansData, sizeof tb::text::kVeraSansData));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(draw(face, 24), first);
        engine->CloseFont(face);
    }
}

TEST(BuiltinEngine, MalformedTextStopsAtItsEnd) {
    FT_Face face = VeraFace();
    ASSERT_NE(face, nullptr);
    for (const char* text : {"A\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFF\xFE", "\xC3"}) {
        dv::PathStream s;
        Move(s, 0, 20);
        Text(s, face, 16, text);
        double x = 0, y = 0;
        dv::BuiltinVectorEngine()->GetCurrentPoint(s.Data(), s.Used() + 4, nullptr, &x, &y);
        // Bad bytes still advance the point through replacement characters. The limit of 48
        // pixels, three times the text size, would soon be passed if decoding ran on beyond the
        // string.
        EXPECT_GT(x, 0) << text;
        EXPECT_LT(x, 16 * 3) << text;
    }
}

namespace {

// An engine that records what it was asked.
class SpyEngine : public dv::VectorEngine {
public:
    // With callable false the spy plays an engine that must not be entered; its counter then shows
    // whether anyone did so.
    explicit SpyEngine(bool callable = true) : callable_(callable) {}
    bool Callable() const override { return callable_; }
    void GetPathExtents(dv::PathExtentsRequest* r) override {
        ++calls;
        // The matrix is copied during the call, since the request only points at it; a null matrix
        // is recorded as the identity.
        std::memcpy(lastMatrix, r->matrix ? r->matrix : dv::kIdentity, sizeof lastMatrix);
        // Fixed, distinct results let a test tell that the answer came from this engine.
        r->x1 = 1, r->y1 = 2, r->x2 = 3, r->y2 = 4;
    }
    bool DrawPath(const dv::DrawPathRequest&) override { return ++calls, true; }
    void TranslatePath(const dv::TranslatePathRequest&) override { ++calls; }
    void GetCurrentPoint(const uint8_t*, size_t, const dv::VectorStyle*, double*, double*) override { ++calls; }
    void* CreateVectorFont(FT_Face face) override { return ++calls, face; }
    void FreeVectorFont(void*) override {}
    void* OpenFont(const void*, size_t) override { return nullptr; }
    void CloseFont(void*) override {}
    int calls = 0;
    double lastMatrix[4] = {};

private:
    bool callable_;
};

}  // namespace

TEST(VectorEngines, RegistryFindsEnginesByModuleName) {
    SpyEngine spy, plain;
    const int id = dv::RegisterVectorEngine("Spy.tbp", &spy);
    const int other = dv::RegisterVectorEngine("other.TBP", &plain);
    // Id 1 belongs to the built-in engine, so a registered one must get a higher number.
    ASSERT_GT(id, 1);
    EXPECT_EQ(dv::FindVectorEngine("default"), dv::BuiltinVectorEngine());
    EXPECT_EQ(dv::FindVectorEngine("DEFAULT"), dv::BuiltinVectorEngine());
    EXPECT_TRUE(dv::IsBuiltinVectorEngine(dv::FindVectorEngine("Default")));
    // Letter case and one ".tbp" ending are ignored, in the registered name as well as in the
    // lookup. Only one ending is removed: "spy.tbp.tbp" becomes "spy.tbp", which matches nothing.
    for (const char* name : {"spy", "SPY", "spy.tbp", "Spy.TBP"}) EXPECT_EQ(dv::FindVectorEngine(name), &spy) << name;
    EXPECT_EQ(dv::FindVectorEngine("other"), &plain);
    EXPECT_EQ(dv::FindVectorEngine("spy.tbp.tbp"), nullptr);
    EXPECT_EQ(dv::FindVectorEngine("nosuch"), nullptr);
    EXPECT_EQ(dv::FindVectorEngine(std::string(300, 's')), nullptr);
    EXPECT_EQ(dv::VectorEngineById(id), &spy);
    EXPECT_EQ(dv::VectorEngineId(&spy), id);
    EXPECT_EQ(dv::VectorEngineId(dv::BuiltinVectorEngine()), 1);
    dv::SetCurrentVectorEngine(&spy);
    EXPECT_EQ(dv::CurrentVectorEngine(), &spy);
    // Removing the engine in use must make the built-in one current again. Both spies are locals
    // whose addresses the registry hands out, so they have to be unregistered before the test
    // returns.
    dv::UnregisterVectorEngine(id);
    EXPECT_EQ(dv::CurrentVectorEngine(), dv::BuiltinVectorEngine());
    EXPECT_EQ(dv::FindVectorEngine("spy"), nullptr);
    dv::UnregisterVectorEngine(other);
}

TEST(VectorEngines, EnginesThatMustNotBeEnteredAreNotCalled) {
    SpyEngine foreign(false), spy;
    dv::PathExtentsRequest r;
    // The spy would overwrite this with 1, so an unchanged -1 shows that the wrapper did not
    // forward the request.
    r.x1 = -1;
    dv::EngineGetPathExtents(&foreign, &r);
    EXPECT_EQ(r.x1, -1);
    EXPECT_FALSE(dv::EngineDrawPath(&foreign, dv::DrawPathRequest{}));
    // The spy would return the null face it is given, so this result alone does not prove that it
    // was skipped; the call count below does.
    EXPECT_EQ(dv::EngineCreateVectorFont(&foreign, nullptr), nullptr);
    EXPECT_EQ(foreign.calls, 0);
    // The counterpart: a callable engine is entered exactly once and its result arrives in the
    // request.
    dv::EngineGetPathExtents(&spy, &r);
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(r.x1, 1);
}

TEST(BuiltinEngine, StrokesDrawnAfterTheirExtentsAreTheSameAsAlone) {
    // The stroker's outline from an extents query is handed to the drawing
    // that follows; any change between the two builds it afresh.
    dv::PathStream s;
    Move(s, 10, 10);
    Line(s, 90, 30);
    Arc(s, 50, 60, 30, 20, 0, 270);
    const double dashes[] = {9, 4};
    struct Case {
        int width;
        int dashCount;
        int join;
    } cases[] = {{3, 0, dv::JOINROUND}, {7, 0, dv::JOINMITER}, {3, 2, dv::JOINBEVEL}};
    for (const Case& asked : cases) {
        // All nine pairs are tried. Equal pairs may reuse the outline of the query; in the others,
        // width, join or dash count differs, and a reused outline would show the wrong stroke.
        for (const Case& drawn : cases) {
            dv::VectorStyle a, d;
            a.antiAlias = d.antiAlias = 1;
            a.join = asked.join, a.dashes = dashes, a.dashCount = asked.dashCount;
            d.join = drawn.join, d.dashes = dashes, d.dashCount = drawn.dashCount;
            const std::vector<uint8_t> alone = Coverage(s, 110, 100, false, d, drawn.width);
            // The result is dropped on purpose: the call matters only for the outline it leaves
            // behind for the next drawing.
            ExtentsOf(s, false, asked.width, &a);
            EXPECT_EQ(Coverage(s, 110, 100, false, d, drawn.width), alone)
                << asked.width << " " << drawn.width << " " << asked.dashCount << " " << drawn.dashCount;
        }
    }
}

TEST(BuiltinEngine, DrawsSolidLinesWhateverTheDashPattern) {
    dv::PathStream s;
    Move(s, 0, 5);
    Line(s, 40, 5);
    const dv::VectorStyle solid;
    const std::vector<uint8_t> plain = Coverage(s, 40, 4, false, solid, 2);
    // The stroke covers y from 4 to 6 and is moved to rows 0 and 1, so row 1 lies within it.
    EXPECT_EQ(plain[1 * 40 + 7], 255);
    const double pattern[] = {5, 5};
    dv::VectorStyle dashed;
    dashed.dashes = pattern;
    dashed.dashCount = 2;
    // Starting 3 into five on, five off would leave a first gap from x = 2 to x = 7, so a pattern
    // that was applied would change the plane compared below.
    dashed.dashOffset = 3;
    EXPECT_EQ(Coverage(s, 40, 4, false, dashed, 2), plain);
    EXPECT_EQ(ExtentsOf(s, false, 2, &dashed).x2, ExtentsOf(s, false, 2, &solid).x2);
}

TEST(BuiltinEngine, FilledPathsOfManySegments) {
    // 40,000 segments: more points than one FreeType outline holds.
    dv::PathStream s;
    const int n = 40000;
    // The loop includes n, so one MoveTo and 40,000 LineTos are written, the last returning to the
    // starting point up to rounding.
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n;
        if (i == 0)
            Move(s, 50 + 40 * std::cos(a), 50 + 40 * std::sin(a));
        else
            Line(s, 50 + 40 * std::cos(a), 50 + 40 * std::sin(a));
    }
    const Extents e = ExtentsOf(s, true);
    EXPECT_NEAR(e.x1, 10, 0.07);
    EXPECT_NEAR(e.y2, 90, 0.07);
    const dv::VectorStyle aa{0, 0, 0, 1};
    const std::vector<uint8_t> p = Coverage(s, 100, 100, true, aa);
    EXPECT_EQ(At(p, 100, e, 50.5, 50.5), 255);
    // 38.5 from the centre of a circle of radius 40, so just inside the edge; the next point, in
    // the corner, is about 53 away and outside.
    EXPECT_EQ(At(p, 100, e, 88.5, 50.5), 255);
    EXPECT_EQ(At(p, 100, e, 12.5, 12.5), 0);
}

TEST(BuiltinEngine, StrokesOfPointLikeSubPathsDrawNothing) {
    // Sub-paths whose points coincide have no direction to stroke.
    dv::PathStream s;
    Move(s, 5, 5);
    Line(s, 5, 5);
    Close(s);
    Box(s, 9, 9, 0, 0);
    // The request is not written to when there is no outline, so its initial zeros come back.
    const Extents e = ExtentsOf(s, false, 4);
    EXPECT_EQ(e.x1, 0);
    EXPECT_EQ(e.x2, 0);
    std::vector<uint8_t> plane(100, 0);
    dv::DrawPathRequest r;
    r.stream = s.Data();
    r.size = s.Used() + 4;
    r.filled = 0;
    r.lineWidth = 4;
    r.plane = plane.data();
    r.bytesPerRow = r.width = r.height = 10;
    EXPECT_FALSE(dv::BuiltinVectorEngine()->DrawPath(r));
    // An arc flattened to a sixtyfourth of a pixel.
    dv::PathStream flat;
    // Over 2 degrees, x changes by 30 * (1 - cos 2°), about 0.018, which is little more than 1/64
    // of a pixel, and the tiny vertical radius adds no height.
    Arc(flat, 32, 32, 30, 1e-309, 0, 2);
    EXPECT_EQ(ExtentsOf(flat, false, 1).x2, 0);
}

namespace {

// An engine without the extended flag: fixed extents, and it remembers the
// offsets it was asked to draw with.
class PlainEngine : public dv::VectorEngine {
public:
    // These bounds measure 10 by 4.5, and their fractions make truncating and rounding give
    // different results.
    void GetPathExtents(dv::PathExtentsRequest* r) override { r->x1 = 2.3, r->y1 = 4.6, r->x2 = 12.3, r->y2 = 9.1; }
    bool DrawPath(const dv::DrawPathRequest& r) override {
        // The copy keeps the request's pointers but not what they point to, so only its plain
        // numbers are read after the call.
        last = r;
        // Filled row by row, because the distance between rows may be larger than the width.
        for (int32_t j = 0; j < r.height; ++j) std::memset(r.plane + size_t(j) * r.bytesPerRow, 255, size_t(r.width));
        return true;
    }
    void TranslatePath(const dv::TranslatePathRequest&) override {}
    void GetCurrentPoint(const uint8_t*, size_t, const dv::VectorStyle*, double*, double*) override {}
    void* CreateVectorFont(FT_Face face) override { return face; }
    void FreeVectorFont(void*) override {}
    void* OpenFont(const void*, size_t) override { return nullptr; }
    void CloseFont(void*) override {}
    dv::DrawPathRequest last;
};

}  // namespace

TEST(PathRendering, EnginesWithoutTheExtendedFlagArePlacedByTheOlderRules) {
    EXPECT_TRUE(dv::BuiltinVectorEngine()->Extended());
    PlainEngine plain;
    EXPECT_FALSE(plain.Extended());
    dv::PathStream s;
    Move(s, 0, 0);
    Line(s, 1, 1);
    dv::PathJob job;
    job.engine = &plain;
    job.stream = s.Data();
    job.size = s.Used() + 4;
    job.style.fillStyle = tb::draw::FILLCOLOR;
    job.colour = 0xFF0000;
    job.originX = 10;
    job.originY = -20;
    // Identity: |10| + 0.5 by |4.5| + 0.5 pixels (truncated) at the truncated
    // sum of origin and extents; the engine moves the extents to (0, 0).
    dv::PathImage img;
    ASSERT_EQ(dv::RenderPathImage(job, nullptr, &img), 0u);
    EXPECT_EQ(img.layout.width, 10);
    EXPECT_EQ(img.layout.height, 5);
    EXPECT_EQ(10 + img.layout.imageX, 12);   // trunc(12.3)
    // Truncation goes towards zero: -20 + 4.6 = -15.4 becomes -15, where rounding down would give
    // -16. The image position is relative to the origin, so the origin is added back.
    EXPECT_EQ(-20 + img.layout.imageY, -15);  // trunc(-15.4)
    EXPECT_DOUBLE_EQ(plain.last.offsetX, -2.3);
    EXPECT_DOUBLE_EQ(plain.last.offsetY, -4.6);
    EXPECT_EQ(plain.last.placeX, 0.0);
    EXPECT_EQ(plain.last.placeY, 0.0);
    // The same image is filled again below, so the first result is released before it is
    // overwritten.
    img.Free();
    // Turned by 90 degrees about the top-left corner: the turned bounds of
    // the 10 x 4.5 rectangle plus 32 pixels; the smallest turned corner
    // (-4.5, 0) goes to the plane's origin.
    const double turn[4] = {0.0, 1.0, -1.0, 0.0};
    // This matrix takes (x, y) to (-y, x). The corner (0, 4.5) goes to (-4.5, 0), so placeX must
    // be 4.5 to bring it back to the plane's edge, and the turned width is 4.5, truncated to 4
    // before the 32 is added.
    std::memcpy(job.matrix, turn, sizeof turn);
    ASSERT_EQ(dv::RenderPathImage(job, nullptr, &img), 0u);
    EXPECT_EQ(img.layout.width, 4 + 32);
    EXPECT_EQ(img.layout.height, 10 + 32);
    EXPECT_DOUBLE_EQ(plain.last.offsetX, -2.3);
    EXPECT_DOUBLE_EQ(plain.last.placeX, 4.5);
    EXPECT_DOUBLE_EQ(plain.last.placeY, 0.0);
    img.Free();
}

TEST(PathRendering, OtherEnginesReceiveTheDashPattern) {
    // The built-in engine ignores dashes; an engine of a plug-in gets them
    // with the other vector settings.
    struct DashSpy : PlainEngine {
        std::vector<double> drawn;
        double offset = 0.0;
        bool DrawPath(const dv::DrawPathRequest& r) override {
            // The values are copied while the call lasts, since the style only points at them.
            if (r.style && r.style->dashes) drawn.assign(r.style->dashes, r.style->dashes + r.style->dashCount);
            if (r.style) offset = r.style->dashOffset;
            return PlainEngine::DrawPath(r);
        }
    } spy;
    dv::PathStream s;
    Move(s, 0, 0);
    Line(s, 10, 0);
    // Three values, an odd number, show that the pattern is passed on as given and not doubled
    // into pairs.
    const double pattern[] = {6, 2, 1};
    dv::PathJob job;
    job.engine = &spy;
    job.stream = s.Data();
    job.size = s.Used() + 4;
    job.vector.dashes = pattern;
    job.vector.dashCount = 3;
    job.vector.dashOffset = 1.5;
    dv::PathImage img;
    ASSERT_EQ(dv::RenderPathImage(job, nullptr, &img), 0u);
    img.Free();
    EXPECT_EQ(spy.drawn, (std::vector<double>{6, 2, 1}));
    EXPECT_EQ(spy.offset, 1.5);
}
