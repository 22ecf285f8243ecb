/*
 * Checks before start-up whether a port is free by binding a short-lived socket to it. It also
 * chooses the remote console's bind address from the environment and builds the message texts for
 * a taken port, with a hint when the port is already in use.
 */
#include "ground/portcheck.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int portBindError(const char* address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Text that is not a dotted IPv4 address returns EINVAL before any socket is made.
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        return EINVAL;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return errno;
    // The same option the real listeners set: a port left in TIME_WAIT by
    // an earlier run is free, one that another program listens on is not.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int error = 0;
    // Only bind is tried, without listen. The socket is closed whether or not the bind succeeded,
    // so the probe never keeps the port.
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        error = errno;
    close(s);
    return error;
}

QByteArray consoleBindAddress()
{
    const char* bind = std::getenv("POS_CONSOLE_BIND");
    in_addr wanted;
    if (bind && *bind && inet_pton(AF_INET, bind, &wanted) == 1)
        return QByteArray(bind);
    return QByteArrayLiteral("127.0.0.1");
}

static QString cause(int error)
{
    // An address in use gets a hint about a second copy; any other error shows the system's text.
    return error == EADDRINUSE ? QStringLiteral("another QuillonAgent is running?")
                               : QString::fromLocal8Bit(std::strerror(error));
}

QString consolePortTakenText(int port, int error)
{
    return QStringLiteral("Port %1 (remote console) is already in use: %2\n"
                          "This copy of QuillonAgent ends; use the one that runs, or end it first.")
        .arg(port)
        .arg(cause(error));
}

QString stenoPortTakenText(int port, int error)
{
    return QStringLiteral("Port %1 (stenography programs) is already in use: %2\n"
                          "This copy of QuillonAgent goes on without stenography: captions are typed "
                          "in the window.")
        .arg(port)
        .arg(cause(error));
}
