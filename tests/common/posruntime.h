// The runtime as the suites start it: the debug file in a private folder,
// posInit with its log task up, and the state the start-up thread leaves
// (every task gate open, the console up so that lines of threads that are no
// task go through the log task too).
#pragma once

#include "postesting.h"
#include "poswait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// A fresh folder under /tmp whose name starts with `tag`; "/tmp" if none
// can be made.
inline std::string makeTempDir(const char* tag)
{
    std::string tmpl = std::string("/tmp/") + tag + "XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    return d ? std::string(d) : std::string("/tmp");
}

// Points the runtime's debug file at a fresh private folder and returns it.
inline std::string usePrivateDebugDir(const char* tag)
{
    const std::string dir = makeTempDir(tag);
    setenv("POS_DEBUG_DIR", dir.c_str(), 1);
    return dir;
}

// posInit and a bounded wait for its log task. The log task of a runtime
// started before in the same process must not pass for the new one, so its
// id is cleared first.
inline ::testing::AssertionResult startRuntime()
{
    g_posLogTaskId.store(0);
    if (posInit(99) != 0) return ::testing::AssertionFailure() << "posInit failed";
    if (!poswait::waitUntil([] { return g_posLogTaskId.load() != 0; }, 5000))
        return ::testing::AssertionFailure() << "the log task did not start";
    return ::testing::AssertionSuccess();
}

// As after the start-up thread's release: gates open, console up.
inline void openAsAfterStartUp()
{
    posGatesOpenAll();
    g_posConsoleUp.store(1);
}

// Fixture: a runtime started for each case, its debug file in dir_.
class RuntimeTest : public ::testing::Test {
protected:
    explicit RuntimeTest(const char* tag = "postest") : tag_(tag) {}
    void SetUp() override
    {
        dir_ = usePrivateDebugDir(tag_);
        ASSERT_TRUE(startRuntime());
        openAsAfterStartUp();
    }
    const char* tag_;
    std::string dir_;
};

}  // namespace testsupport
