/*
 * Keeps start-up lines in memory until the runtime's log task exists. Each line goes to stderr at
 * once.
 */
#include "ground/earlylog.h"

#include "pos.h"

#include <QList>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_lock;
QList<QByteArray>& kept()
{
    static QList<QByteArray> lines;
    return lines;
}

bool logRuns()
{
    return posGetTask(POS_LOG_TASK_ID) != nullptr;
}

}  // namespace

void earlyLog(const QByteArray& line)
{
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    // Flushing first puts any kept lines in the log ahead of this one.
    if (logRuns() && earlyLogFlush()) {
        posLogPrint("%s\n", line.constData());
        return;
    }
    // While the log task is absent, the line is kept under the lock for a later flush.
    std::lock_guard<std::mutex> g(g_lock);
    kept().append(line);
}

bool earlyLogFlush()
{
    if (!logRuns())
        return false;
    std::lock_guard<std::mutex> g(g_lock);
    for (const QByteArray& line : kept())
        posLogPrint("%s\n", line.constData());
    // Clearing afterwards means no line is handed over twice.
    kept().clear();
    return true;
}
