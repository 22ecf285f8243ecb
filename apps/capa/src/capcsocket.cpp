// The server link of the agent task: connect (bounded), the receive thread,
// the frame reader and whole-frame writes; and the helpers both links'
// threads share (capclinkthreads.h). The stenography link is in
// capcstenosock.cpp.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "capa.h"
#include "capclinkthreads.h"
#include "concontext.h"

#define CAPC_SRC "capcsocket.cpp"

namespace {

constexpr int kPollMs = 1000;
// Longest wait for room in the send buffer while one frame is written. A
// service that stops reading fills the window and then the buffer; the frame
// then fails and the link is closed.
constexpr int kSendTimeoutMs = 5000;
constexpr int kRxStickSize = CAPC_MAX_FRAME_BODY + 4;

// Why the last connect of the server link failed (0: it did not).
std::atomic<int> g_connectError{0};

// Connects s to sa, waiting at most CAPC_CONNECT_TIMEOUT_MS: a blocking
// connect to an address that drops the SYN would wait for minutes. Returns 0,
// or -1 with errno set (ETIMEDOUT when the time ran out).
int connectBounded(int s, const sockaddr_in& sa)
{
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    int rc;
    do {
        rc = connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EINPROGRESS) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CAPC_CONNECT_TIMEOUT_MS);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd pfd{s, POLLOUT, 0};
            const int r = poll(&pfd, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) continue;   // the deadline check ends the wait
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
            if (err != 0) {
                errno = err;
                return -1;
            }
            rc = 0;
            break;
        }
    }
    if (rc != 0) return -1;
    // The link's reads and writes expect a blocking socket.
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : -1;
}

void logFatal(int line) { posLogPrint("CAPA] FATAL @ %s:%d\n", CAPC_SRC, line); }

// Reads exactly n bytes; 1 on success, 0 when the peer closed, -1 on error.
int readExact(int sock, uint8_t* buf, int n)
{
    int got = 0;
    while (got < n) {
        ssize_t r = recv(sock, buf + got, static_cast<size_t>(n - got), 0);
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r == 0) {
            return 0;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return 1;
}

// Closes the server link: the socket is shut down and taken out of the
// record under the write lock, so no send is using it or can pick it up, and
// then closed outside the lock: with unsent bytes the close lingers up to a
// second, which must not hold the writers (the window among them). The thread
// reports the close when it has finished (see the end of
// capcSocketRxServerClient).
void closeServerLink(int sock)
{
    CapcLink& link = g_capcInfo.link;
    {
        std::lock_guard<std::mutex> g(link.txLock);
        if (sock > 0) shutdown(sock, SHUT_RDWR);
        link.serverSocket = -1;
    }
    if (sock > 0) close(sock);
}

void* capcSocketRxServerClient(void*)
{
    pthread_setname_np(pthread_self(), "link-rx");
    CapcInfo& info = g_capcInfo;
    CapcLink& link = info.link;
    info.rxThreadId = static_cast<uint32_t>(gettid());
    link.serverSocket = -1;
    info.running = 1;
    posLogPrint("QLON] capcSocketRxServerClient Start \n");

    const int sock = capcSocketOpenClient(info.serverAddress, info.serverPort);
    if (sock < 0) {
        logFatal(__LINE__);
        // No connection: nothing to wait on. Report the close once and end.
        posLogPrint("QLON] Socket Error(Closed)-select\n");
        link.serverSocket = -1;
        info.running = 0;
    } else {
        {
            std::lock_guard<std::mutex> g(link.txLock);
            link.serverSocket = sock;
            link.closeReported = 0;   // a new link: its first failed write is reported
        }
        capcLinkPostIndication(CAPC_SOCK_OPEN_IND);
    }

    Stick* pending = nullptr;
    bool closed = sock < 0;
    while (!closed && info.running == 1) {
        pollfd pfd{sock, POLLIN, 0};
        int r = poll(&pfd, 1, kPollMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            posLogPrint("QLON] Socket Error(Closed)-select\n");
            if (pending != nullptr) posFreeStick(&pending, CAPC_SRC, __LINE__);
            closeServerLink(sock);
            closed = true;
            break;
        }
        if (r == 0) {
            capcTxLinkProbe();
            continue;
        }
        if (link.serverSocket <= 0) {
            posLogPrint("QLON] Socket Error(Closed)-null fd\n");
            info.running = 0;
            break;
        }
        if (pending == nullptr) {
            pending = posAllocStick(kRxStickSize);
            if (pending == nullptr) {
                logFatal(__LINE__);
                posDown(POS_DOWN_APP);
                break;
            }
        }
        uint8_t* d = pending->data;
        const int L = capcReadFrame(sock, d + 4);
        if (L < 1) {
            posLogPrint("QLON] Socket Error(Closed)-recv\n");
            posFreeStick(&pending, CAPC_SRC, __LINE__);
            closeServerLink(sock);
            closed = true;
            break;
        }
        d[0] = d[2] = static_cast<uint8_t>(L >> 8);
        d[1] = d[3] = static_cast<uint8_t>(L);
        capxLinkKeyRx(d + 2, L + 2, link.linkKey);
        // Take the new link key before the next frame is read: the frame
        // right behind the LOGIN_ACK is already scrambled with it.
        const int key = capcLoginAckKey(d + 4, L);
        if (key >= 0) link.linkKey = static_cast<uint8_t>(key);
        pending->primId = CAPC_SOCK_DATA_IND;
        pending->length = static_cast<uint16_t>(L + 4);
        pending->src = info.myTaskId;
        pending->dest = info.myTaskId;
        if (posTxMsg(capcLinkTaskLocalId(), &pending, CAPC_SRC, __LINE__) != 0) {
            // Keep the stick for the next frame.
        }
    }

    if (pending != nullptr) posFreeStick(&pending, CAPC_SRC, __LINE__);
    info.running = 0;
    if (!closed) {
        int last = -1;
        {
            std::lock_guard<std::mutex> g(link.txLock);
            if (link.serverSocket > 0) {
                last = link.serverSocket;
                shutdown(last, SHUT_RDWR);
                link.serverSocket = -1;
                info.rxThreadId = 0;
            }
        }
        if (last > 0) close(last);
    }
    posLogPrint("QLON] End of TCP-Socket\n");
    info.rxActive = 0;
    // Reported last, when this thread no longer counts as running: the
    // console restarts the link on this indication, and that start must
    // never find the old thread still in place.
    if (closed) capcLinkPostIndication(CAPC_SOCK_CLOSE_IND);
    info.linkThreads.fetch_sub(1);
    return nullptr;
}

}  // namespace

// ---- shared by both links' threads ----------------------------------------------

uint16_t capcLinkTaskLocalId()
{
    uint16_t id = g_capcInfo.localTaskId;
    return id != 0 ? id : static_cast<uint16_t>(CAPC_TASK_LOCAL_ID);
}

void capcLinkPostIndication(uint32_t prim, Stick* carrier)
{
    Stick* s = carrier != nullptr ? carrier : posAllocStick(1);
    if (s == nullptr) {
        logFatal(__LINE__);
        posDown(POS_DOWN_APP);
        return;
    }
    s->primId = prim;
    s->length = 1;
    s->data[0] = 0;
    s->src = g_capcInfo.myTaskId;
    s->dest = g_capcInfo.myTaskId;
    if (posTxMsg(capcLinkTaskLocalId(), &s, CAPC_SRC, __LINE__) != 0 && s != nullptr)
        posFreeStick(&s, CAPC_SRC, __LINE__);
}

int capcLinkStartThread(void* (*fn)(void*), void* arg, pthread_t* out)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        posLogPrint("Error!!! pthread_attr_init\n");
        logFatal(__LINE__);
        return -1;
    }
    if (pthread_attr_setstacksize(&attr, posStackBytes(CAPC_THREAD_STACK)) != 0)
        posLogPrint("Error!!! pthread_attr_setstacksize\n");
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        logFatal(__LINE__);
        pthread_attr_destroy(&attr);
        return -1;
    }
    pthread_t t;
    int rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        logFatal(__LINE__);
        return -1;
    }
    if (out != nullptr) *out = t;
    return 0;
}

// ---- server link ------------------------------------------------------------------

int capcSocketOpenClient(const char* address, int port)
{
    posLogPrint("QLON] capcSocketOpenClient(%s:%d)\n", address != nullptr ? address : "", port);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    auto fail = [s](const char* line, int code) {
        posLogPrint("%s", line);
        shutdown(s, SHUT_RDWR);
        close(s);
        return code;
    };
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail("POS# ERR: capcSocketOpenClient:C: SO_REUSEADDR\n", -2);
    linger lg{1, 1};
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        return fail("POS# ERR: capcSocketOpenClient:C: SO_LINGER\n", -3);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (address == nullptr || inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        g_connectError = CAPC_CONNECT_NO_ADDRESS;
        return fail("POS# ERR: capcSocketOpenClient:C: connect\n", -8);
    }
    if (connectBounded(s, sa) != 0) {
        const int err = errno;
        g_connectError = err != 0 ? err : EIO;
        posLogPrint("QLON] connect(%s:%d) failed: %s\n", address, port, std::strerror(err));
        return fail("POS# ERR: capcSocketOpenClient:C: connect\n", -8);
    }
    g_connectError = 0;
    return s;
}

int capcLastConnectError()
{
    return g_connectError.load();
}

int capcSocketStart(const char* address, int port)
{
    CapcInfo& info = g_capcInfo;
    int expected = 0;
    if (!info.rxActive.compare_exchange_strong(expected, 1)) {
        // A receive thread that has closed its link is about to end: give it
        // a moment. One that still runs is never joined by a second one.
        for (int i = 0; i < 100 && info.running == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            expected = 0;
            if (info.rxActive.compare_exchange_strong(expected, 1)) break;
        }
        if (expected != 0) {
            posLogPrint("QLON] capcSocketStart: receive thread still running\n");
            return -2;
        }
    }
    if (address != nullptr && address[0] != '\0' && port != 0) {
        const size_t n = strnlen(address, sizeof info.serverAddress);
        if (n > CAPC_ADDRESS_MAX) {
            posLogPrint("QLON] capcSocketStart: address too long (over %d characters)\n", CAPC_ADDRESS_MAX);
            info.rxActive = 0;
            return -3;
        }
        std::memcpy(info.serverAddress, address, n);
        info.serverAddress[n] = '\0';
        info.serverPort = static_cast<uint16_t>(port);
    }
    pthread_t t;
    info.linkThreads.fetch_add(1);
    if (capcLinkStartThread(capcSocketRxServerClient, nullptr, &t) != 0) {
        info.linkThreads.fetch_sub(1);
        info.rxActive = 0;
        return -1;
    }
    info.rxThread = t;
    posMsecSleep(1);
    return 0;
}

int capcSocketStop()
{
    CapcLink& link = g_capcInfo.link;
    std::lock_guard<std::mutex> g(link.txLock);
    const int sock = link.serverSocket;
    if (sock <= 0) return -1;
    posLogPrint("QLON] link closed by the console\n");
    shutdown(sock, SHUT_RDWR);
    return 0;
}

int capcReadFrame(int sock, uint8_t* buf)
{
    if (sock <= 0 || buf == nullptr) {
        logFatal(__LINE__);
        return -1;
    }
    uint8_t hdr[2];
    if (readExact(sock, hdr, 2) <= 0) return -1;
    const int L = (hdr[0] << 8) | hdr[1];
    if (L > CAPC_MAX_FRAME_BODY) {
        // No body need follow a bad length, so neither skipping L bytes nor
        // reading the next two as a length finds the next frame reliably:
        // the link is closed, and the reconnection starts a fresh stream.
        logFatal(__LINE__);
        posLogPrint("QLON] Frame length %d above %d: link closed\n", L, CAPC_MAX_FRAME_BODY);
        return -1;
    }
    if (L == 0) return 0;
    if (readExact(sock, buf, L) <= 0) {
        logFatal(__LINE__);
        return -1;
    }
    return L;
}

int capcLoginAckKey(const uint8_t* body, int L)
{
    if (body == nullptr || L < 22 || body[0] != CAPC_ID_LOGIN_ACK || body[21] != 0) return -1;
    if (L < 31) return 0;                      // no msg field: eValue 0
    const int m = (body[29] << 8) | body[30];
    const int at = 31 + m;
    return at < L ? body[at] : 0;
}

int capcSocketSend(CapcLink* link, uint8_t* frame, int frameLen)
{
    if (link == nullptr || frame == nullptr || frameLen <= 0) return -1;
    if (link->serverSocket == 0) return -1;   // never opened
    CapcTestHooks& h = g_capcHooks;
    if (frameLen > 2 && h.txDiscardCount != 0 && frame[2] == h.txDiscardId) {
        const int32_t left = capcTakeDiscard(h.txDiscardCount);
        if (left != INT32_MIN) {
            posLogPrint("Discard Msg(%d) Left(%d)\n", frame[2], static_cast<int>(left));
            return CAPC_TX_DISCARDED;
        }
    }
    std::lock_guard<std::mutex> g(link->txLock);
    capxLinkKeyTx(frame, frameLen, link->linkKey);
    const int sock = link->serverSocket;
    if (sock < 0) return -1;
    // A peer that stops reading must not hold the writers: the whole frame
    // gets kSendTimeoutMs to find room, however many pieces it goes in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    int sent = 0;
    while (sent < frameLen) {
        ssize_t r = send(sock, frame + sent, static_cast<size_t>(frameLen - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            if (left > 0) {
                pollfd pfd{sock, POLLOUT, 0};
                poll(&pfd, 1, static_cast<int>(left));
                continue;
            }
            errno = EAGAIN;
        }
        // A real failure: shut the socket down so that the receive thread
        // sees the end of the link, reports the close once and closes it.
        posLogPrint("QLON] Socket Error(Closed)-send(%d)\n", r < 0 ? errno : 0);
        shutdown(sock, SHUT_RDWR);
        return -1;
    }
    return 0;
}

