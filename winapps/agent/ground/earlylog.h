// Lines about the program's start and its surroundings (settings file,
// sound device, ports, the server that cannot be reached): a person who
// started the program from a terminal sees them there, and they go to the
// program's log. posLogPrint drops lines until the runtime's log task runs,
// and some of these come before that: those are kept, and earlyLogFlush
// hands them to the log once it runs.
#pragma once

#include <QByteArray>

// One line (with its tag, without the line end): to standard error now, and
// to the log now or, before it runs, at earlyLogFlush.
void earlyLog(const QByteArray& line);
// Hands the kept lines to the log if it runs now; true when none is left.
bool earlyLogFlush();
