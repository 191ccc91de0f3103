// MD5Str, CRC32Str and Base64Str through the machine: known vectors, whole
// byte strings with zero bytes, the empty-string refusals and the lenient
// decoding of Base64Str.
#include <gtest/gtest.h>

#include <string>

#include "../conv/conv_fixture.h"
#include "common/error_codes.h"

namespace tb::stdlib::test {
namespace {

using namespace std::string_literals;

// Calls the checksum and Base64 commands by name through the machine and compares the error code
// or the single result with a table. Each row holds closures that push its arguments, and they run
// only inside Call, when the script stack is ready for them. A second test sends a longer string
// through encoding and back.
class ChecksumCommandTest : public ConvTest {
protected:
    // The string is captured by value because the closure outlives the argument. Pushing with an
    // explicit length keeps bytes after a zero byte, so "a\0b" arrives as three bytes.
    std::function<void()> B(std::string s) {
        return [this, s] { vm::PushBytes(L, s.data(), s.size()); };
    }
};

TEST_F(ChecksumCommandTest, KnownVectors) {
    struct Case {
        const char* cmd;
        std::vector<std::function<void()>> args;
        uint32_t err;
        std::string want;  // a string result, or the number as text
    } cases[] = {
        // RFC 1321.
        {"md5str", {B("a")}, 0, "0cc175b9c0f1b6a831c399e269772661"},
        {"md5str", {B("abc")}, 0, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5str", {B("message digest")}, 0, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5str", {B("12345678901234567890123456789012345678901234567890123456789012345678901234567890")},
         0, "57edf4a22be3c955ac49da2e2107b67a"},
        {"md5str", {B("a\0b"s)}, 0, "70350f6027bce3713f6b76473084309b"},
        {"md5str", {B("")}, ERR_WRONGUSAGE, ""},
        {"crc32str", {B("123456789")}, 0, "3421780262"},  // 0xCBF43926
        {"crc32str", {B("a")}, 0, "3904355907"},          // 0xE8B7BE43
        {"crc32str", {B("\0"s)}, 0, "3523407757"},        // 0xD202EF8D
        {"crc32str", {B("")}, ERR_WRONGUSAGE, ""},
        // RFC 4648 encodings; the mode 0 encodes.
        {"base64str", {B("f"), V(0)}, 0, "Zg=="},
        {"base64str", {B("fo"), V(0)}, 0, "Zm8="},
        {"base64str", {B("foobar"), V(0)}, 0, "Zm9vYmFy"},
        {"base64str", {B(""), V(0)}, 0, ""},
        {"base64str", {B("a\0b"s), V(0)}, 0, "YQBi"},
        {"base64str", {B("xxx"), V(0)}, 0, "eHh4"},
        // Any other mode decodes.
        {"base64str", {B("Zm9vYmFy"), V(1)}, 0, "foobar"},
        {"base64str", {B("YQBi"), V(-3)}, 0, "a\0b"s},
        {"base64str", {B(" Zm9v\nYm\tFy\r\n"), V(1)}, 0, "foobar"},
        {"base64str", {B("Zg==Zm8="), V(1)}, 0, "f"},
        // Lenient: the bytes before a bad character or an unfinished group.
        {"base64str", {B("Zm9v*mFy"), V(1)}, 0, "foo"},
        {"base64str", {B("Zm9vYm"), V(1)}, 0, "foo"},
        {"base64str", {B("!"), V(1)}, 0, ""},
        {"base64str", {B("Zm9v")}, ERR_MISSINGPARAMTR, ""},
    };
    for (const Case& c : cases) {
        const uint32_t err = Call(c.cmd, [&] {
            for (const auto& a : c.args) a();
        });
        EXPECT_EQ(err, c.err) << c.cmd << " " << c.want;
        // After an error there is no result to read, whether the row expected it or not; the
        // comparison above has already recorded a mismatch.
        if (c.err || err) continue;
        ASSERT_EQ(Results(), 1) << c.cmd;
        // Checksums arrive as numbers and are compared as unsigned decimal text, so a value above
        // 2147483647, such as 3421780262, keeps its sign and digits.
        if (vm::GetValueType(L, 1) == vm::TYPE_NUMBER) {
            EXPECT_EQ(std::to_string(uint64_t(Num(1))), c.want) << c.cmd;
        } else {
            EXPECT_EQ(Str(1), c.want) << c.cmd;
        }
    }
}

TEST_F(ChecksumCommandTest, StringResultsNeverBreakLines) {
    // 300 bytes are 100 groups of three, each encoded as four characters, so the text has exactly
    // 400 characters and no padding.
    ASSERT_EQ(Call("base64str", [&] { B(std::string(300, '\xff'))(); V(0)(); }), 0u);
    const std::string text = Str(1);
    EXPECT_EQ(text.size(), 400u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Decoding the text must give back all 300 bytes of 0xFF, which also shows that high bytes are
    // not changed on the way.
    ASSERT_EQ(Call("base64str", [&] { vm::PushBytes(L, text.data(), text.size()); V(1)(); }), 0u);
    EXPECT_EQ(Str(1), std::string(300, '\xff'));
}

}  // namespace
}  // namespace tb::stdlib::test
