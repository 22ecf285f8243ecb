// The two ports only one copy of the program can hold: the remote console's
// (7599) and the stenography programs' (3321). A second copy started from
// the menu finds them taken; it is told so before anything else starts.
#pragma once

#include <QString>

constexpr int kConsolePort = 7599;
constexpr int kStenoPort = 3321;

// 0 when a listening socket could be bound to address:port now (it is
// closed again at once), else the errno of the bind (EADDRINUSE when another
// program holds it).
int portBindError(const char* address, int port);
// The address the remote console binds: POS_CONSOLE_BIND when it is an IPv4
// address, else 127.0.0.1.
QByteArray consoleBindAddress();

// Message box texts for a port that is taken (error: the errno of the bind).
QString consolePortTakenText(int port, int error);
QString stenoPortTakenText(int port, int error);
