// The stopwatch requests by id without a script: a numbered start restarts
// a timer that exists (releasing its script values), pausing refuses a
// wait, and a stopped timer is gone.
#include <gtest/gtest.h>

#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "stdlib/system/timer_requests.h"

namespace tb::stdlib {
namespace {

// The timers hang on process-wide runtime state, so each test sets it up afresh and clears it
// again. freeData records the pointers it is given without touching them, which lets a test put a
// made-up address on a timer.
class TimerRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(RegisterTimerList(), 0u);
    }
    void TearDown() override {
        // The loop relies on DestroyTimer unlinking the head it is given, and the cast on the
        // header being the first member of TimerObject. The timers go before the runtime state
        // closes.
        kernel::ObjectHeader** head = TimerListHead();
        while (*head) DestroyTimer(reinterpret_cast<TimerObject*>(*head));
        kernel::CloseRuntimeState();
    }
    std::vector<kernel::ObjectDataItem*> freed;
    FreeTimerData freeData = [this](kernel::ObjectDataItem* d) { freed.push_back(d); };
};

TEST_F(TimerRequestsTest, NumberedStartRestartsAndStopRemoves) {
    TimerObject* t = nullptr;
    bool created = false;
    ASSERT_EQ(StartTimer(false, 2, freeData, &t, &created), 0u);
    EXPECT_TRUE(created);
    auto* data = reinterpret_cast<kernel::ObjectDataItem*>(0x30);
    t->header.data = data;
    TimerObject* again = nullptr;
    ASSERT_EQ(StartTimer(false, 2, freeData, &again, &created), 0u);
    EXPECT_FALSE(created);
    EXPECT_EQ(again, t);
    EXPECT_EQ(freed, std::vector<kernel::ObjectDataItem*>{data});
    EXPECT_EQ(t->header.data, nullptr);

    const kernel::ObjectID id{2, nullptr};
    ASSERT_EQ(PauseTimerById(id), 0u);
    int64_t left = 0;
    // The wait query is refused while the timer is paused, so it is resumed before the next one.
    EXPECT_EQ(TimerRemaining(id, 1000, &left), ERR_WRONGUSAGE);
    ASSERT_EQ(ResumeTimerById(id), 0u);
    ASSERT_EQ(ResetTimerById(id, 500), 0u);
    int32_t value = 0;
    ASSERT_EQ(TimerValueById(id, &value), 0u);
    EXPECT_GE(value, 500);
    ASSERT_EQ(TimerRemaining(id, 100, &left), 0u);
    // The reset put the timer at 500, so a wait for 100 has 100 - 500 = -400 or less left, falling
    // further as time passes.
    EXPECT_LE(left, -400);
    ASSERT_EQ(StopTimerById(id, freeData), 0u);
    EXPECT_NE(StopTimerById(id, freeData), 0u);
    EXPECT_NE(FinishTimerWait(id, true, freeData), 0u);

    // An automatic timer is known by its handle instead of a number. Nothing stops it here, so
    // TearDown destroys it.
    TimerObject* automatic = nullptr;
    ASSERT_EQ(StartTimer(true, 0, freeData, &automatic, &created), 0u);
    EXPECT_TRUE(created);
    EXPECT_NE(automatic->header.handle, nullptr);
}

}  // namespace
}  // namespace tb::stdlib
