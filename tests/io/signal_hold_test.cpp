// A signal that would end the program while a set of files is put in place
// waits for the last rename, in whichever thread it lands.

#include "io/SignalCleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using gorblet::io::EndingSignalsHeld;

void signal_during_hold(int sig, bool from_another_thread) {
    {
        const EndingSignalsHeld held;
        // An inner hold that ends first lets nothing through.
        { const EndingSignalsHeld inner; }
        if (from_another_thread)
            std::thread([sig] { kill(getpid(), sig); }).join();
        else
            raise(sig);
        // Still alive: the signal waits.
        std::fputs("held\n", stderr);
    }
    std::fputs("after\n", stderr);
    std::exit(0);
}

struct Case {
    const char* name;
    int sig;
    bool from_another_thread;
};

class SignalHold : public ::testing::TestWithParam<Case> {};

TEST_P(SignalHold, EndsTheProgramOnlyOnceTheLastHoldIsGone) {
    const Case& c = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signal_during_hold(c.sig, c.from_another_thread), ::testing::KilledBySignal(c.sig),
                "held");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalHold,
                         ::testing::Values(Case{"interrupt", SIGINT, false},
                                           Case{"terminate", SIGTERM, false},
                                           Case{"hang_up", SIGHUP, true},
                                           Case{"terminate_by_another_thread", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

TEST(SignalHold, LeavesTheSignalsAsTheyWereWhenNoneCame) {
    { const EndingSignalsHeld held; }
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

} // namespace
