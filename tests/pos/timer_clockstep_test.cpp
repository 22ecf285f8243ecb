// A step of the wall clock moves no pending timer. The wall clock seen by
// this process is stepped without touching the system clock: the program
// supplies its own clock_gettime, which adds a settable offset to
// CLOCK_REALTIME and passes every other clock through unchanged.
#include "postest_util.h"

#include <atomic>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<int64_t> g_wallShiftSec{0};

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept
{
    const int r = static_cast<int>(syscall(SYS_clock_gettime, id, ts));
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += static_cast<time_t>(g_wallShiftSec.load());
    return r;
}

using namespace postest;

namespace {

class ClockStep : public Runtime {
protected:
    void TearDown() override { g_wallShiftSec = 0; }
};

int64_t monoUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Stick* rxWithin(PosTask* t, int ms)
{
    if (!waitUntil([&] { return queueCountOf(t) > 0; }, ms)) return nullptr;
    Stick* s = nullptr;
    uint32_t src;
    int err;
    posRxMsg(&s, &src, &err);
    return s;
}

constexpr int kDelayMs = 200;
constexpr int kLateMarginMs = 100;  // generous: the build machine is loaded

struct Step {
    const char* name;
    int64_t seconds;
};

// A timer is pending when the wall clock jumps an hour ahead or back. A
// shorter timer started and stopped after the jump makes the timer thread
// look at the clock again. The pending timer still fires after its delay:
// not early, and late by at most the margin; the stopped one never fires.
TEST_F(ClockStep, PendingTimerKeepsItsDeadline)
{
    const Step steps[] = {{"ahead", 3600}, {"back", -3600}};
    int localId = 20;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        g_wallShiftSec = 0;
        ASSERT_TRUE(runInTask(localId++, [&](PosTask* t) {
            PosTimerKey pending{}, shorter{};
            const int64_t start = monoUs();
            ASSERT_EQ(posStartTimer(&pending, 500, kDelayMs, 0, nullptr, 0, POS_HERE), 0);
            g_wallShiftSec = step.seconds;
            ASSERT_EQ(posStartTimer(&shorter, 501, kDelayMs / 2, 0, nullptr, 0, POS_HERE), 0);
            ASSERT_EQ(posStopTimer(&shorter, POS_HERE), 0);

            Stick* s = rxWithin(t, kDelayMs + 2000);
            const int64_t elapsedUs = monoUs() - start;
            ASSERT_NE(s, nullptr) << "the pending timer never fired";
            EXPECT_EQ(s->primId, 500u);
            EXPECT_GE(elapsedUs, kDelayMs * 1000);
            EXPECT_LE(elapsedUs, (kDelayMs + kLateMarginMs) * 1000);
            posFreeStick(&s, POS_HERE);
            // Nothing else comes: the stopped timer stays stopped.
            EXPECT_EQ(rxWithin(t, kDelayMs), nullptr);
        }));
    }
}

}  // namespace
