#include "vm/call.h"

#include <gtest/gtest.h>

namespace {

TEST(CallTrace, PasswordsInURLsAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ftp://joe:secret@example.org/file", "ftp://joe:****@example.org/file"},
        {"http://user:p@ss:word@host:8080/x", "http://user:****@host:8080/x"},
        {"http://host/path?user=a:b@c", "http://host/path?user=a:b@c"},
        {"http://joe@host/", "http://joe@host/"},
        {"no url here: a@b", "no url here: a@b"},
        {"two ftp://a:b@h and http://c:d@i/", "two ftp://a:****@h and http://c:****@i/"},
        {"ftp://a:b@", "ftp://a:****@"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tb::vm::MaskURLPassword(c.in), c.out) << c.in;
}

}  // namespace
