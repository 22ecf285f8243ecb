// The stenography link of the agent task: the listener on 127.0.0.1, its
// accept thread, and one receive thread per connection (a new connection
// replaces the old one). The server link is in capcsocket.cpp.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "capa.h"
#include "capclinkthreads.h"

#define CAPC_SRC "capcstenosock.cpp"

namespace {

// Serialises the stenography client socket record against the shutdown of a
// replaced connection and the close by its receive thread.
std::mutex g_stenoLock;

void logFatal(int line) { posLogPrint("CAPA] FATAL @ %s:%d\n", CAPC_SRC, line); }

// A full read fills the stick: length, text and the 0 after it.
static_assert(CAPC_STENO_STICK_SIZE >= 2 + CAPC_STENO_READ_MAX + 1, "stenography stick too small");

void* capcSocketRxServer(void* arg)
{
    pthread_setname_np(pthread_self(), "steno-rx");
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (fd <= 0) {
        g_capcInfo.linkThreads.fetch_sub(1);
        return nullptr;
    }
    capcLinkPostIndication(CAPC_SOCK_STENO_OPEN_IND);
    posLogPrint("STNO] Sock-TCP-Thread Start\n");

    Stick* pending = nullptr;
    for (;;) {
        if (pending == nullptr) {
            if (posAllocMsg(CAPC_SOCK_STENO_DATA_IND, 0, POS_NO_ENTITY, POS_NO_ENTITY,
                            CAPC_STENO_STICK_SIZE, &pending) == nullptr) {
                pending = nullptr;
                logFatal(__LINE__);
                posDown(POS_DOWN_APP);
                break;
            }
        }
        // No timeout: the thread has nothing to do until bytes come or the
        // socket is shut down (a replacing connection does that), so it
        // sleeps until then instead of waking every second.
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, -1);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        uint8_t* d = pending->data;
        ssize_t n;
        do {
            n = recv(fd, d + 2, CAPC_STENO_READ_MAX, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        d[0] = static_cast<uint8_t>(n >> 8);
        d[1] = static_cast<uint8_t>(n);
        d[2 + n] = 0;
        pending->primId = CAPC_SOCK_STENO_DATA_IND;
        pending->length = static_cast<uint16_t>(n + 3);
        pending->src = g_capcInfo.myTaskId;
        posTxMsg(capcLinkTaskLocalId(), &pending, CAPC_SRC, __LINE__);
    }
    // This thread owns its connection's socket: forget it (unless a newer
    // connection has replaced it) and close it, before the close is
    // reported, so that whoever handles the report can tell the loss of the
    // stenography program from the end of a replaced connection.
    {
        std::lock_guard<std::mutex> g(g_stenoLock);
        if (g_capcInfo.stenoClientSocket == fd) g_capcInfo.stenoClientSocket = -1;
        close(fd);
    }
    capcLinkPostIndication(CAPC_SOCK_STENO_CLOSE_IND, pending);
    posLogPrint("STNO] Sock-Thread End\n");
    g_capcInfo.linkThreads.fetch_sub(1);
    return nullptr;
}

void* capcSocketServer(void* arg)
{
    pthread_setname_np(pthread_self(), "steno-listen");
    const int port = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    CapcInfo& info = g_capcInfo;
    if (info.stenoListenSocket <= 0) {
        const int ls = capcSocketOpen(port);
        if (ls < 0) return nullptr;
        info.stenoListenSocket = ls;
    }
    const int ls = info.stenoListenSocket;
    for (;;) {
        const int c = accept(ls, nullptr, nullptr);
        if (c < 0) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;  // listener gone
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // e.g. out of descriptors
            continue;
        }
        {
            // A new connection replaces the old one: shut the old socket down
            // so its receive thread ends and closes it.
            std::lock_guard<std::mutex> g(g_stenoLock);
            const int old = info.stenoClientSocket;
            if (old > 0) shutdown(old, SHUT_RDWR);
            info.stenoClientSocket = c;
        }
        pthread_t t;
        info.linkThreads.fetch_add(1);
        if (capcLinkStartThread(capcSocketRxServer, reinterpret_cast<void*>(static_cast<intptr_t>(c)), &t) != 0) {
            info.linkThreads.fetch_sub(1);
            posLogPrint("UTHM_SOCKET] Err! capcSocketRxServer Task FAILURE\n");
            std::lock_guard<std::mutex> g(g_stenoLock);
            if (info.stenoClientSocket == c) info.stenoClientSocket = -1;
            close(c);
        }
    }
    return nullptr;
}

}  // namespace

int capcSocketOpen(int port)
{
    posLogPrint("CAPT] capcSocketOpen (*:%d)\n", port);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        posLogPrint("Err(%d): can't open stream socket as Server\n", errno);
        return -1;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        close(s);
        return -2;
    }
    linger lg{0, 0};
    if (setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
        close(s);
        return -3;
    }
    // The stenography programs run on this workstation: loopback only.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        posLogPrint("CAPT] bind(127.0.0.1:%d) failed: %s\n", port, std::strerror(errno));
        close(s);
        return -4;
    }
    if (listen(s, 5) != 0) {
        close(s);
        return -5;
    }
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        g_capcInfo.stenoPort = ntohs(sa.sin_port);
    return s;
}

int capcStenoConnected()
{
    std::lock_guard<std::mutex> g(g_stenoLock);
    return g_capcInfo.stenoClientSocket > 0 ? 1 : 0;
}

int capcStenoServerStart(int port)
{
    g_capcInfo.stenoPort = static_cast<uint16_t>(port);
    pthread_t t;
    if (capcLinkStartThread(capcSocketServer, reinterpret_cast<void*>(static_cast<intptr_t>(port)), &t) != 0) {
        posLogPrint("UTHM_SOCKET] Err! capcSocketServer Task FAILURE\n");
        return -1;
    }
    g_capcInfo.stenoServerThread = t;
    return 0;
}
