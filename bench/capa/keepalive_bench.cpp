// KEEP_ALIVE -> KEEP_ALIVE_ACK turnaround through the real agent link (server
// receive thread, agent task queue, decode, answer, whole-frame write) beside
// a bare read -> write echo of the same sizes on the same loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capa.h"
#include "concontext.h"
#include "pos.h"
#include "postesting.h"

namespace {

// Length of every reply read back per iteration; the bare echo's fixed reply has this length too,
// so both benchmarks read identical amounts.
constexpr int kAckFrame = 28;  // KEEP_ALIVE_ACK: 2 + 26

// Loops because a stream recv may return fewer bytes than asked; returns false on end of stream
// (0) or any error (-1), which callers treat as a lost link.
bool readExact(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One send call, so a short write counts as failure and is not resumed; MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool writeAll(int fd, const uint8_t* p, size_t n)
{
    return send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// sa is zeroed, so the bind uses port 0 and the kernel picks a free port, which getsockname reads
// back into *port.
int listenLoopback(int* port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(s, 1);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return s;
}

int connectLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return s;
}

// Without this, Nagle's algorithm could hold a small frame until the previous one is acknowledged,
// inflating each round trip.
void noDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Zeroing first makes every field not set below encode as zero; the buffer starts at the maximum
// frame length and is cut to the length the encoder returns.
std::vector<uint8_t> keepAliveFrame()
{
    CapxMsg m;
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    m.msgId = CAPX_KEEP_ALIVE;
    m.keepAlive.svrTxStampSec = 1;
    m.keepAlive.curCaCount = 2;
    std::vector<uint8_t> f(CAPX_MAX_FRAME_LEN);
    f.resize(static_cast<size_t>(capxEncodeMsg(&m, f.data(), 0, 0)));
    return f;
}

// p50 is index size/2 and p99 is size*99/100 capped at the last index: 1000 samples give 500 and
// 990, 50 samples give 25 and 49. Nothing is set when no sample was taken.
void report(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The agent task "CAPA" connected to a bare server socket of this process.
int agentServerSocket()
{
    // Built once per process, so every run reuses one agent connection. The order matters: runtime
    // up, log task registered, gates open, agent task created, then a listener whose port the
    // agent is told to connect to. The listener closes after its one accept.
    static int fd = [] {
        posInit(99);
        while (g_posLogTaskId.load() == 0) usleep(1000);
        posGatesOpenAll();
        capcSetStenoPort(0);
        capcCreateTask();
        int port = 0;
        const int ls = listenLoopback(&port);
        capcSocketStart("127.0.0.1", port);
        const int c = accept(ls, nullptr, nullptr);
        noDelay(c);
        close(ls);
        return c;
    }();
    return fd;
}

void BM_KeepAliveTurnaround(benchmark::State& state)
{
    const int fd = agentServerSocket();
    const std::vector<uint8_t> ka = keepAliveFrame();
    uint8_t ack[kAckFrame];
    std::vector<double> us;
    us.reserve(200000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // A sample spans writing one keep-alive and reading the whole ack; on failure the run is
        // marked and the loop left, since no later iteration could get a reply.
        if (!writeAll(fd, ka.data(), ka.size()) || !readExact(fd, ack, sizeof ack)) {
            state.SkipWithError("link lost");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, us);
}
BENCHMARK(BM_KeepAliveTurnaround)->UseRealTime()->MinTime(3.0);

void BM_BareEcho(benchmark::State& state)
{
    int port = 0;
    const int ls = listenLoopback(&port);
    std::thread echo([ls] {
        const int c = accept(ls, nullptr, nullptr);
        noDelay(c);
        // Each 15-byte read is answered with one fixed frame, so iterations line up with replies
        // only while the encoded keep-alive is 15 bytes long.
        uint8_t in[15], out[kAckFrame] = {0, 26, 15};
        while (readExact(c, in, sizeof in) && writeAll(c, out, sizeof out)) {
        }
        close(c);
    });
    const int fd = connectLoopback(port);
    noDelay(fd);
    const std::vector<uint8_t> ka = keepAliveFrame();
    uint8_t ack[kAckFrame];
    std::vector<double> us;
    us.reserve(200000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        writeAll(fd, ka.data(), ka.size());
        readExact(fd, ack, sizeof ack);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // Shutting the socket down makes the echo thread's recv return 0, ending its loop so that join
    // can return.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    echo.join();
    close(ls);
    report(state, us);
}
BENCHMARK(BM_BareEcho)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
