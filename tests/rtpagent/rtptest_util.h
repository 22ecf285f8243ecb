// Shared set-up of the voice path tests: a fresh runtime with the RTP task,
// a published console context with a recording poster, and helpers to wait
// for conditions and to look for audio in recordings.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "concontext.h"
#include "poslogcapture.h"
#include "posruntime.h"
#include "poswait.h"
#include "rtptesting.h"

namespace rtptest {

using poswait::waitUntil;

using LogLines = testsupport::LogCapture;

inline std::atomic<int> g_voiceRxPosts{0};
inline void recordingPoster(int msg, uintptr_t)
{
    if (msg == WM_VOICE_RX) g_voiceRxPosts++;
}

inline int g_fakeWindow;

// Runtime, console context and the RTP task, as the start-up thread leaves them.
class VoiceRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Run as a whole, the program starts the runtime again for each case
        // (startRuntime waits for the new log task, not the previous one's).
        testsupport::usePrivateDebugDir("rtptest");
        ASSERT_TRUE(testsupport::startRuntime());
        // As after the start-up thread: every task's terminal log on, and
        // the console up so that lines of plain threads go through the log
        // task too.
        posGatesOpenAll();
        posLogOn(0);
        g_posConsoleUp.store(1);
        conContextReset();
        conSetPoster(recordingPoster);
        conPublish(&g_fakeWindow, 1);
        int err = 0;
        ASSERT_NE(rtpCreateTask(&err), 0) << err;
        // The ready flag stays set from an earlier case's task: wait until
        // this case's task has finished its start-up (its commands are
        // registered, the SAP is reset) and waits for its first message.
        ASSERT_TRUE(waitUntil([] { return rtpTaskReady() && rtpTaskWaiting(); }, 5000));
    }
    // A case that stopped at a failed assertion may leave its session
    // running; the next case's runtime must not meet it.
    void TearDown() override
    {
        rtpSapStop();
        waitSapIdle(3000);
    }
    // True while the RTP task waits for a message with none queued.
    static bool rtpTaskWaiting() { return poswait::taskWaitingIdle(RTP_TASK_LOCAL_ID); }
    RtpSap& sap() { return g_rtpAgent.sap[0]; }
    // True while the session's entity thread waits in its receive with
    // nothing queued, seen twice a millisecond apart (it marks itself waiting
    // just before it looks at the queue, so one look can fall between its
    // taking a stick and handling it): what it was handed has been handled.
    bool entityIdle()
    {
        PosEntity& e = sap().entity;
        auto waiting = [&] {
            return (__atomic_load_n(&e.flags, __ATOMIC_ACQUIRE) & 1) != 0 && e.queue != nullptr &&
                   posQueueCount(e.queue) == 0;
        };
        if (!waiting()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return waiting();
    }
    bool waitSapIdle(int timeoutMs = 5000)
    {
        return waitUntil([&] { return sap().state.load() == RTP_S_INIT; }, timeoutMs);
    }
    // Lives as long as the process: the log task may still be delivering a
    // line when a test ends.
    LogLines& log = *new LogLines;
};

// A plain UDP socket on a loopback address (127.0.0.2 is a second host on
// the same loopback device) that sends hand-made RTP packets and receives.
class UdpPeer {
public:
    explicit UdpPeer(const char* addr)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
    }
    ~UdpPeer()
    {
        if (fd_ >= 0) close(fd_);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    int port() const { return port_; }
    // One RTP packet (version 2, no padding, extension or CSRC) to
    // 127.0.0.1:toPort.
    bool sendRtp(int toPort, int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> pkt(12 + payload.size());
        pkt[0] = 0x80;
        pkt[1] = static_cast<uint8_t>(pt & 0x7F);
        pkt[2] = static_cast<uint8_t>(seq >> 8);
        pkt[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i) {
            pkt[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(ts >> (24 - 8 * i));
            pkt[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        std::copy(payload.begin(), payload.end(), pkt.begin() + 12);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        return sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(pkt.size());
    }
    // Payloads of the RTP packets received until none came for quietMs.
    std::vector<std::vector<uint8_t>> receivePayloads(int quietMs)
    {
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return out;
            uint8_t buf[2048];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n >= 12) out.emplace_back(buf + 12, buf + n);
        }
    }

private:
    int fd_ = -1;
    int port_ = -1;
};

// Distinct 20 ms frames: a slow ramp with a frame-specific offset.
inline std::vector<int16_t> markedAudio(int frames)
{
    std::vector<int16_t> v(static_cast<size_t>(frames) * 160);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 97 * t * t));
    }
    return v;
}

inline std::vector<int16_t> tone(double hz, size_t n, double amp = 8000)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * double(i) / 8000.0));
    return v;
}

inline double power(const std::vector<int16_t>& s, size_t from, size_t n, double hz)
{
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n && from + i < s.size(); ++i)
        acc += double(s[from + i]) * std::polar(1.0, -2 * M_PI * hz * double(i) / 8000.0);
    return std::norm(acc);
}

}  // namespace rtptest
