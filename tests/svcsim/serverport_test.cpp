// The server port of a system type: one function (capcServerPort) for the
// desk program, its login dialog and the simulator, and `svcsim
// --print-port`, which the scripts ask instead of doing the sum.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capcport.h"

namespace {

struct PortCase {
    int systemType;
    int port;
};

// 33210 + 5 x type, wrapped into 0..65535 both ways; the extremes of int
// must not overflow on the way.
constexpr PortCase kCases[] = {
    {0, 33210},
    {1, 33215},
    {18, 33300},
    {-1, 33205},
    {-6642, 0},                    // 33210 - 33210
    {-6643, 65531},                // one step below 0 wraps to the top
    {-7000, 63746},                // 33210 - 35000 = -1790
    {6465, 65535},                 // 33210 + 32325: the last port
    {6466, 4},                     // 65540 wraps to 4
    {7000, (33210 + 35000) % 65536},
    {2147483647, static_cast<int>((33210 + 5LL * 2147483647) % 65536)},
    {-2147483647 - 1, static_cast<int>(((33210 - 5LL * 2147483648LL) % 65536 + 65536) % 65536)},
};

std::string run(const std::string& cmd, int* status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(ServerPort, TableOfSystemTypesWrapsIntoThePortRange)
{
    for (const auto& c : kCases) {
        EXPECT_EQ(capcServerPort(c.systemType), c.port) << "system type " << c.systemType;
        EXPECT_GE(capcServerPort(c.systemType), 0);
        EXPECT_LE(capcServerPort(c.systemType), 65535);
    }
    static_assert(capcServerPort(0) == CAPC_SERVER_PORT_BASE, "usable at compile time");
}

TEST(ServerPort, SimulatorPrintsTheSamePortForEverySystemType)
{
    for (const auto& c : kCases) {
        int status = -1;
        const std::string out =
            run(std::string(SVCSIM_PATH) + " --print-port " + std::to_string(c.systemType) + " 2>&1", &status);
        ASSERT_TRUE(WIFEXITED(status)) << c.systemType;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.systemType;
        EXPECT_EQ(out, std::to_string(c.port) + "\n") << "system type " << c.systemType;
    }
    int status = -1;
    const std::string out = run(std::string(SVCSIM_PATH) + " --print-port x 2>&1", &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out, "svcsim: print-port: not a number: x\n");
}

// A negative system type used to give the simulator a negative port; now it
// listens where the desk program connects.
TEST(ServerPort, SimulatorListensOnTheSystemTypesPortByDefault)
{
    const int systemType = -7000;
    const std::string log = ::testing::TempDir() + "serverport_svcsim_" + std::to_string(getpid()) + ".log";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(127);
        dup2(fd, 2);
        dup2(fd, 1);
        execl(SVCSIM_PATH, SVCSIM_PATH, "--system-type", std::to_string(systemType).c_str(), "--ka-period", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string want = "svcsim: listening on 127.0.0.1:" + std::to_string(capcServerPort(systemType)) + "\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < end) {
        text = readFile(log);
        if (text.find("listening on") != std::string::npos) break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    std::remove(log.c_str());
    EXPECT_FALSE(exited) << text;
    EXPECT_NE(text.find(want), std::string::npos) << text;
}
