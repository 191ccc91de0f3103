// Message table and GetErrorText: texts, placeholders, file parts, user codes.
#include <set>
#include <string>

#include "kernel_fixture.h"

namespace tb::kernel::test {
namespace {

using ErrorTextTest = KernelTest;

struct QuotedText {
    uint32_t code;
    const char* text;  // as shown, placeholders unfilled
};

// Built-in texts exactly as the system quotes them, codes at both ends and in
// between.
const QuotedText kQuoted[] = {
    {ERR_MEM, "Out of memory!"},
    {ERR_USERABORT, "User abort!"},
    {ERR_WRITE, "Could not write all characters to file!\nCheck if there is enough free space!"},
    {ERR_READ, "Could not read all characters from file!\nCheck if it is read protected!"},
    {ERR_MISSINGPARAMTR, "Not enough arguments!"},
    {ERR_SYNTAXERROR, "General syntax error!"},
    {ERR_VALUEEXPECTED, "Value expected!"},
    {ERR_FINDARRAY, "Requested object not found!"},
    {ERR_WRONGUSAGE, "Wrong usage/parameters for this command!\nRead the documentation!"},
    {ERR_ARGS, "Wrong arguments specified!"},
    {ERR_INTERNAL, "Internal limit encountered! Contact the author..."},
    {ERR_ZERODIVISION, "Division by zero!"},
    {ERR_UNKNOWN, "Unknown error code!"},
    {ERR_TOOMANYARGS, "Too many arguments for this function!"},
    {ERR_UNKNOWNSEC, "Unknown section in applet!"},
    {ERR_PLAYERCOMP, "Compilation is not possible with TamberlynPlayer!"},
    {ERR_BACKFILL, "Wrong backfill configuration!"},
    {ERR_SEMAPHORE, "Error allocating semaphore object!"},
    {ERR_PAKFORMAT, "Unknown compression format!"},
    {ERR_INISYNTAX, "Syntax error in configuration file!"},
    {ERR_MALFORMPAT1, "Malformed pattern! (ends with \"%%\")"},
    {ERR_MONITORRANGE, "Specified monitor is out of range!"},
    {ERR_CONSOLEARG, "Invalid parameter for console argument!"},
    {ERR_STAT, "Error examining file system object!"},
};

TEST_F(ErrorTextTest, QuotedTextsAreExact) {
    for (const QuotedText& q : kQuoted) {
        SCOPED_TRACE(q.code);
        // The whole result must match. For ERR_MALFORMPAT1 that means both percent signs appear in
        // the text, not one.
        EXPECT_EQ(ErrorText(int32_t(q.code)), q.text);
    }
}

TEST_F(ErrorTextTest, SpecifiedMessageIds) {
    // Each pair is an error code and its row in the message table. The map begins at code 1000, so
    // code - 1000 is the index.
    const std::pair<uint32_t, uint32_t> ids[] = {
        {ERR_MEM, 13},           {ERR_USERABORT, 51},     {ERR_READ, 52},
        {ERR_MISSINGPARAMTR, 15}, {ERR_ARGS, 8},           {ERR_UNKNOWN, 91},
        {ERR_TOOMANYARGS, 228},  {ERR_APPLETVERSION, 244}, {ERR_INISYNTAX, 440},
        {ERR_OLDAPPLET, 763},    {ERR_CONSOLEARG, 770},   {ERR_NOTRANSPARENCY, 775},
    };
    for (auto [code, id] : ids) EXPECT_EQ(kErrorMessageMap[code - 1000], id) << code;
    // These two codes have no row, because their message is the error argument itself.
    EXPECT_EQ(kErrorMessageMap[ERR_OPENFONT - 1000], kNoMessage);
    EXPECT_EQ(kErrorMessageMap[ERR_ERRORCALLED - 1000], kNoMessage);

    EXPECT_STREQ(BuiltinMessage(0), "No error occurred!");
    EXPECT_STREQ(BuiltinMessage(MSG_UNKNOWNERROR), "Unknown error code!");
    EXPECT_STREQ(BuiltinMessage(MSG_CURRENTLINE), "current line");
    EXPECT_STREQ(BuiltinMessage(MSG_DONE), "done");
    EXPECT_STREQ(BuiltinMessage(MSG_FAILED), "failed");
    EXPECT_STREQ(BuiltinMessage(MSG_SKIPPED), "skipped");
    EXPECT_STREQ(BuiltinMessage(MSG_FILE), "File");
    EXPECT_STREQ(BuiltinMessage(MSG_INFUNCTION), "In function");
    EXPECT_STREQ(BuiltinMessage(MSG_ERROR), "Error");
    // BuiltinMessage returns the raw row, with "%s" still unfilled.
    EXPECT_STREQ(BuiltinMessage(MSG_LOADINGAPPLET), "Loading applet %s");
    // kMessageCount is one past the last row and must give null, not a read beyond the table.
    EXPECT_EQ(BuiltinMessage(kMessageCount), nullptr);
}

// Every named code has a text of its own; no two codes share a message row
// (the catalog translates by row), and no error row collides with a status
// message.
TEST_F(ErrorTextTest, EveryCodeHasItsOwnRow) {
    // Codes inside the built-in range that have no name. They share the row of ERR_UNKNOWN, so
    // they have to be left out of the uniqueness check.
    const std::set<uint32_t> unnamed = {1249, 1406, 1407, 1408};
    // Rows that belong to status texts. Row 0, "No error occurred!", is among them, so an error
    // code mapped to 0 by mistake fails here.
    const std::set<uint32_t> statusRows = {0, 92, 95, 97, 98, 99, 100, 101, 102, 106, 108, 109,
                                           116, 194, 195, 262, 278, 280, 286, 287, 288, 289,
                                           309, 372, 402, 410, 517, 518, 604};
    std::set<uint32_t> seen;
    // 1574 is the last built-in code; user codes start at 1575. The loop therefore reads map
    // entries 0 to 574.
    for (uint32_t code = 1000; code <= 1574; ++code) {
        const uint32_t id = kErrorMessageMap[code - 1000];
        if (id == kNoMessage) continue;
        // This has to come before the insert into seen: several codes legitimately map to the
        // unknown-error row and would be reported as sharing it.
        if (unnamed.count(code) || code == ERR_UNKNOWN) {
            EXPECT_EQ(id, uint32_t(MSG_UNKNOWNERROR)) << code;
            continue;
        }
        // An assertion that ends the test, because id is used as an index into kMessageTable on
        // the next line.
        ASSERT_LT(id, kMessageCount) << code;
        EXPECT_NE(kMessageTable[id], nullptr) << code;
        EXPECT_EQ(statusRows.count(id), 0u) << code;
        // insert reports false in second when the row was already taken by a lower code.
        EXPECT_TRUE(seen.insert(id).second) << "shared row " << id << " at code " << code;
    }
}

TEST_F(ErrorTextTest, NumericPlaceholders) {
    // The number is stored until the next SetErrorNumArg, and ErrorText reads it when it builds
    // the text, so it has to be set first.
    SetErrorNumArg(3);
    EXPECT_EQ(ErrorText(ERR_NUMEXPECTED), "Number expected in argument 3!");
    SetErrorNumArg(-7);
    EXPECT_EQ(ErrorText(ERR_FINDBRUSH), "Could not find brush -7!");
    SetErrorNumArg(404);
    EXPECT_EQ(ErrorText(ERR_HTTPERROR), "HTTP error 404 occurred!");
}

struct FilePartCase {
    uint32_t code;
    const char* arg;
    const char* expected;
};

TEST_F(ErrorTextTest, StringPlaceholdersAndFileParts) {
    // The code, not the argument, decides how much of a path is shown: "/a/b/c.png" becomes
    // "c.png" for ERR_LOADPICTURE2 but stays whole for ERR_FILEEXIST. Chunk names are the
    // exception. Their name lies between '*' and '?', so "dir/pic.png" is taken out first and then
    // cut to "pic.png", even for ERR_FILEEXIST.
    const FilePartCase cases[] = {
        // File-loading codes show only the last component...
        {ERR_LOADPICTURE2, "/a/b/c.png", "Image file \"c.png\" is in an unknown/unsupported format!"},
        {ERR_READFILE, "dir\\sub\\x.dat", "Cannot read file x.dat !"},
        {ERR_NOTRANSPARENCY, "pics/key.gif", "Image \"key.gif\" does not have a transparent pen!"},
        // ...with a device part and no slash, the part after the ':'...
        {ERR_READFILE, "PROGDIR:data.bin", "Cannot read file data.bin !"},
        // ...other codes the whole argument.
        {ERR_FILEEXIST, "/a/b/c.png", "File /a/b/c.png does not exist!"},
        {ERR_WRITEFILE, "out/x.txt", "Cannot write to file out/x.txt !"},
        {ERR_SOCKET, "Connection refused", "The following network error occurred:\nConnection refused"},
        // A chunk name shows the file part of its embedded name for every "%s".
        {ERR_FILEEXIST, ":::chunk12:34*dir/pic.png?/x/app.tba", "File pic.png does not exist!"},
        {ERR_LOADPICTURE2, ":::chunkS3:100*img.png?7f00ab", "Image file \"img.png\" is in an unknown/unsupported format!"},
        // One-character names are shown as they are.
        {ERR_READFILE, "/", "Cannot read file / !"},
    };
    for (const FilePartCase& c : cases) {
        SCOPED_TRACE(c.arg);
        SetErrorArg(c.arg);
        EXPECT_EQ(ErrorText(int32_t(c.code)), c.expected);
    }
}

TEST_F(ErrorTextTest, ChunkNameArgumentIsReplacedByItsFilePart) {
    SetErrorArg(":::chunk12:34*dir/pic.png?/x/app.tba");
    // Called for its side effect: building the text overwrites the stored argument. Whoever reads
    // the argument afterwards gets "pic.png" and no longer the offset, size or container path.
    ErrorText(ERR_FILEEXIST);
    EXPECT_STREQ(GetErrorArg(), "pic.png");
}

// The message of ERR_ERRORCALLED and ERR_OPENFONT is the argument itself and
// is never used as a format: printf directives show literally.
TEST_F(ErrorTextTest, ArgumentMessagesAreNotFormats) {
    SetErrorArg("bad %s%s%n%d %ld %% value");
    // A recognizable number: if "%d" or "%ld" in the argument were filled by mistake, 99 would
    // show up in the result.
    SetErrorNumArg(99);
    EXPECT_EQ(ErrorText(ERR_ERRORCALLED), "bad %s%s%n%d %ld %% value");
    EXPECT_EQ(ErrorText(ERR_OPENFONT), "bad %s%s%n%d %ld %% value");
    // An argument with directives inserted into a "%s" message stays data.
    SetErrorArg("%n%s%x");
    // The message is filled in one pass, so the inserted "%s" is not expanded again with the
    // argument.
    EXPECT_EQ(ErrorText(ERR_FILEEXIST), "File %n%s%x does not exist!");
}

// The number of the user code that AddErrorCode registers for text.
uint32_t AddCode(const char* text) {
    uint32_t code = 0;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(AddErrorCode(text, &code), ERR_NONE);
    return code;
}

TEST_F(ErrorTextTest, UserCodes) {
    // User codes are numbered in order of registration, directly after the last built-in code
    // 1574.
    EXPECT_EQ(AddCode("First problem with %s!"), 1575u);
    EXPECT_EQ(AddCode("Second problem"), 1576u);
    SetErrorArg("x");
    EXPECT_EQ(ErrorText(1575), "First problem with x!");
    EXPECT_EQ(ErrorText(1576), "Second problem");
    // 1577 is the next free number, so until something is registered under it, it counts as
    // unknown.
    EXPECT_EQ(ErrorText(1577), "Unknown error code!");
    // Negative codes must never become a table index. INT32_MIN is the extreme case, from which
    // 1000 can't be subtracted in 32 signed bits.
    EXPECT_EQ(ErrorText(-1), "Unknown error code!");
    EXPECT_EQ(ErrorText(INT32_MIN), "Unknown error code!");
    // A null text still uses up a number and succeeds, but the code then reads as unknown.
    EXPECT_EQ(AddCode(nullptr), 1577u);
    EXPECT_EQ(ErrorText(1577), "Unknown error code!");
    // Codes without a name and codes below 1000.
    EXPECT_EQ(ErrorText(1249), "Unknown error code!");
    EXPECT_EQ(ErrorText(1407), "Unknown error code!");
    EXPECT_EQ(ErrorText(500), "Unknown error code!");
    EXPECT_EQ(ErrorText(0), "No error occurred!");
    // Closing the runtime forgets them.
    CloseRuntimeState();
    // The remaining checks need a running runtime, so the test stops if it can't be opened again.
    // Numbering then starts over at 1575.
    ASSERT_EQ(InitRuntimeState(), ERR_NONE);
    EXPECT_EQ(ErrorText(1575), "Unknown error code!");
    EXPECT_EQ(AddCode("again"), 1575u);
}

TEST_F(ErrorTextTest, ArgumentsAndBuffersAreBounded) {
    const std::string longArg(5000, 'a');
    SetErrorArg(longArg.c_str());
    // 5000 characters are cut to 1023, which makes 1024 bytes with the terminator.
    EXPECT_EQ(std::strlen(GetErrorArg()), 1023u);
    SetErrorArg(nullptr);
    EXPECT_STREQ(GetErrorArg(), "");

    SetErrorArg(longArg.c_str());
    const std::string full = ErrorText(ERR_FILEEXIST);
    // The 1023 argument characters plus 21 of the message give 1044, so the limit on the argument
    // does not limit the finished text.
    EXPECT_EQ(full.size(), 1023u + std::strlen("File  does not exist!"));
    char small[16];
    // Filled with a marker so that a write past the size passed to GetErrorText can be seen.
    std::memset(small, 'Z', sizeof(small));
    // A size of 12 leaves room for 11 characters and the terminator: "File " takes 5 and six 'a'
    // follow. The terminator lands in small[11], and small[12] must keep its 'Z'.
    GetErrorText(ERR_FILEEXIST, small, 12);
    EXPECT_STREQ(small, "File aaaaaa");
    EXPECT_EQ(small[12], 'Z');
    char out[1024];
    GetErrorText(ERR_FILEEXIST, out, sizeof(out));
    // The same 1044 characters, now cut to the 1024-byte buffer with its terminator.
    EXPECT_EQ(std::strlen(out), 1023u);
}

// Translates by row number, not by error code: 13 is the row of ERR_MEM and 52 that of ERR_READ.
// Every other row returns the built-in text, which is how ERR_ARGS keeps its English message.
const char* TestCatalog(uint32_t id, const char* builtin) {
    if (id == 13) return "Kein Speicher!";
    if (id == MSG_DONE) return "fertig";
    if (id == 52) return "Lesefehler in %s %n %ld";
    return builtin;
}

TEST_F(ErrorTextTest, CatalogTranslationsAreData) {
    SetCatalogLookup(TestCatalog);
    EXPECT_EQ(ErrorText(ERR_MEM), "Kein Speicher!");
    EXPECT_STREQ(GetLocaleMessage(MSG_DONE), "fertig");
    // A translation with other placeholders than the built-in text is still
    // filled from data only.
    SetErrorArg("f.txt");
    SetErrorNumArg(5);
    // "%s" takes the string argument and "%ld" the number, although the built-in text of ERR_READ
    // has neither. "%n" is not a known placeholder and is copied through.
    EXPECT_EQ(ErrorText(ERR_READ), "Lesefehler in f.txt %n 5");
    EXPECT_EQ(ErrorText(ERR_ARGS), "Wrong arguments specified!");
}

TEST_F(ErrorTextTest, FormatMessageText) {
    EXPECT_EQ(FormatMessageText("Cannot open font %s with size %ld!", "topaz", 8),
              "Cannot open font topaz with size 8!");
    // "%%" becomes a single '%', while the unknown "%q" and the lone '%' at the end are copied
    // unchanged.
    EXPECT_EQ(FormatMessageText("100%% %q %", "x", 1), "100% %q %");
    // A null string argument fills "%s" with nothing.
    EXPECT_EQ(FormatMessageText("%s", nullptr, 0), "");
}

}  // namespace
}  // namespace tb::kernel::test
