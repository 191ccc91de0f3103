// Shared set-up of the text tests: a fresh text library per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "text/fonts.h"

namespace tb::text::test {

// Tests deriving from this fixture must not keep a PlatformFont pointer past their own body, since
// the library is closed after each one.
class TextLibraryTest : public ::testing::Test {
protected:
    // The fatal assertion makes GoogleTest skip the test body when initialisation fails; TearDown
    // still runs.
    void SetUp() override { ASSERT_EQ(InitTextLibrary(), ERR_NONE); }
    void TearDown() override { CloseTextLibrary(); }
};

// Returns the error code unchecked, so tests can also expect a refusal.
inline ErrorCode Open(const std::string& name, int size, PlatformFont** out, int engine = 0,
                      int cache = 1) {
    return LoadFontByName(name, size, engine, cache, false, out);
}

inline FontExtents Measure(PlatformFont* font, const std::string& text, uint32_t style = 0,
                           int encoding = ENCODING_ISO8859_1) {
    FontExtents e;
    MeasureFontText(font, reinterpret_cast<const uint8_t*>(text.data()), text.size(), style,
                    encoding, &e);
    return e;
}

}  // namespace tb::text::test
