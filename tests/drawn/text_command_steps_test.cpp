// The text commands' display steps without a script library: margins
// clamped to the output before they are checked, tab stops kept in order
// with their limits, and a line typed through a host that hands out keys.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "drawn/text_command_steps.h"
#include "drawn/text_output.h"
#include "drawn/text_settings.h"
#include "drawn/typed_line.h"
#include "layers/engine/engine_fixture.h"
#include "text/fonts.h"

namespace tb::test {
namespace {

class TextCommandStepsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The echo prints in the current font: the built-in one.
        text::PlatformFont* topaz = nullptr;
        ASSERT_EQ(text::InitFontBackend(&topaz), ERR_NONE);
        text::GetTextStyle()->font = topaz;
    }
    void TearDown() override {
        text::GetTextStyle()->font = nullptr;
        text::ShutdownFontBackend();
        EngineTest::TearDown();
    }
};

TEST_F(TextCommandStepsTest, MarginsAreClampedToTheOutputThenChecked) {
    // The picture is 16 pixels wide: the right margin is cut to 15.
    ASSERT_EQ(drawn::SetTextMargins(-5, 400), ERR_NONE);
    EXPECT_EQ(drawn::TextWord(d, display::kTextMarginLeft), 0);
    EXPECT_EQ(drawn::TextWord(d, display::kTextMarginRight), 15);
    ASSERT_EQ(drawn::SetTextMargins(4, 9), ERR_NONE);
    EXPECT_EQ(drawn::TextWord(d, display::kTextCursorX), 4);
    EXPECT_EQ(drawn::TextWord(d, display::kTextCursorY), 0);
    // Beyond the output the left margin meets the cut right one.
    EXPECT_EQ(drawn::SetTextMargins(20, 30), ERR_WRONGUSAGE);
    EXPECT_EQ(drawn::SetTextMargins(7, 7), ERR_WRONGUSAGE);
    EXPECT_EQ(drawn::TextWord(d, display::kTextMarginLeft), 4) << "a refused pair changes nothing";
}

TEST_F(TextCommandStepsTest, EncodingsAreZeroOrOneAndTheDefaultStandsInForAMissingOne) {
    ASSERT_EQ(drawn::SetDefaultTextEncoding(1), ERR_NONE);
    EXPECT_EQ(drawn::SetDefaultTextEncoding(2), ERR_WRONGUSAGE);
    EXPECT_EQ(drawn::SetDefaultTextEncoding(-1), ERR_WRONGUSAGE);
    EXPECT_EQ(drawn::DefaultTextEncoding(), 1) << "a refused encoding changes nothing";
    int32_t e = -9;
    EXPECT_EQ(drawn::TextEncodingOf(false, 5, &e), ERR_NONE);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(drawn::TextEncodingOf(true, 0, &e), ERR_NONE);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(drawn::TextEncodingOf(true, 2, &e), ERR_WRONGUSAGE);
    ASSERT_EQ(drawn::SetDefaultTextEncoding(0), ERR_NONE);
}

TEST_F(TextCommandStepsTest, TabStopsStaySortedUpToTheirLimit) {
    ASSERT_EQ(drawn::ResetTextTabs(), ERR_NONE);
    for (int32_t pos : {40, 10, 25}) ASSERT_EQ(drawn::AddTextTab(pos), ERR_NONE);
    ASSERT_EQ(d->textTabCount, 3);
    EXPECT_EQ(std::vector<int32_t>(d->textTabStops, d->textTabStops + 3), (std::vector<int32_t>{10, 25, 40}));
    EXPECT_EQ(drawn::AddTextTab(-1), ERR_NEGCOORDS);
    for (int32_t i = 3; i < text::kMaxTabStops; ++i) ASSERT_EQ(drawn::AddTextTab(100 + i), ERR_NONE);
    EXPECT_EQ(drawn::AddTextTab(-1), ERR_INTERNAL) << "a full list is reported before the position";
    EXPECT_EQ(d->textTabCount, text::kMaxTabStops);
}

TEST_F(TextCommandStepsTest, TypedLineTakesAcceptedKeysUntilReturn) {
    constexpr uint32_t kBackspace = 271, kReturn = 274, kSpace = 276;
    std::deque<std::vector<uint32_t>> rounds = {{'1', 'x', 'A'}, {kBackspace, 'f', kSpace}, {'9', kReturn, '7'}};
    drawn::TypedLineHost host;
    int waits = 0;
    host.pump = [](ErrorCode*) { return false; };
    host.takeKeys = [&](const display::DisplayRecord*) {
        std::vector<uint32_t> keys;
        if (!rounds.empty()) {
            keys = rounds.front();
            rounds.pop_front();
        }
        return keys;
    };
    host.wait = [&] { ++waits; };
    drawn::TypedLineRequest r;
    r.kind = drawn::HEXNUMERICAL;
    std::string line;
    ASSERT_EQ(drawn::ReadTypedLine(host, r, &line), ERR_NONE);
    // 'x' and the space are no hex digits; the backspace took 'A' back;
    // what follows RETURN is not taken.
    EXPECT_EQ(line, "1f9");
    EXPECT_EQ(waits, 2);

    // A stop request ends the line as it is; a failure of the pump is the
    // command's error.
    rounds = {{'a', 'b'}};
    int pumps = 0;
    host.pump = [&](ErrorCode*) { return ++pumps > 1; };
    r.kind = drawn::ALL;
    ASSERT_EQ(drawn::ReadTypedLine(host, r, &line), ERR_NONE);
    EXPECT_EQ(line, "ab");
    host.pump = [](ErrorCode* error) {
        *error = ERR_MEM;
        return true;
    };
    EXPECT_EQ(drawn::ReadTypedLine(host, r, &line), ERR_MEM);
}

}  // namespace
}  // namespace tb::test
