/*
 * Carries console messages as Qt events. A message number becomes the event type, and the number
 * range is checked before anything is allocated. One locked global target receives the events, and
 * the console context's poster is installed or removed together with it.
 */
#include "ground/consoleevent.h"

#include "concontext.h"

#include <QCoreApplication>
#include <mutex>

ConsoleEvent::ConsoleEvent(int message, uintptr_t wparam, intptr_t lparam)
    : QEvent(QEvent::Type(message)), wparam_(wparam), lparam_(lparam)
{
}

bool ConsoleEvent::isConsoleEvent(const QEvent* e)
{
    // A null event gives false, as does any type outside the console range.
    return e && int(e->type()) >= CON_MESSAGE_FIRST && int(e->type()) <= CON_MESSAGE_LAST;
}

void postConsoleEvent(QObject* target, int message, uintptr_t wparam, intptr_t lparam)
{
    // For a null target or a number out of range, nothing is allocated or posted.
    if (!target || message < CON_MESSAGE_FIRST || message > CON_MESSAGE_LAST)
        return;
    QCoreApplication::postEvent(target, new ConsoleEvent(message, wparam, lparam));
}

namespace {
std::mutex g_targetLock;
QObject* g_target = nullptr;

// The console context's poster: runs on the posting thread.
void qtConsolePoster(int msg, uintptr_t wparam)
{
    postToConsole(msg, wparam, 0);
}
}  // namespace

void setConsoleEventTarget(QObject* target)
{
    {
        std::lock_guard<std::mutex> hold(g_targetLock);
        g_target = target;
    }
    // The poster is installed only while a target exists, so conPostMessage has no route when the
    // target is cleared.
    conSetPoster(target ? &qtConsolePoster : nullptr);
}

QObject* consoleEventTarget()
{
    std::lock_guard<std::mutex> hold(g_targetLock);
    return g_target;
}

bool postToConsole(int message, uintptr_t wparam, intptr_t lparam)
{
    // The lock is held over the post so that the target cannot be destroyed
    // between the check and postEvent.
    std::lock_guard<std::mutex> hold(g_targetLock);
    if (!g_target || message < CON_MESSAGE_FIRST || message > CON_MESSAGE_LAST)
        return false;
    // postEvent takes ownership of the event and deletes it after delivery.
    QCoreApplication::postEvent(g_target, new ConsoleEvent(message, wparam, lparam));
    return true;
}
