#include "platform/catalog/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kernel/errors.h"
#include "kernel/messages.h"
#include "platform/time_locale.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

using test::TempDir;
using test::WriteFile;

void PutBe32(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 24));
    s.push_back(static_cast<char>(v >> 16));
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

// An IFF catalog: FORM, CTLG, an FVER chunk, then STRS with the records.
// `strsLength` overrides the STRS chunk length when not -1.
std::string MakeIff(const std::vector<std::pair<uint32_t, std::string>>& records,
                    int64_t strsLength = -1) {
    std::string strs;
    for (const auto& [id, text] : records) {
        PutBe32(strs, id);
        PutBe32(strs, static_cast<uint32_t>(text.size() + 1));
        strs += text;
        strs.push_back('\0');
        while (strs.size() % 4) strs.push_back('\0');
    }
    std::string body = "CTLGFVER";
    // Long enough that even a one-record file is over 100 bytes.
    const std::string version = "$VER: test.catalog 1.0 (14.12.2026) written by the catalog tests, padded";
    PutBe32(body, static_cast<uint32_t>(version.size() + 1));
    body += version;
    body.push_back('\0');
    if (body.size() % 2) body.push_back('\0');
    body += "STRS";
    PutBe32(body, strsLength >= 0 ? static_cast<uint32_t>(strsLength) : static_cast<uint32_t>(strs.size()));
    body += strs;
    std::string file = "FORM";
    PutBe32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

Catalog* Parse(const std::string& bytes) {
    // A private copy with no spare bytes, so that ASan sees any read past the end.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    std::copy(bytes.begin(), bytes.end(), copy);
    Catalog* c = ParseCatalog(copy, bytes.size());
    std::free(copy);
    return c;
}

TEST(Catalog, TextLinesWithCrLfLfAndLoneCr) {
    Catalog* c = Parse("first\r\nsecond\r\nthird\r\n");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(LookupCatalogString(c, 0, "dflt"), "first");
    EXPECT_STREQ(LookupCatalogString(c, 1, "dflt"), "second");
    EXPECT_STREQ(LookupCatalogString(c, 2, "dflt"), "third");
    EXPECT_STREQ(LookupCatalogString(c, 3, "dflt"), "dflt");
    EXPECT_STREQ(LookupCatalogString(c, -5, "dflt"), "first");
    FreeCatalog(c);

    // A lone CR ends a line without swallowing the next character.
    c = Parse("one\rtwo\nthree");
    EXPECT_STREQ(LookupCatalogString(c, 0, "d"), "one");
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "two");
    EXPECT_STREQ(LookupCatalogString(c, 2, "d"), "three");
    EXPECT_STREQ(LookupCatalogString(c, 3, "d"), "d");
    FreeCatalog(c);

    // Empty lines are strings too; an empty file has one empty string.
    c = Parse("a\n\nb\n");
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "");
    EXPECT_STREQ(LookupCatalogString(c, 2, "d"), "b");
    FreeCatalog(c);
    c = Parse("");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(LookupCatalogString(c, 0, "d"), "");
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "d");
    FreeCatalog(c);
}

TEST(Catalog, TextEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\tb", "a\tb"},     {"a\\\\b", "a\\b"},   {"a\\qb", "a\\b"},
        {"a\\nb", "a\nb"},     {"a\\rb", "a\rb"},    {"end\\", "end\\"},
    };
    for (const Case& k : cases) {
        Catalog* c = Parse(k.in);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::string(LookupCatalogString(c, 0, "")), k.out) << k.in;
        FreeCatalog(c);
    }
}

TEST(Catalog, IffRecordsAndSentinel) {
    Catalog* c = Parse(MakeIff({{5, "five"}, {7, "seven, a longer text"}, {9, "nine"}}));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(LookupCatalogString(c, 5, "d"), "five");
    EXPECT_STREQ(LookupCatalogString(c, 7, "d"), "seven, a longer text");
    EXPECT_STREQ(LookupCatalogString(c, 6, "d"), "d");
    EXPECT_STREQ(LookupCatalogString(c, 9, "d"), "nine");
    FreeCatalog(c);

    // An id of 0xFFFFFFFF ends the table.
    c = Parse(MakeIff({{1, "one"}, {0xFFFFFFFFu, "x"}, {2, "two"}}));
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "one");
    EXPECT_STREQ(LookupCatalogString(c, 2, "d"), "d");
    FreeCatalog(c);
}

TEST(Catalog, IffMalformedRecordsStayInsideTheFile) {
    // Over-long record: the length runs past the end of the file.
    std::string longRecord = MakeIff({{1, "one"}}, 0x7FFFFFFF);
    std::string tail;
    PutBe32(tail, 2);
    PutBe32(tail, 0x7FFFFFF0u);
    tail += "unterminated text that runs to the end of the file";
    Catalog* c = Parse(longRecord + tail);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "one");
    EXPECT_STREQ(LookupCatalogString(c, 2, "d"), "d");
    FreeCatalog(c);

    // A text without a terminator inside its length is cut at its length.
    std::string noNul = MakeIff({{1, "one"}}, 0x7FFFFFFF);
    std::string rec;
    PutBe32(rec, 3);
    PutBe32(rec, 8);
    rec += "ABCDEFGH";  // exactly 8 bytes, no NUL, and the file ends here
    c = Parse(noNul + rec);
    EXPECT_STREQ(LookupCatalogString(c, 3, "d"), "ABCDEFGH");
    FreeCatalog(c);

    // Truncated in the middle of a record header, and a STRS length that
    // claims far more than the file holds.
    std::string whole = MakeIff({{1, "one"}, {2, "two"}}, 0x7FFFFFFF);
    for (size_t cut = 20; cut <= whole.size(); ++cut) {
        Catalog* t = Parse(whole.substr(0, cut));
        if (t && t->iff) {
            const std::string s = LookupCatalogString(t, 2, "d");
            EXPECT_TRUE(s == "two" || s == "d") << cut;
        }
        FreeCatalog(t);
    }

    // A STRS length shorter than the records hides the records beyond it.
    std::string shortChunk = MakeIff({{1, "one"}, {2, "two"}}, 12);
    c = Parse(shortChunk);
    EXPECT_STREQ(LookupCatalogString(c, 1, "d"), "one");
    EXPECT_STREQ(LookupCatalogString(c, 2, "d"), "d");
    FreeCatalog(c);
}

TEST(Catalog, IffWithoutFormTypeOrStrsGivesNone) {
    std::string bad = MakeIff({{1, "one"}, {2, "two two two two two two two two"}});
    bad.replace(8, 8, "CTLGXXXX");
    EXPECT_EQ(Parse(bad), nullptr);
    std::string noStrs = MakeIff({{1, "one"}, {2, "two two two two two two two two two"}});
    noStrs.replace(noStrs.find("STRS"), 4, "STRX");
    EXPECT_EQ(Parse(noStrs), nullptr);

    // Exactly 100 bytes beginning with "FORM" is a text catalog.
    std::string hundred = "FORM" + std::string(96, 'x');
    Catalog* c = Parse(hundred);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(LookupCatalogString(c, 0, "d")), hundred);
    FreeCatalog(c);
}

TEST(Catalog, ConversionsMustMatch) {
    EXPECT_TRUE(ConversionsMatch("Datei %s nicht gefunden", "File %s not found"));
    EXPECT_TRUE(ConversionsMatch("%s: %ld (100%%)", "%s: %ld"));
    EXPECT_TRUE(ConversionsMatch("no placeholders", "none here"));
    EXPECT_FALSE(ConversionsMatch("%s %s", "%s"));
    EXPECT_FALSE(ConversionsMatch("%n", "plain"));
    EXPECT_FALSE(ConversionsMatch("%d %s", "%s %d"));
    EXPECT_FALSE(ConversionsMatch("%d", "%ld"));
    EXPECT_FALSE(ConversionsMatch("trailing %", "trailing"));
}

// The player's catalog replaces a built-in message only when the
// translation has the same conversions.
TEST(Catalog, PlayerCatalogGuardsFormats) {
    uint32_t withArg = 0, plain = 0;
    for (uint32_t id = 1; id < kernel::kMessageCount && (!withArg || !plain); ++id) {
        const char* m = kernel::BuiltinMessage(id);
        if (!m) continue;
        const std::string s = m;
        if (!withArg && s.find("%s") != std::string::npos && s.find('%') == s.rfind('%')) withArg = id;
        if (!plain && s.find('%') == std::string::npos) plain = id;
    }
    ASSERT_NE(withArg, 0u);
    ASSERT_NE(plain, 0u);
    const uint32_t top = std::max(withArg, plain);
    std::vector<std::pair<uint32_t, std::string>> recs;
    recs.push_back({withArg, "Uebersetzt %s"});
    recs.push_back({plain, "Angriff %s%s%n"});
    recs.push_back({top + 1, "filler text to make the file long enough"});
    SetPlayerCatalog(Parse(MakeIff(recs)));
    EXPECT_STREQ(kernel::GetLocaleMessage(withArg), "Uebersetzt %s");
    EXPECT_STREQ(kernel::GetLocaleMessage(plain), kernel::BuiltinMessage(plain));
    EXPECT_EQ(kernel::FormatMessageText(kernel::GetLocaleMessage(withArg), "x", 0), "Uebersetzt x");
    ClosePlayerCatalog();
    EXPECT_STREQ(kernel::GetLocaleMessage(withArg), kernel::BuiltinMessage(withArg));
}

// Runs the rest of the test inside a folder and sets LANG; both restored.
class CatalogSearch : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldCwd_ = buf;
        if (const char* l = std::getenv("LANG")) oldLang_ = l, hadLang_ = true;
        ASSERT_EQ(chdir(cwd_.path().c_str()), 0);
    }
    void TearDown() override {
        (void)!chdir(oldCwd_.c_str());
        if (hadLang_) setenv("LANG", oldLang_.c_str(), 1);
        else unsetenv("LANG");
    }
    static void Put(const std::string& base, const std::string& rel, const std::string& text) {
        std::string path = base;
        size_t start = 0;
        for (;;) {
            const size_t slash = rel.find('/', start);
            if (slash == std::string::npos) break;
            path = base + "/" + rel.substr(0, slash);
            mkdir(path.c_str(), 0755);
            start = slash + 1;
        }
        WriteFile(base + "/" + rel, text);
    }
    std::string Load(const std::string& exe) {
        Catalog* c = LoadCatalogFor("x.catalog", GetLanguageIndex(), exe.c_str());
        std::string s = c ? LookupCatalogString(c, 0, "(default)") : "(none)";
        FreeCatalog(c);
        return s;
    }
    TempDir cwd_, exeDir_;
    std::string oldCwd_, oldLang_;
    bool hadLang_ = false;
};

TEST_F(CatalogSearch, EnglishUnsetOrUnknownLanguageLoadsNothing) {
    Put(".", "Catalogs/english/x.catalog", "english");
    Put(".", "Catalogs/unknown/x.catalog", "unknown");
    for (const char* lang : {"", "en_GB.UTF-8", "xx_YY", "C"}) {
        if (*lang) setenv("LANG", lang, 1);
        else unsetenv("LANG");
        EXPECT_EQ(Load(exeDir_.file("tamberlyn")), "(none)") << lang;
    }
}

TEST_F(CatalogSearch, OrderOfPlaces) {
    const std::string exe = exeDir_.file("tamberlyn");
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(Load(exe), "(none)");
    Put(exeDir_.path(), "Catalogs/german/x.catalog", "exe german");
    EXPECT_EQ(Load(exe), "exe german");
    Put(".", "catalogs/deutsch/x.catalog", "cwd lower deutsch");
    EXPECT_EQ(Load(exe), "cwd lower deutsch");
    Put(".", "catalogs/german/x.catalog", "cwd lower german");
    EXPECT_EQ(Load(exe), "cwd lower german");
    Put(".", "Catalogs/deutsch/x.catalog", "cwd deutsch");
    EXPECT_EQ(Load(exe), "cwd deutsch");
    Put(".", "Catalogs/german/x.catalog", "cwd german");
    EXPECT_EQ(Load(exe), "cwd german");

    // Native names are 8-bit: French is "fran\xE7ais".
    setenv("LANG", "fr_FR", 1);
    Put(exeDir_.path(), "catalogs/fran\xE7" "ais/x.catalog", "fr native");
    EXPECT_EQ(Load(exe), "fr native");
}

}  // namespace
}  // namespace tb::platform

namespace tb::platform {
namespace {

// The player itself, started in a folder that holds a German catalog: its
// error message comes out translated, and a translation with other
// conversions is ignored.
TEST(CatalogPlayer, ErrorMessageTranslated) {
    const std::string player = test::BinaryDir() + "/tamberlyn";
    if (access(player.c_str(), X_OK) != 0) GTEST_SKIP() << "player not built";
    struct Case {
        const char* translation;
        const char* expected;
    } cases[] = {
        {"Die Datei %s gibt es nicht!", "Die Datei nosuch.applet gibt es nicht!"},
        {"Angriff %s %s %n", "File nosuch.applet does not exist!"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        mkdir(dir.file("Catalogs").c_str(), 0755);
        mkdir(dir.file("Catalogs/german").c_str(), 0755);
        // Message 225 is the 226th line.
        std::string text(225, '\n');
        text += c.translation;
        text += "\r\n";
        WriteFile(dir.file("Catalogs/german/Tamberlyn.catalog"), text);
        test::RunResult r = test::RunProgram(
            {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" nosuch.applet", "sh", dir.path(), player},
            {"LANG=de_DE.UTF-8"}, 60);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
}  // namespace tb::platform
