// The console client's send side: the one client socket, shared by the
// console server (which accepts and closes it) and the log task (which sends
// on it), all under one lock so a socket is never closed under a send.
#include "posinternal.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// ---- console client (send side) ------------------------------------------------------

static pthread_mutex_t s_conLock = PTHREAD_MUTEX_INITIALIZER;
static int s_conFd = -1;

int posConSetClient(int fd) {
    if (fd >= 0) {
        // A client that stops reading must not stall the log task for good.
        struct timeval tv = {POS_CON_SEND_TIMEOUT_MS / 1000, (POS_CON_SEND_TIMEOUT_MS % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    pthread_mutex_lock(&s_conLock);
    int old = s_conFd;
    s_conFd = fd >= 0 ? fd : -1;
    pthread_mutex_unlock(&s_conLock);
    return old;
}

void posConCloseClient(int fd) {
    if (fd < 0) return;
    pthread_mutex_lock(&s_conLock);
    if (s_conFd == fd) s_conFd = -1;
    pthread_mutex_unlock(&s_conLock);
    // Withdrawn under the lock first: no send can be using it now.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

int posConHasClient() {
    pthread_mutex_lock(&s_conLock);
    int has = s_conFd >= 0;
    pthread_mutex_unlock(&s_conLock);
    return has;
}

int posConSend(const char* data, int length) {
    if (!data || length <= 0) return 0;
    pthread_mutex_lock(&s_conLock);
    int fd = s_conFd;
    bool ok = false;
    if (fd >= 0) {
        int off = 0;
        ok = true;
        while (off < length) {
            ssize_t n = send(fd, data + off, static_cast<size_t>(length - off), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                posStdout("POS# CON: Err Tx To Socket(%d) errno(%d)\n", fd, n < 0 ? errno : 0);
                ok = false;
                // Drop the client: one timed-out send is all it may cost.
                // The console server sees the shut-down socket and closes it.
                shutdown(fd, SHUT_RDWR);
                s_conFd = -1;
                break;
            }
            off += static_cast<int>(n);
        }
    }
    pthread_mutex_unlock(&s_conLock);
    if (!ok) {
        posStdout("PRC# Connection Closed\n");
        return -1;
    }
    return 0;
}
