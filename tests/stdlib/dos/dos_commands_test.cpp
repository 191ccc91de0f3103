// The dos commands called through the machine: files written and read back
// with every reader in both I/O modes, line iterators, table and function
// files with script functions, virtual files, programs, attributes and the
// script callbacks of CopyFile and ApplyPatch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/dos/dos_bindings.h"
#include "stdlib/dos/file_objects.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "chunk_asm/chunk_asm.h"
#include "vm/state.h"

namespace tb::libs {
namespace {

using Arg = std::function<void(vm::ScriptState*)>;
// An Arg pushes one value when Call runs it, not when it is built. Each helper captures its value
// by copy, so the closure stays valid after the expression that made it.
Arg N(double d) { return [d](vm::ScriptState* L) { vm::PushNumber(L, d); }; }
// The length is passed along, so strings with zero bytes arrive whole.
Arg S(const std::string& s) { return [s](vm::ScriptState* L) { vm::PushBytes(L, s.data(), s.size()); }; }
Arg Nil() { return [](vm::ScriptState* L) { vm::PushNil(L); }; }
// Takes a registry reference made by vm::Ref and pushes the value it stands for, which is how the
// compiled script functions reach a command.
Arg Copy(int idx) { return [idx](vm::ScriptState* L) { vm::RawGetIndex(L, vm::REGISTRY_INDEX, idx); }; }

// A script function cb(msg) that hands msg to the native "record" and
// returns its answer.
const char* kCallbackSource = R"(
.function main maxstack=4
.function cb params=1 maxstack=4
    GETGLOBAL 1 "record"
    MOVE 2 0
    CALL 1 2 2
    RETURN 1 2 0
.end
.function add params=2 maxstack=4
    ADD 2 0 1
    RETURN 2 2 0
.end
.function boom params=1 maxstack=4
    GETGLOBAL 1 "nosuchfunction"
    CALL 1 1 1
    RETURN 0 1 0
.end
    CLOSURE 0 cb
    CLOSURE 1 add
    CLOSURE 2 boom
    RETURN 0 4 0
.end
)";

// Runs dos commands through a real script state. SetUp opens the runtime, the state and the
// library, then compiles three script functions and keeps them in the registry. Call invokes a
// command by name and leaves its results on the stack, where Num and Str read them until the next
// Call clears it. Script callbacks come back through Record, which logs the message table and
// replies with whatever answer returns.
class DosCommandsTest : public ::testing::Test {
protected:
    vm::ScriptState* L = nullptr;
    test::TempDir dir;
    // Record is a plain function that receives nothing but the script state, so it finds the
    // running fixture through this pointer.
    static DosCommandsTest* current;
    std::vector<std::string> recorded;  // "action source destination ..." per callback
    // Number that Record gives back to the command; a test may replace it.
    std::function<double()> answer = [] { return 0.0; };
    // Registry references, needed because values on the stack are lost at the next Call.
    int callbackRef = -1, addRef = -1, boomRef = -1;

    // Turns the message table at index 1 into one line. The keys are tried in a fixed order and
    // absent ones are left out, so a test can compare the whole string: a patch message gives just
    // "progress=100".
    static uint32_t Record(vm::ScriptState* L) {
        std::string line;
        for (const char* key : {"action", "source", "destination", "copied", "filesize", "file", "userdata", "progress"}) {
            vm::PushString(L, key);
            // The lookup puts the value in the key's place, so the single pop below balances the
            // stack in both cases.
            vm::RawGetKey(L, 1);
            if (vm::GetValueType(L, -1) != vm::TYPE_NIL) {
                line += std::string(line.empty() ? "" : " ") + key + "=" + vm::GetStringAt(L, -1);
            }
            vm::SetStackTop(L, -2);
        }
        current->recorded.push_back(line);
        vm::PushNumber(L, current->answer());
        return 1;
    }

    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        // Read after the runtime is initialised and put back after it is closed, so the setting
        // lasts for this test alone.
        quietBefore = kernel::Runtime().quiet;
        kernel::Runtime().quiet = 1;
        current = this;
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        // The library is opened with the globals table on top of the stack; Call later finds the
        // commands there as globals.
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(OpenDosLibrary(L), 0u);
        vm::SetStackTop(L, 0);
        // cb looks up this global name when it runs, so it has to match the GETGLOBAL in the
        // source above.
        vm::PushString(L, "record");
        vm::PushCClosure(L, Record, 0);
        vm::SetTable(L, vm::GLOBALS_INDEX);
        std::vector<uint8_t> chunk;
        std::string error;
        ASSERT_TRUE(vm::AssembleChunk(L, kCallbackSource, false, &chunk, &error)) << error;
        ASSERT_EQ(vm::LoadChunkFromMemory(L, chunk.data(), chunk.size(), "=test"), 0u);
        // Running the main function creates the closures and returns them as three results: cb,
        // add, boom. boom calls a global that does not exist, which raises an error on purpose.
        ASSERT_EQ(vm::ProtectedCall(L, 0, 3, 0), 0u);
        // Ref takes the top value off the stack, so the functions are collected in reverse: boom
        // was returned last and comes first.
        boomRef = vm::Ref(L, vm::REGISTRY_INDEX);
        addRef = vm::Ref(L, vm::REGISTRY_INDEX);
        callbackRef = vm::Ref(L, vm::REGISTRY_INDEX);
        // Tests may switch the I/O mode; each one starts from the buffered mode whatever ran
        // before.
        stdlib::dos::Dos().ioMode = stdlib::dos::IO_BUFFERED;
    }
    void TearDown() override {
        // The library needs a live script state to close, so it goes before CloseState. Some tests
        // have already closed it themselves, so a second close must be harmless.
        CloseDosLibrary(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        kernel::Runtime().quiet = quietBefore;
    }
    uint32_t quietBefore = 0;

    // Calls the command; its results stay on a cleared stack (1 .. n).
    uint32_t Call(const char* name, std::initializer_list<Arg> args) {
        vm::SetStackTop(L, 0);
        // The commands are registered under lower-case names, while the tests write them in mixed
        // case. The cast matters because tolower is undefined for negative char values.
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        vm::PushString(L, lower.c_str());
        vm::GetTable(L, vm::GLOBALS_INDEX);
        // The argument count passed on is args.size(), so an Arg that pushed two values, or none,
        // would shift the call.
        for (const Arg& a : args) a(L);
        uint32_t returned = 0;
        // The callback is a plain function pointer and its lambda cannot capture, so what it needs
        // travels through this struct.
        struct Data {
            DosCommandsTest* t;
            int n;
            uint32_t* returned;
        } data{this, int(args.size()), &returned};
        // A command can fail in two ways: by raising an error, which RunProtected catches and
        // returns, or by vm::Call returning a code. The -1 keeps however many results the command
        // leaves.
        const uint32_t raised = vm::RunProtected(
            L, [](vm::ScriptState* L, void* p) {
                auto* d = static_cast<Data*>(p);
                *d->returned = vm::Call(L, d->n, -1);
            },
            &data, vm::SaveStack(L, L->stack), 0);
        return raised ? raised : returned;
    }
    // Reports a failure with the command's name and error text but lets the test go on, so later
    // checks still show their own results.
    uint32_t Ok(const char* name, std::initializer_list<Arg> args) {
        const uint32_t err = Call(name, args);
        EXPECT_EQ(err, 0u) << name << ": " << kernel::ErrorText(int32_t(err));
        return err;
    }
    double Num(int idx = 1) { return vm::GetNumberAt(L, idx); }
    // Built with the explicit length, so a zero byte does not cut the text short.
    std::string Str(int idx = 1) { return std::string(vm::GetStringAt(L, idx), vm::StringLength(L, idx)); }
    std::string F(const std::string& name) { return dir.file(name); }
};
DosCommandsTest* DosCommandsTest::current = nullptr;

TEST_F(DosCommandsTest, WriteAndReadBackWithEveryReaderInBothModes) {
    // Each mode writes its own file and reads it back, so both must produce and accept the same
    // bytes.
    for (int mode : {0, 1}) {
        Ok("SetIOMode", {N(mode)});
        const std::string f = F("values" + std::to_string(mode));
        Ok("OpenFile", {N(1), S(f), N(stdlib::dos::MODE_WRITE)});
        // Only the low byte is stored: 0x141 becomes 0x41.
        Ok("WriteChr", {N(1), N(0x141)});
        Ok("WriteShort", {N(1), N(65534)});
        // The third argument reverses the byte order. 258 is 0x0102 and is stored as 02 01, while
        // 65534 above is stored high byte first as ff fe.
        Ok("WriteShort", {N(1), N(258), N(1)});
        Ok("WriteInt", {N(1), N(-2)});
        Ok("WriteInt", {N(1), N(-2), N(1)});
        Ok("WriteFloat", {N(1), N(0.1), N(4)});
        // Without a size the value takes 8 bytes; 1.25e300 would not fit a 4-byte float.
        Ok("WriteFloat", {N(1), N(-1.25e300)});
        Ok("WriteFloat", {N(1), N(3.5), N(8), N(1)});
        Ok("WriteString", {N(1), S(std::string("a\0b", 3))});
        // The length argument cuts the string, so "xy" is written.
        Ok("WriteString", {N(1), S("xyz"), N(2)});
        Ok("WriteLine", {N(1), S("line one")});
        // Ends without a line feed, so the last ReadLine must stop at the end of the file instead.
        Ok("WriteString", {N(1), S("ab\r\ncd")});
        Ok("CloseFile", {N(1)});
        const std::string bytes = test::ReadFile(f);
        // The integers take 1 + 2 + 2 + 4 + 4 = 13 bytes, which fixes both byte orders
        // independently of the readers.
        EXPECT_EQ(bytes.substr(0, 13), std::string("\x41\xff\xfe\x02\x01\xff\xff\xff\xfe\xfe\xff\xff\xff", 13));

        Ok("OpenFile", {N(1), S(f)});
        Ok("FileLength", {N(1)});
        EXPECT_EQ(Num(), double(bytes.size()));
        Ok("ReadChr", {N(1)});
        EXPECT_EQ(Num(), 0x41);
        Ok("ReadShort", {N(1)});
        // Shorts come back unsigned, 65534 and not -2, whereas ReadInt below keeps the sign.
        EXPECT_EQ(Num(), 65534);
        Ok("ReadShort", {N(1), N(1)});
        EXPECT_EQ(Num(), 258);
        Ok("ReadInt", {N(1)});
        EXPECT_EQ(Num(), -2);
        Ok("ReadInt", {N(1), N(1)});
        EXPECT_EQ(Num(), -2);
        Ok("ReadFloat", {N(1), N(4)});
        // 0.1 was rounded to 4 bytes when written, so it equals the float value and not the double
        // 0.1.
        EXPECT_EQ(Num(), double(0.1f));
        Ok("ReadFloat", {N(1)});
        EXPECT_EQ(Num(), -1.25e300);
        Ok("ReadFloat", {N(1), N(8), N(1)});
        EXPECT_EQ(Num(), 3.5);
        Ok("ReadString", {N(1), N(3)});
        EXPECT_EQ(Str(), std::string("a\0b", 3));
        Ok("ReadString", {N(1), N(2)});
        EXPECT_EQ(Str(), "xy");
        Ok("FilePos", {N(1)});
        // Kept for the Seek further down, which returns to the start of this line.
        const double linePos = Num();
        Ok("ReadLine", {N(1)});
        EXPECT_EQ(Str(), "line one");
        Ok("ReadLine", {N(1)});
        // The carriage return is dropped together with the line feed.
        EXPECT_EQ(Str(), "ab");
        Ok("Eof", {N(1)});
        EXPECT_EQ(Num(), 0);
        Ok("ReadLine", {N(1)});
        EXPECT_EQ(Str(), "cd");
        Ok("Eof", {N(1)});
        EXPECT_EQ(Num(), 1);
        // At the end of the file ReadLine gives an empty string without an error, while ReadChr
        // fails. A script therefore needs Eof to tell the end from an empty line.
        Ok("ReadLine", {N(1)});
        EXPECT_EQ(Str(), "");
        EXPECT_EQ(Call("ReadChr", {N(1)}), ERR_READ);
        Ok("Seek", {N(1), N(linePos)});
        Ok("ReadLine", {N(1)});
        EXPECT_EQ(Str(), "line one");
        // Position -1 means the end of the file.
        Ok("Seek", {N(1), N(-1)});
        Ok("FilePos", {N(1)});
        EXPECT_EQ(Num(), double(bytes.size()));
        // With 2 as third argument the position counts from the end, so -2 lands on "cd".
        Ok("Seek", {N(1), N(-2), N(2)});
        Ok("ReadString", {N(1), N(2)});
        EXPECT_EQ(Str(), "cd");
        // A length beyond what the file holds is an error; no shortened string is returned.
        EXPECT_EQ(Call("ReadString", {N(1), N(1000000000)}), ERR_READ);
        Ok("CloseFile", {N(1)});
    }
}

TEST_F(DosCommandsTest, FileErrors) {
    test::WriteFile(F("r"), "abc");
    EXPECT_EQ(Call("ReadChr", {N(5)}), ERR_FINDFILE);
    EXPECT_EQ(Call("WriteString", {N(5), S("abc"), N(5)}), ERR_STRTOOSHORT);  // before the lookup
    // The default mode is reading, so writing is refused here; the write mode below refuses
    // reading in turn.
    Ok("OpenFile", {N(1), S(F("r"))});
    EXPECT_EQ(Call("WriteChr", {N(1), N(1)}), ERR_READONLY);
    Ok("OpenFile", {N(2), S(F("w")), N(stdlib::dos::MODE_WRITE)});
    EXPECT_EQ(Call("ReadChr", {N(2)}), ERR_WRITEONLY);
    EXPECT_EQ(Call("ReadFloat", {N(1), N(5)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("SetIOMode", {N(2)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("OpenFile", {N(3), S(F("r")), N(1234)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("OpenFile", {N(3), S(F("missing"))}), ERR_READFILE);
    EXPECT_EQ(Call("ReadChr", {N(3)}), ERR_FINDFILE);  // no object left behind
    // A file to be written is created, but the directories above it are not.
    EXPECT_EQ(Call("OpenFile", {N(3), S(F("no/dir/w")), N(stdlib::dos::MODE_WRITE)}), ERR_WRITEFILE);
    // An explicit id in use: the old file is closed and the id names the new one.
    Ok("OpenFile", {N(1), S(F("w2")), N(stdlib::dos::MODE_WRITE)});
    // Id 1 was read-only before, so a successful write proves that it now names w2.
    Ok("WriteChr", {N(1), N(65)});
    // With nil for the id, the command picks the object itself and returns a handle. It is fetched
    // before the next Call clears the stack, and then stands in for the id.
    Ok("OpenFile", {Nil(), S(F("r"))});
    void* handle = vm::GetUserdataAt(L, 1);
    Ok("ReadChr", {[handle](vm::ScriptState* L) { vm::PushPointer(L, handle); }});
    EXPECT_EQ(Num(), 'a');
    Ok("CloseFile", {[handle](vm::ScriptState* L) { vm::PushPointer(L, handle); }});
    // A closed handle gives a different error from an unknown number, which yields ERR_FINDFILE.
    EXPECT_EQ(Call("CloseFile", {[handle](vm::ScriptState* L) { vm::PushPointer(L, handle); }}), ERR_FINDARRAY);
}

TEST_F(DosCommandsTest, CompressAndDecompress) {
    const std::string src = F("plain.txt"), packed = F("p.tbpk"), back = F("back.txt");
    std::string content(50000, 'x');
    // Every seventh byte becomes a letter. As 7 and 26 share no factor all letters occur, so the
    // data compresses well without being a single run.
    for (size_t i = 0; i < content.size(); i += 7) content[i] = char('a' + i % 26);
    test::WriteFile(src, content);

    Ok("CompressFile", {S(src), S(packed)});
    // The result is the size of the file just written: packed here, unpacked after DecompressFile.
    EXPECT_EQ(Num(), double(test::ReadFile(packed).size()));
    EXPECT_EQ(test::ReadFile(packed).substr(0, 8), std::string("TBPK\0\0\0\0", 8));
    Ok("DecompressFile", {S(packed), S(back)});
    EXPECT_EQ(Num(), double(content.size()));
    EXPECT_EQ(test::ReadFile(back), content);

    const std::string missing = F("missing.tbpk");
    EXPECT_EQ(Call("DecompressFile", {S(missing), S(back)}), ERR_READFILE);
    EXPECT_STREQ(kernel::GetErrorArg(), missing.c_str());
    // A plain text file lacks the packed header and is refused for its format, not as a read
    // error.
    EXPECT_EQ(Call("DecompressFile", {S(src), S(back)}), ERR_PAKFORMAT);
    // Two arguments are required and no third is accepted.
    EXPECT_EQ(Call("CompressFile", {S(src)}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Call("CompressFile", {S(src), S(packed), S(back)}), ERR_TOOMANYARGS);
}

TEST_F(DosCommandsTest, FileLinesPieces) {
    // A line longer than 1024 bytes comes in pieces: 2500 gives 1024, 1024 and 452. A line end
    // straight after a full piece belongs to that piece, in both its forms, and a line feed at the
    // end of the file does not start another line.
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"x\r\ny\n", {"x", "y"}},
        {std::string(2500, 'p'), {std::string(1024, 'p'), std::string(1024, 'p'), std::string(452, 'p')}},
        {std::string(1024, 'q') + "\nz", {std::string(1024, 'q'), "z"}},  // no empty extra piece
        {std::string(2048, 'r') + "\n", {std::string(1024, 'r'), std::string(1024, 'r')}},
        {std::string(1024, 's') + "\r\nt", {std::string(1024, 's'), "t"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        test::WriteFile(F("lines"), c.text);
        Ok("FileLines", {S(F("lines"))});
        // The iterator function moves to the registry because the loop clears the stack before
        // each step.
        const int ref = vm::Ref(L, vm::REGISTRY_INDEX);
        std::vector<std::string> got;
        // The longest case has three pieces, so ten steps leave room for nil to end the loop; an
        // iterator that did not stop would show up as extra pieces.
        for (int i = 0; i < 10; ++i) {
            vm::SetStackTop(L, 0);
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, ref);
            ASSERT_EQ(vm::ProtectedCall(L, 0, 1, 0), 0u);
            if (vm::GetValueType(L, 1) == vm::TYPE_NIL) break;
            got.push_back(Str());
        }
        EXPECT_EQ(got, c.pieces);
        vm::Unref(L, vm::REGISTRY_INDEX, ref);
    }
    // The file was closed at its end: it can be replaced.
    Ok("StringToFile", {S("new"), S(F("lines"))});
    Ok("FileToString", {S(F("lines"))});
    EXPECT_EQ(Str(1), "new");
    // The length comes as a second result beside the text.
    EXPECT_EQ(Num(2), 3);
    EXPECT_EQ(Call("FileLines", {S(F("missing"))}), ERR_READFILE);
}

TEST_F(DosCommandsTest, ChecksumsOfFiles) {
    test::WriteFile(F("c"), "123456789");
    Ok("CRC32", {S(F("c"))});
    // This is 0xCBF43926 as a positive number; its top bit is set, so a signed conversion would
    // make it negative.
    EXPECT_EQ(Num(), 3421780262.0);
    Ok("MD5", {S(F("c"))});
    EXPECT_EQ(Str(), "25f9e794323b453885f5181f1b624d0b");
    test::WriteFile(F("empty"), "");
    Ok("CRC32", {S(F("empty"))});
    EXPECT_EQ(Num(), 0);
    // An empty name is a usage error, found before any file is tried.
    EXPECT_EQ(Call("MD5", {S("")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("CRC32", {S(F("missing"))}), ERR_READFILE);
}

TEST_F(DosCommandsTest, TablesAndFunctionsRoundTrip) {
    // The flag is given to the writers alone, so the readers must recognise the form from the file
    // itself.
    for (int base64 : {0, 1}) {
        Ok("OpenFile", {N(1), S(F("t")), N(stdlib::dos::MODE_WRITE)});
        // {1 = "one", name = {x = 2.5, [0] = add}, f = add, flag = true, ud = lightuserdata, big = 10000 bytes}
        auto table = [this](vm::ScriptState* L) {
            // Builds the table on the stack with raw sets: RawSetKey takes key and value from the
            // top, which is why the table then sits at -3. One value, the finished table, must
            // remain as the argument.
            vm::NewTable(L);
            vm::PushString(L, "one"), vm::RawSetIndex(L, -2, 1);
            vm::PushString(L, "name"), vm::NewTable(L);
            vm::PushString(L, "x"), vm::PushNumber(L, 2.5), vm::RawSetKey(L, -3);
            // Index 0 and the nesting are deliberate: they show that functions survive inside
            // inner tables and under keys below 1.
            vm::RawGetIndex(L, vm::REGISTRY_INDEX, addRef), vm::RawSetIndex(L, -2, 0);
            vm::RawSetKey(L, -3);
            vm::PushString(L, "f"), vm::RawGetIndex(L, vm::REGISTRY_INDEX, addRef), vm::RawSetKey(L, -3);
            vm::PushString(L, "flag"), vm::PushBoolean(L, 1), vm::RawSetKey(L, -3);
            vm::PushString(L, "ud"), vm::PushPointer(L, this), vm::RawSetKey(L, -3);
            const std::string big(10000, 'b');
            vm::PushString(L, "big"), vm::PushBytes(L, big.data(), big.size()), vm::RawSetKey(L, -3);
        };
        Ok("WriteTable", {N(1), table, N(base64)});
        Ok("WriteFunction", {N(1), Copy(addRef), N(base64)});
        Ok("CloseFile", {N(1)});
        Ok("OpenFile", {N(1), S(F("t"))});
        // ReadFunction follows with no Seek between, so ReadTable must stop exactly at the end of
        // its own data.
        Ok("ReadTable", {N(1)});
        // Moved to the registry because the next Ok clears the stack.
        const int t = vm::Ref(L, vm::REGISTRY_INDEX);
        Ok("ReadFunction", {N(1)});
        const int fn = vm::Ref(L, vm::REGISTRY_INDEX);
        Ok("CloseFile", {N(1)});
        vm::SetStackTop(L, 0);
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, t);
        vm::RawGetIndex(L, 1, 1);
        EXPECT_EQ(Str(2), "one");
        vm::PushString(L, "flag"), vm::RawGetKey(L, 1);
        // Booleans are not stored: the key is missing after reading, and writing it was no error.
        EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL);
        vm::PushString(L, "ud"), vm::RawGetKey(L, 1);
        // A pointer would mean nothing in a later run, so it reads back as 0.
        EXPECT_EQ(vm::GetNumberAt(L, -1), 0);
        vm::PushString(L, "big"), vm::RawGetKey(L, 1);
        EXPECT_EQ(vm::StringLength(L, -1), 10000u);
        vm::PushString(L, "name"), vm::RawGetKey(L, 1);
        // A fixed index, since the pushes below shift positions counted from the top.
        const int nested = vm::GetStackTop(L);
        vm::PushString(L, "x"), vm::RawGetKey(L, nested);
        EXPECT_EQ(vm::GetNumberAt(L, -1), 2.5);
        // Functions come back and behave like the stored one.
        for (int which : {0, 1}) {
            // The first round takes the function stored inside the table, the second the one
            // written by WriteFunction.
            if (which == 0) vm::RawGetIndex(L, nested, 0);
            else vm::RawGetIndex(L, vm::REGISTRY_INDEX, fn);
            ASSERT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION);
            vm::PushNumber(L, 40), vm::PushNumber(L, 2);
            ASSERT_EQ(vm::ProtectedCall(L, 2, 1, 0), 0u);
            EXPECT_EQ(vm::GetNumberAt(L, -1), 42) << base64 << which;
        }
        vm::Unref(L, vm::REGISTRY_INDEX, t);
        vm::Unref(L, vm::REGISTRY_INDEX, fn);
    }
    // The file left over is from the Base64 pass. If the mark were missing, rfind would return
    // npos and substr would throw, so this also fails when no mark is found.
    const std::string text = test::ReadFile(F("t"));
    EXPECT_EQ(text.substr(text.rfind("TBF1"), 4), "TBF1");
}

TEST_F(DosCommandsTest, TableRefusals) {
    Ok("OpenFile", {N(1), S(F("t")), N(stdlib::dos::MODE_WRITE)});
    auto cyclic = [](vm::ScriptState* L) {
        vm::NewTable(L);
        // The table is its own value under "self"; writing it by plain recursion would not end.
        vm::PushString(L, "self"), vm::PushCopy(L, -2), vm::RawSetKey(L, -3);
    };
    EXPECT_EQ(Call("WriteTable", {N(1), cyclic}), ERR_WRONGUSAGE);
    auto tableKey = [](vm::ScriptState* L) {
        vm::NewTable(L);
        // Here a table is the key, which the file format cannot hold.
        vm::NewTable(L), vm::PushNumber(L, 1), vm::RawSetKey(L, -3);
    };
    EXPECT_EQ(Call("WriteTable", {N(1), tableKey}), ERR_WRONGUSAGE);
    auto longKey = [](vm::ScriptState* L) {
        vm::NewTable(L);
        // Tests the length limit on string keys; 257 bytes are over it.
        const std::string k(257, 'k');
        vm::PushBytes(L, k.data(), k.size()), vm::PushNumber(L, 1), vm::RawSetKey(L, -3);
    };
    EXPECT_EQ(Call("WriteTable", {N(1), longKey}), ERR_WRONGUSAGE);
    // The same table twice, not inside itself, is no cycle.
    auto shared = [](vm::ScriptState* L) {
        // Both keys refer to the same inner table. With its copy and the key on top, the outer
        // table is at -4; the last line drops the inner table so that one argument remains.
        vm::NewTable(L);
        vm::NewTable(L);
        vm::PushString(L, "a"), vm::PushCopy(L, -2), vm::RawSetKey(L, -4);
        vm::PushString(L, "b"), vm::PushCopy(L, -2), vm::RawSetKey(L, -4);
        vm::SetStackTop(L, -2);
    };
    Ok("WriteTable", {N(1), shared});
    // openfile is a native function with no script code to store. The file is still usable after
    // all these refusals, as the successful write before shows.
    EXPECT_EQ(Call("WriteFunction", {N(1), [](vm::ScriptState* L) {
                       vm::PushString(L, "openfile");
                       vm::GetTable(L, vm::GLOBALS_INDEX);
                   }}),
              uint32_t(ERR_NOTBFUNC));
    Ok("CloseFile", {N(1)});
    test::WriteFile(F("bad"), "TBT9");
    Ok("OpenFile", {N(1), S(F("bad"))});
    EXPECT_EQ(Call("ReadTable", {N(1)}), ERR_READTABLE);
    // Back to the start, so ReadFunction judges the same bytes and refuses them with its own
    // error.
    Ok("Seek", {N(1), N(0)});
    EXPECT_EQ(Call("ReadFunction", {N(1)}), ERR_READFUNC);
    // A damaged chunk is refused by the loader.
    test::WriteFile(F("badfn"), std::string("TBF0\0\0\0\x05\x1bTBBx", 13));
    Ok("OpenFile", {N(1), S(F("badfn"))});
    // The failure comes from the loader, so the test asks for some error and not a particular one.
    EXPECT_NE(Call("ReadFunction", {N(1)}), 0u);
}

TEST_F(DosCommandsTest, VirtualFiles) {
    Ok("DefineVirtualFileFromString", {S(std::string("hello\0world", 11)), S("greeting.txt")});
    // The returned name is what opens the data from here on; greeting.txt is just its visible
    // part, as FilePart shows below.
    const std::string name = Str();
    Ok("FileToString", {S(name)});
    EXPECT_EQ(Str(1), std::string("hello\0world", 11));
    Ok("GetFileAttributes", {S(name)});
    vm::PushString(L, "virtual"), vm::RawGetKey(L, 1);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 1);
    vm::PushString(L, "path"), vm::RawGetKey(L, 1);
    EXPECT_EQ(std::string(vm::GetStringAt(L, -1)), name);
    Ok("FilePart", {S(name)});
    EXPECT_EQ(Str(), "greeting.txt");
    Ok("UndefineVirtualStringFile", {S(name)});
    EXPECT_EQ(Call("FileToString", {S(name)}), ERR_READFILE);
    Ok("UndefineVirtualStringFile", {S(name)});  // a second time: nothing to release
    // A forged memory name never reads memory.
    char forged[128];
    // The address is that of this very buffer, which is readable, so a refusal cannot be explained
    // by a failing memory access: the name itself must be rejected.
    snprintf(forged, sizeof forged, ":::chunkS0:4*x.txt?%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(forged)));
    EXPECT_EQ(Call("FileToString", {S(forged)}), ERR_READFILE);
    EXPECT_EQ(Call("DefineVirtualFileFromString", {S(""), S("x")}), ERR_WRONGUSAGE);
    // A name that is not virtual at all is an error, unlike a virtual one that has already been
    // released.
    EXPECT_EQ(Call("UndefineVirtualStringFile", {S(F("plain"))}), ERR_WRONGUSAGE);
    // Stretches of stretches add their offsets.
    test::WriteFile(F("data"), "0123456789");
    // outer is "234567", bytes 2 to 7. inner starts one byte into it and takes three, bytes 3 to 5
    // of the file, hence "345".
    Ok("DefineVirtualFile", {S(F("data")), N(2), N(6), S("outer.bin")});
    const std::string outer = Str();
    Ok("DefineVirtualFile", {S(outer), N(1), N(3), S("inner.bin")});
    // Str() is evaluated while the arguments are built, before Call clears the stack it reads
    // from.
    Ok("FileToString", {S(Str())});
    EXPECT_EQ(Str(1), "345");
    // 4 + 3 is 7, one more than the 6 bytes of outer.
    EXPECT_EQ(Call("DefineVirtualFile", {S(outer), N(4), N(3), S("x")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("DefineVirtualFile", {S(F("data")), N(0), N(0), S("x")}), ERR_WRONGUSAGE);
}

TEST_F(DosCommandsTest, RunPassesArgumentsWithoutAShell) {
    // The space in the name makes the quotes in the command line necessary.
    const std::string prog = F("my prog");
    // Writes each argument in brackets on its own line, so the file shows exactly where the line
    // was split.
    test::WriteFile(prog, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + F("argv") + "\"\n");
    chmod(prog.c_str(), 0755);
    // Splitting happens at spaces alone: the semicolon, $(id) and the backquotes arrive as plain
    // text. The check that follows needs Execute to wait until the program has ended.
    Ok("Execute", {S("\"" + prog + "\" one;touch " + F("pwned") + " $(id) `id`"), N(0)});
    EXPECT_EQ(test::ReadFile(F("argv")), "[one;touch]\n[" + F("pwned") + "]\n[$(id)]\n[`id`]\n");
    // A shell would have run touch and created this file.
    EXPECT_NE(access(F("pwned").c_str(), F_OK), 0);
    // The opening quote has no partner, so the line is refused instead of being guessed at.
    EXPECT_EQ(Call("Execute", {S("\"" + prog + " a b")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("Run", {S("")}), ERR_WRONGUSAGE);
}

// A program linked into the applet runs from a private copy, extracted
// once per run; its arguments arrive as separate items.
TEST_F(DosCommandsTest, LinkedProgramIsExtractedOnce) {
    // Prints its own path and two arguments, and appends, so two runs leave two lines to compare.
    const std::string script = "#!/bin/sh\necho \"$0|$1|$2\" >> \"" + F("runs") + "\"\n";
    test::WriteFile(F("applet"), "HEADER" + script + "TRAILER");
    // The program starts at offset 6, right after "HEADER", and its size leaves out "TRAILER"; a
    // wrong bound would spoil the extracted script.
    kernel::SetAppletLinkedFiles({{"tool.exe", F("applet"), 6, script.size()}}, 0, F("applet").c_str());
    Ok("Execute", {S("tool.exe a;b c"), N(0)});
    Ok("Execute", {S("tool.exe x"), N(0)});
    // The list is not part of the fixture, so it is cleared here to keep tool.exe from being found
    // by later tests.
    kernel::ClearAppletLinkedFiles();
    const std::string runs = test::ReadFile(F("runs"));
    // The text before the first bar is $0, the path of the extracted copy.
    const std::string first = runs.substr(0, runs.find('|'));
    EXPECT_EQ(runs, first + "|a;b|c\n" + first + "|x|\n");  // the same extracted file twice
    EXPECT_EQ(first.substr(first.size() - 4), ".exe");
    struct stat st {};
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    // Executable, and open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Closing the library deletes the copy; TearDown then closes it again.
    CloseDosLibrary(L);
    EXPECT_NE(access(first.c_str(), F_OK), 0);
}

TEST_F(DosCommandsTest, TempFilesAreDeletedAtClose) {
    Ok("GetTempFileName", {});
    const std::string a = Str();
    Ok("GetTempFileName", {});
    const std::string b = Str();
    EXPECT_NE(a, b);
    // The name stands for a file that already exists, so it is taken from the moment it is
    // returned.
    EXPECT_EQ(access(a.c_str(), F_OK), 0);
    EXPECT_EQ(access(b.c_str(), F_OK), 0);
    CloseDosLibrary(L);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

TEST_F(DosCommandsTest, PathsAttributesAndEnvironment) {
    // Date texts are converted in local time; a fixed zone makes the timestamp checked below the
    // same on every machine. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    test::WriteFile(F("f.txt"), "12345");
    Ok("Exists", {S(F("f.txt"))});
    EXPECT_EQ(Num(), 1);
    Ok("Exists", {S("")});
    // An empty name simply does not exist, which is an answer and not an error; IsDirectory on a
    // missing path does fail.
    EXPECT_EQ(Num(), 0);
    Ok("IsDirectory", {S(dir.path())});
    EXPECT_EQ(Num(), 1);
    EXPECT_EQ(Call("IsDirectory", {S(F("nothing"))}), ERR_STAT);
    Ok("FileSize", {S(F("f.txt"))});
    EXPECT_EQ(Num(), 5);
    Ok("FileSize", {S(dir.path())});
    // A directory has no size of its own here and gives -1.
    EXPECT_EQ(Num(), -1);
    Ok("SetFileAttributes", {S(F("f.txt")), [](vm::ScriptState* L) {
           vm::NewTable(L);
           // The month is accepted in lower case and comes back as "Dec".
           vm::PushString(L, "time"), vm::PushString(L, "31-dec-2014 23:59:59"), vm::RawSetKey(L, -3);
           vm::PushString(L, "flags"), vm::PushNumber(L, 1 + 2 + 512), vm::RawSetKey(L, -3);
       }});
    Ok("GetFileAttributes", {S(F("f.txt"))});
    vm::PushString(L, "time"), vm::RawGetKey(L, 1);
    EXPECT_EQ(std::string(vm::GetStringAt(L, -1)), "31-Dec-2014 23:59:59");
    vm::PushString(L, "flags"), vm::RawGetKey(L, 1);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 1 + 2 + 512);
    vm::PushString(L, "size"), vm::RawGetKey(L, 1);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 5);
    // A day out of range, an unknown month and a text that ends too early.
    for (const char* bad : {"32-Dec-2014 23:59:59", "01-Dek-2014 00:00:00", "01-Jan"}) {
        EXPECT_EQ(Call("SetFileAttributes", {S(F("f.txt")), [bad](vm::ScriptState* L) {
                           vm::NewTable(L);
                           vm::PushString(L, "time"), vm::PushString(L, bad), vm::RawSetKey(L, -3);
                       }}),
                  uint32_t(ERR_INVALIDDATE)) << bad;
    }
    struct stat st {};
    stat(F("f.txt").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1420070399);  // the refused dates left it alone
    // Even an empty table, which asks for no change, needs the file to exist.
    EXPECT_EQ(Call("SetFileAttributes", {S(F("nothing")), [](vm::ScriptState* L) { vm::NewTable(L); }}),
              uint32_t(ERR_LOCK2));
    // Only the last part of the new name counts: the file stays in its directory, and elsewhere/
    // is neither needed nor created.
    Ok("Rename", {S(F("f.txt")), S("elsewhere/g.txt")});
    EXPECT_EQ(test::ReadFile(F("g.txt")), "12345");
    // Neither a nor a/b exists, so the whole chain has to be created.
    Ok("MakeDirectory", {S(F("a/b/c"))});
    Ok("PathPart", {S("dir/sub/name.txt")});
    EXPECT_EQ(Str(), "dir/sub/");
    Ok("FullPath", {S("dir/"), S("name.txt")});
    EXPECT_EQ(Str(), "dir/name.txt");
    // Cleared first, in case the environment running the tests defines it. The second result of
    // GetEnv tells an unset variable from an empty one.
    unsetenv("TB_DOS_TEST");
    Ok("GetEnv", {S("TB_DOS_TEST")});
    EXPECT_EQ(Str(1), "");
    EXPECT_EQ(Num(2), 0);
    Ok("SetEnv", {S("TB_DOS_TEST"), S("v")});
    Ok("GetEnv", {S("TB_DOS_TEST")});
    EXPECT_EQ(Str(1), "v");
    Ok("UnsetEnv", {S("TB_DOS_TEST")});
}

TEST_F(DosCommandsTest, DirectoriesAndPatterns) {
    test::WriteFile(F("b.txt"), "");
    test::WriteFile(F("A.txt"), "");
    mkdir(F("sub").c_str(), 0755);
    int files = -1;
    auto table = [](vm::ScriptState* L) { vm::NewTable(L); };
    // Creates the table to be filled and keeps a second reference to it, because the argument
    // itself is gone from the stack after the call.
    auto kept = [&files](vm::ScriptState* L) {
        vm::NewTable(L);
        vm::PushCopy(L, -1);
        files = vm::Ref(L, vm::REGISTRY_INDEX);
    };
    Ok("ReadDirectory", {S(dir.path()), kept, table});
    // The results are the counts of files and directories; the names go into the tables.
    EXPECT_EQ(Num(1), 2);
    EXPECT_EQ(Num(2), 1);
    // The two counts occupy 1 and 2, so the table lands at 3. Its entries count from 0, and slot 2
    // is past the last file and reads as empty, hence the comma at the end.
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, files);
    vm::RawGetIndex(L, 3, 0);
    vm::RawGetIndex(L, 3, 1);
    vm::RawGetIndex(L, 3, 2);
    EXPECT_EQ(Str(4) + "," + Str(5) + "," + Str(6), "A.txt,b.txt,");
    Ok("OpenDirectory", {N(1), S(F("sub"))});
    // The end of a directory is shown by returning no value at all, without an error, and it
    // repeats.
    EXPECT_EQ(Call("NextDirectoryEntry", {N(1)}), 0u);
    EXPECT_EQ(vm::GetStackTop(L), 0);
    EXPECT_EQ(Call("NextDirectoryEntry", {N(1)}), 0u);
    EXPECT_EQ(vm::GetStackTop(L), 0);
    EXPECT_EQ(Call("OpenDirectory", {N(2), S(F("b.txt"))}), ERR_NOTADIR);
    EXPECT_EQ(Call("CloseDirectory", {N(2)}), ERR_FINDDIR);
    // Two # signs match the two digits of 12.
    Ok("MatchPattern", {S("photo12.jpg"), S("photo##.jpg")});
    EXPECT_EQ(Num(), 1);
}

TEST_F(DosCommandsTest, CopyAndPatchCallbacks) {
    mkdir(F("src").c_str(), 0755);
    test::WriteFile(F("src/a.bin"), std::string(40000, 'a'));
    answer = [] { return 0.0; };
    // dst does not exist yet and is taken as a directory: the file keeps its name inside it. The
    // last argument is handed to the callback unchanged.
    Ok("CopyFile", {S(F("src/a.bin")), S(F("dst")), Nil(), Copy(callbackRef), S("mine")});
    ASSERT_EQ(recorded.size(), 3u);  // 16384, 32768, 40000
    EXPECT_EQ(recorded[2], "action=0 source=" + F("src/a.bin") + " destination=" + F("dst/a.bin") +
                               " copied=40000 filesize=40000 userdata=mine");
    // An error raised inside the callback ends the copy with that error and
    // leaves the current directory as it was.
    char before[4096], after[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    recorded.clear();
    Ok("DeleteFile", {S(F("dst")), Copy(callbackRef)});
    // One call for a.bin and one for dst itself. This also removes the first copy before the next
    // CopyFile.
    EXPECT_EQ(recorded.size(), 2u);
    // src is a directory, so the copy walks into it before boom raises its error.
    EXPECT_NE(Call("CopyFile", {S(F("src")), S(F("dst")), Nil(), Copy(boomRef)}), 0u);
    ASSERT_TRUE(getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
    // ApplyPatch reports progress through the callback.
    test::WriteFile(F("s"), std::string(50, 'x'));
    // The patch is empty, yet the command succeeds and still reports its way up to 100.
    test::WriteFile(F("p"), "");
    Ok("OpenFile", {N(1), S(F("s"))});
    Ok("OpenFile", {N(2), S(F("p"))});
    Ok("OpenFile", {N(3), S(F("d")), N(stdlib::dos::MODE_WRITE)});
    recorded.clear();
    Ok("ApplyPatch", {N(1), N(2), N(3), Copy(callbackRef)});
    ASSERT_EQ(recorded.size(), 50u);
    EXPECT_EQ(recorded.back(), "progress=100");
    // 9 was never opened, so the lookup of the third file fails.
    EXPECT_EQ(Call("ApplyPatch", {N(1), N(2), N(9)}), ERR_FINDFILE);
}

}  // namespace
}  // namespace tb::libs
