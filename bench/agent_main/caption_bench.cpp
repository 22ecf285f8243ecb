// Caption path latency through the real program: one byte written by a
// stenography program on the stenography port until its DATA frame has been
// read on the service's socket (receive thread, agent task, conversion, the
// main window's caption routine reached across threads, the send path), and
// a typed Tx Data until its DATA frame is read. Beside them, a bare
// read -> write relay on the same loopback, measured in the same run.
//
// The main window runs on the main thread (offscreen); the figures are taken
// on a thread of their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "link/agentlinkops_product.h"
#include "capa.h"
#include "mainwindow/cdariduruDlg.h"
#include "dialogs/cdlglogin.h"
#include "pos.h"
#include "postesting.h"
#include "rtpagent.h"
#include "settings/settingsstore.h"
#include "svcsim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pieces come at a human pace: each is measured from an idle path (the
// window has painted and acknowledged the previous one). The relay gets the
// same pause.
void betweenPieces()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// These globals are filled by main before the figures thread starts, and are only read by the
// benchmarks afterwards.
SvcSim* g_sim = nullptr;
CDarIduruDlg* g_window = nullptr;
int g_steno = -1;
// Each benchmark runs three repetitions, and report appends one p99 per repetition it completes.
// Each vector therefore holds rounds in run order, and main pairs them by index.
std::vector<double> g_p99[3];  // per round: steno, typed, relay

// Sound setup reports success without doing anything, the output device is named "none", and a
// shutdown request is only printed. Because the request is not acted on, the process keeps running
// through the run.
struct BenchLinkOps : ProductAgentLinkOps {
    int soundInit() override { return 0; }
    QString outputDeviceName() override { return QStringLiteral("none"); }
    void shutdown(int code) override { std::fprintf(stderr, "shutdown %d requested\n", code); }
};

// This function is handed to the window as its runtime starter. It brings up the runtime tasks and
// then polls every millisecond until each one reports itself usable.
void startRuntime()
{
    posInit(99);
    while (g_posLogTaskId.load() == 0) usleep(1000);
    posGatesOpenAll();
    // The wait below holds until capcStenoListenPort reports a positive port, which
    // connectLoopback later uses.
    capcSetStenoPort(0);
    capcCreateTask();
    int err = 0;
    // Readiness of this task is judged by the wait on rtpTaskReady below, not by err.
    rtpCreateTask(&err);
    while (capcStenoListenPort() <= 0 || !rtpTaskReady()) usleep(1000);
}

// This turns off Nagle's algorithm so each one-byte write leaves at once instead of waiting to be
// coalesced. The measured latency is then the path's own.
void noDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    noDelay(s);
    return s;
}

// Binding to loopback with port 0 lets the kernel pick a free port, which getsockname reads back
// into *port. The backlog of 1 is enough because only one peer connects.
int listenLoopback(int* port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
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

// Samples are in microseconds. Sorting them lets p50, p99 and max be read off by index as
// benchmark counters.
void report(benchmark::State& state, std::vector<double>& us, int slot)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    // The p99 index is size*99/100, clamped to the last element. For 3000 samples that is index
    // 2970. For 50 samples it is 49, which is the maximum.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
    // The same p99 is kept per round for the ratio summary printed by main.
    g_p99[slot].push_back(us[std::min(us.size() - 1, us.size() * 99 / 100)]);
}

// Waits for the next DATA frame the service reads; its read time.
bool nextData(Clock::time_point* at)
{
    // This scans the frames the simulator has collected until one has id CAPX_DATA, or the 2000
    // limit passes. The end time comes from the frame's own stamp, so the thread's wake-up delay
    // is not counted.
    return g_sim->waitFor(
        [at](const std::vector<SvcSimFrame>& frames) {
            for (const SvcSimFrame& f : frames)
                if (f.id == CAPX_DATA) {
                    *at = f.at;
                    return true;
                }
            return false;
        },
        2000);
}

// Latency runs from just before the one-byte send on the stenography connection to the service's
// stamp on the resulting DATA frame.
void BM_StenoByteToData(benchmark::State& state)
{
    std::vector<double> us;
    us.reserve(size_t(state.max_iterations));
    const char byte = 'a';
    for (auto _ : state) {
        // Clearing the frames first stops a DATA frame left from the previous piece from
        // satisfying nextData.
        g_sim->clearFrames();
        const Clock::time_point t0 = Clock::now();
        // MSG_NOSIGNAL makes a broken connection fail the send instead of raising SIGPIPE.
        if (send(g_steno, &byte, 1, MSG_NOSIGNAL) != 1) {
            state.SkipWithError("stenography link lost");
            break;
        }
        Clock::time_point at;
        if (!nextData(&at)) {
            state.SkipWithError("no DATA");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
        betweenPieces();
    }
    report(state, us, 0);
}
// Each round has 3000 pieces, with three rounds in all. Time is wall clock because the work
// happens on other threads.
BENCHMARK(BM_StenoByteToData)->UseRealTime()->Iterations(3000)->Repetitions(3);

void BM_TypedTxDataToData(benchmark::State& state)
{
    std::vector<double> us;
    us.reserve(size_t(state.max_iterations));
    // The widgets belong to the main thread, so they are only touched inside the queued lambda
    // below.
    auto* box = g_window->controlAs<QPlainTextEdit>(CDarIduruDlg::IDC_TYPING);
    // The lambda writes this on the main thread and this thread reads it afterwards, hence the
    // atomic. The value is steady_clock ticks, rebuilt into a time_point after the DATA frame
    // arrives.
    std::atomic<int64_t> t0ns{0};
    for (auto _ : state) {
        g_sim->clearFrames();
        // The call is queued to the main thread's event loop and this thread does not wait for it.
        // Because t0 is stored just before OnTxData, time spent waiting in the queue is excluded.
        // The DATA frame can only follow that store.
        QMetaObject::invokeMethod(
            g_window,
            [box, &t0ns] {
                box->setPlainText(QStringLiteral("x"));
                t0ns = Clock::now().time_since_epoch().count();
                g_window->OnTxData();
            },
            Qt::QueuedConnection);
        Clock::time_point at;
        if (!nextData(&at)) {
            state.SkipWithError("no DATA");
            break;
        }
        const Clock::time_point t0{Clock::duration(t0ns.load())};
        us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
        betweenPieces();
    }
    report(state, us, 1);
}
BENCHMARK(BM_TypedTxDataToData)->UseRealTime()->Iterations(2000)->Repetitions(3);

// This is the baseline. A relay thread accepts one connection, connects onward, and copies what
// arrives, so one byte crosses two loopback TCP hops with no program logic in between.
void BM_BareRelay(benchmark::State& state)
{
    int inPort = 0, outPort = 0;
    const int inListen = listenLoopback(&inPort);
    const int outListen = listenLoopback(&outPort);
    std::thread relay([&] {
        const int from = accept(inListen, nullptr, nullptr);
        const int to = connectLoopback(outPort);
        noDelay(from);
        char buf[1024];
        for (;;) {
            const ssize_t n = recv(from, buf, sizeof buf, 0);
            // The loop ends on end of stream, an error, or a short send. End of stream is how the
            // writer's shutdown stops the thread.
            if (n <= 0 || send(to, buf, size_t(n), MSG_NOSIGNAL) != n) break;
        }
        close(from);
        close(to);
    });
    // connect completes through the listen backlog before the relay accepts. The accept on
    // outListen waits for the relay's onward connect.
    const int writer = connectLoopback(inPort);
    const int reader = accept(outListen, nullptr, nullptr);
    std::vector<double> us;
    us.reserve(size_t(state.max_iterations));
    const char byte = 'a';
    for (auto _ : state) {
        char got;
        const Clock::time_point t0 = Clock::now();
        send(writer, &byte, 1, MSG_NOSIGNAL);
        if (recv(reader, &got, 1, 0) != 1) {
            state.SkipWithError("relay lost");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        betweenPieces();
    }
    // Shutting the writer down makes the relay's recv return 0, which ends its loop so join can
    // return.
    shutdown(writer, SHUT_RDWR);
    close(writer);
    relay.join();
    close(reader);
    close(inListen);
    close(outListen);
    report(state, us, 2);
}
BENCHMARK(BM_BareRelay)->UseRealTime()->Iterations(3000)->Repetitions(3);

// Runs the event loop until pred holds or timeoutMs passed.
bool spinUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // The event loop is processed in slices of up to 5 ms with a 1 ms sleep between them. This
    // function has to be called on the main thread so that timers and the window keep running
    // during setup.
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir home;
    // Config, runtime and debug directories all point at a temporary directory, and the offscreen
    // platform needs no display. All of this must be set before QApplication is built.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    qputenv("POS_DEBUG_DIR", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLON_AUDIO", "none");
    QApplication app(argc, argv);

    // The service: login accepted, keep-alives that show the agent busy,
    // every DATA acknowledged.
    SvcSimConfig config;
    config.keepAlivePeriodMs = 500;
    config.kaCurCaCount = 1;
    config.kaCaState = 4;
    std::unique_ptr<SvcSim> sim;
    int systemType = 0;
    // A random system type is drawn and the simulator is started on the port CDlgLogin derives
    // from it. A start result of 0 or less counts as failure, and up to 50 types are tried.
    for (int attempt = 0; attempt < 50 && !sim; ++attempt) {
        systemType = 200 + int(arc4random_uniform(6000));
        config.port = CDlgLogin::serverPort(systemType);
        sim = std::make_unique<SvcSim>(config);
        if (sim->start() <= 0) sim.reset();
    }
    if (!sim) {
        std::fprintf(stderr, "caption_bench: no port for the service simulator\n");
        return 1;
    }
    g_sim = sim.get();
    {
        // The stored system type lets the window's login reach the simulator. The value lands
        // under the temporary config home set above.
        QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillon"),
                        QStringLiteral("QuillonAgent"));
        store.setValue(QStringLiteral("Settings/SystemType"), systemType);
        store.setValue(QStringLiteral("Settings/UseStenoSW"), 0);
        store.sync();
    }

    BenchLinkOps ops;
    setAgentLinkOps(&ops);
    CDarIduruDlg::setRuntimeStarter(startRuntime);
    CDarIduruDlg::setWaitScale(0.01);
    auto* window = new CDarIduruDlg;
    g_window = window;
    // The timer polls every 20 ms until the login dialog is the visible active modal widget. It
    // then fills in the dialog, clicks the button with id 1, and stops and deletes itself. Without
    // it, the dialog would wait for a person.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        auto* dlg = qobject_cast<CDlgLogin*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        dlg->controlAs<QLineEdit>(CDlgLogin::IDC_LOGIN_ID)->setText(QStringLiteral("agent7"));
        dlg->controlAs<QLineEdit>(CDlgLogin::IDC_PASSWORD)->setText(QStringLiteral("secret1"));
        dlg->controlAs<QPushButton>(1)->click();
    });
    poll->start(20);
    if (!window->InitWindow() ||
        !spinUntil([] { return conContext().loginState.load() == 2; }, 10000)) {
        std::fprintf(stderr, "caption_bench: login failed\n");
        return 1;
    }

    // The stenography program, then a call in service with captioning on.
    g_steno = connectLoopback(capcStenoListenPort());
    bool ready = g_steno >= 0 && spinUntil([] { return conContext().inputMode.load() == 1; }, 5000);
    ready = ready && sim->sendText("ASSIGN_COMPLETE cuPhoneNumber=\"5551234\"") >= 0 &&
            spinUntil([] { return conContext().callState.load() == STATE_IN_SERVICE; }, 5000);
    ready = ready && sim->sendText("CONTROL control=1") >= 0 &&
            spinUntil([] { return conContext().captioning.load() == 1; }, 5000);
    if (!ready) {
        std::fprintf(stderr, "caption_bench: no captioning call\n");
        return 1;
    }

    // Benchmarks run on their own thread while app.exec drives the main window's event loop, which
    // the caption routine and the typed path need. When the benchmarks finish, a queued exit ends
    // exec.
    std::thread figures([&] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    app.exec();
    figures.join();
    // Each round's p99 against the same round's bare relay.
    const char* names[2] = {"stenography byte -> DATA", "typed Tx Data -> DATA"};
    for (int path = 0; path < 2; ++path) {
        std::vector<double> ratio;
        // Rounds are paired by index, and only where the relay p99 is positive. For example, a
        // path p99 of 180 us against a relay p99 of 60 us gives a ratio of 3.00.
        for (size_t r = 0; r < g_p99[path].size() && r < g_p99[2].size(); ++r)
            if (g_p99[2][r] > 0) ratio.push_back(g_p99[path][r] / g_p99[2][r]);
        if (ratio.empty()) continue;
        std::sort(ratio.begin(), ratio.end());
        // With three rounds, index size/2 is 1, which is the middle value.
        std::printf("caption path p99 / bare relay p99, %s: min %.2f, median %.2f, max %.2f (%zu rounds)\n",
                    names[path], ratio.front(), ratio[ratio.size() / 2], ratio.back(), ratio.size());
    }
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers, including those of the window and QApplication,
    // so the runtime threads are never joined.
    benchmark::Shutdown();
    // The runtime's threads run for ever: leave without tearing them down.
    std::_Exit(0);
}
