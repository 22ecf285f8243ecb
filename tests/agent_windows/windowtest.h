// Shared set-up of the window tests: the offscreen platform, a settings
// store in a fresh temporary folder, and helpers to wait for conditions.
#pragma once

#include "concontext.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

namespace windowtest {

// Removes every key of the store.
inline void clearStore()
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillon"),
                    QStringLiteral("QuillonAgent"));
    store.clear();
    store.sync();
}

// Reads a key straight from the file, bypassing the store's helpers.
inline QVariant rawValue(const char* section, const char* key)
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillon"),
                    QStringLiteral("QuillonAgent"));
    return store.value(QString::fromLatin1(section) + u'/' + QString::fromLatin1(key));
}

inline void writeRaw(const char* section, const char* key, const QVariant& value)
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillon"),
                    QStringLiteral("QuillonAgent"));
    store.setValue(QString::fromLatin1(section) + u'/' + QString::fromLatin1(key), value);
    store.sync();
}

// The console context as the main window leaves it after reading the
// caption screen settings of a fresh store.
inline void resetContext()
{
    conContextReset();
    ConsoleContext& c = conContext();
    c.useStenoSoftware = 1;
    c.ScreenColorBg = 0xFFFFFF;
    c.ScreenColorFg = 0;
    c.ScreenFontSizeIdx = 3;
    c.ScreenFFontNameIdx = 0;
}

// Waits (bounded) until the thread has handled every event posted so far:
// a queued call goes behind them and runs in order. Proves that posted
// events did nothing more, without waiting on the clock.
inline bool postedBarrier(int timeoutMs = 5000)
{
    QObject marker;   // a call still queued when the wait gives up is dropped with it
    bool reached = false;
    QMetaObject::invokeMethod(&marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}

// A precise one-shot timer whose expiry queues a call behind the events
// posted so far.
class TimerMarker : public QObject {
public:
    explicit TimerMarker(int periodMs) : id_(startTimer(periodMs, Qt::PreciseTimer)) {}
    bool reached = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        killTimer(id_);
        QMetaObject::invokeMethod(this, [this] { reached = true; }, Qt::QueuedConnection);
    }

private:
    int id_;
};

// Waits until a precise timer of periodMs started now has fired and what
// was posted before it has been delivered: every precise timer of this
// thread started earlier with a period not above periodMs has fired by
// then, and the events its handler posted have been handled.
inline bool timerBarrier(int periodMs)
{
    TimerMarker marker(periodMs);
    return QTest::qWaitFor([&marker] { return marker.reached; }, periodMs + 5000);
}

}  // namespace windowtest

// main() of a window test: a temporary XDG_CONFIG_HOME (so the store lives
// there), the offscreen platform unless another was chosen, then QtTest.
#define QUILLON_WINDOW_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv)                                           \
    {                                                                         \
        QTemporaryDir configHome;                                             \
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());          \
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))                   \
            qputenv("XDG_RUNTIME_DIR", configHome.path().toLocal8Bit());      \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                   \
            qputenv("QT_QPA_PLATFORM", "offscreen");                          \
        QApplication app(argc, argv);                                         \
        TestClass tc;                                                         \
        return QTest::qExec(&tc, argc, argv);                                 \
    }
