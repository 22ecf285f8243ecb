// Wave layer on PortAudio. The real-time callback only moves bytes between
// the queued headers and the stream and hands finished headers over through
// lock-free single-producer rings; a helper thread per device marks them done
// and calls the owner's callback, and watches that a running stream moves.
// Calls into PortAudio that can wait on the sound server run bounded on
// threads of their own.
#include "wavedev.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Fixed-size ring with one producer and one consumer at a time.
template <int N>
class HdrRing {
public:
    bool push(WaveHdr* h)
    {
        const unsigned t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) >= N) return false;
        slots_[t % N] = h;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    WaveHdr* pop()
    {
        const unsigned h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return nullptr;
        WaveHdr* v = slots_[h % N];
        head_.store(h + 1, std::memory_order_release);
        return v;
    }

private:
    WaveHdr* slots_[N] = {};
    std::atomic<unsigned> head_{0};
    std::atomic<unsigned> tail_{0};
};

constexpr int RING = 64;

enum class Backend { PortAudio, OutputOnly, None };

struct Registry {
    std::mutex lock;
    std::condition_variable started;
    bool begun = false;
    bool late = false;
    std::atomic<int> state{0};       // 0 starting, 1 ready, -1 none or failed
    PaError paError = paNoError;     // of a failed Pa_Initialize
    Backend backend = Backend::PortAudio;
    std::vector<PaDeviceIndex> outs;  // written once, before state becomes 1
    std::vector<PaDeviceIndex> ins;
};
Registry g_reg;

// PortAudio keeps process-wide lists that opening and closing a stream
// change without a lock of their own; every user in the process (this layer
// and the console's sound player) opens and closes under this one.
std::mutex g_paLock;

void silentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}
void silentJack(const char*) {}

// PortAudio probes for a JACK server at its start; the JACK library prints
// what it finds (no server, shared memory notes) on the terminal. Its
// printing functions are replaced when the library is loaded with PortAudio.
void silenceJack()
{
    void* lib = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return;
    using SetPrinter = void (*)(void (*)(const char*));
    if (auto f = reinterpret_cast<SetPrinter>(dlsym(lib, "jack_set_error_function"))) f(silentJack);
    if (auto f = reinterpret_cast<SetPrinter>(dlsym(lib, "jack_set_info_function"))) f(silentJack);
    dlclose(lib);
}

// The default device of the default host API comes first, so that device 0
// is what the desktop calls the default; then the others in PortAudio order.
void listDevices(bool input, std::vector<PaDeviceIndex>& list)
{
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    if (api < 0) return;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return;
    const PaDeviceIndex def = input ? info->defaultInputDevice : info->defaultOutputDevice;
    auto usable = [&](PaDeviceIndex d) {
        const PaDeviceInfo* di = Pa_GetDeviceInfo(d);
        return di && (input ? di->maxInputChannels : di->maxOutputChannels) > 0;
    };
    if (def >= 0 && usable(def)) list.push_back(def);
    for (int i = 0; i < info->deviceCount; ++i) {
        const PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        if (d >= 0 && d != def && usable(d)) list.push_back(d);
    }
}

// The back end's start: PortAudio probes every host API and device, which
// can wait on a sound server (or a JACK server) that does not answer. It
// runs on its own thread; nobody else calls PortAudio until it has ended.
void* backendStart(void*)
{
    std::vector<PaDeviceIndex> outs, ins;
    const PaError err = Pa_Initialize();
    const bool ok = err == paNoError;
    if (ok) {
        listDevices(false, outs);
        if (g_reg.backend != Backend::OutputOnly) listDevices(true, ins);
    }
    std::lock_guard<std::mutex> g(g_reg.lock);
    g_reg.outs = std::move(outs);
    g_reg.ins = std::move(ins);
    g_reg.paError = err;
    g_reg.state.store(ok ? 1 : -1, std::memory_order_release);
    g_reg.started.notify_all();
    return nullptr;
}

bool startDetached(void* (*fn)(void*), void* arg, const char* name)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_setname_np(t, name);
    return true;
}

// Starts the back end on first use and waits for it at most waitMs.
Registry& registry(int waitMs = WAVE_CALL_BOUND_MS)
{
    std::unique_lock<std::mutex> g(g_reg.lock);
    if (!g_reg.begun) {
        g_reg.begun = true;
        const char* sel = std::getenv("QUILLON_AUDIO");
        const std::string s = sel ? sel : "";
        if (s == "none") g_reg.backend = Backend::None;
        else if (s == "portaudio-output-only") g_reg.backend = Backend::OutputOnly;
        if (g_reg.backend == Backend::None) {
            g_reg.state = -1;
            return g_reg;
        }
        snd_lib_error_set_handler(silentAlsaErrors);
        silenceJack();
        if (!startDetached(backendStart, nullptr, "snd-start")) {
            g_reg.state = -1;
            return g_reg;
        }
    }
    // Once a caller has waited the whole bound in vain the back end counts
    // as late: later callers get their answer at once until it is ready.
    if (!g_reg.late && !g_reg.started.wait_for(g, std::chrono::milliseconds(waitMs),
                                               [] { return g_reg.state.load() != 0; }))
        g_reg.late = true;
    return g_reg;
}

bool ready(const Registry& r) { return r.state.load(std::memory_order_acquire) == 1; }

int deviceName(const Registry& r, const std::vector<PaDeviceIndex>& list, int id, char* name, int capacity)
{
    if (!ready(r) || id < 0 || id >= static_cast<int>(list.size()) || !name || capacity <= 0)
        return WAVE_ERR_BADDEVICE;
    const PaDeviceInfo* di = Pa_GetDeviceInfo(list[id]);
    if (!di) return WAVE_ERR_BADDEVICE;
    std::snprintf(name, capacity, "%s", di->name);
    return WAVE_OK;
}

}  // namespace

// One open stream, playback or capture.
struct WaveStream {
    bool input = false;
    PaStream* stream = nullptr;
    WaveFormat fmt{};
    WaveCallback cb = nullptr;
    void* instance = nullptr;
    void* handle = nullptr;          // the WaveOut* / WaveIn* given to callbacks

    HdrRing<RING> submitted;         // owner -> real-time callback
    HdrRing<RING> done;              // real-time callback -> helper thread
    WaveHdr* current = nullptr;      // header the callback is working on
    uint32_t curPos = 0;
    std::atomic<uint32_t> dropped{0};

    std::atomic<int> pending{0};     // queued and not yet handed back to the owner
    std::atomic<int> queued{0};      // queued and not yet finished by the stream
    std::atomic<bool> running{false};
    std::atomic<unsigned> runs{0};   // counts starts, so the helper restarts its watch
    bool paused = false;             // playback: halted by pause, until restart (under ctl)
    std::atomic<bool> quit{false};
    sem_t wake;
    pthread_t helper{};
    bool helperStarted = false;
    std::mutex idleLock;             // helper -> owner: "all handed back"
    std::condition_variable idle;
    std::mutex ctl;                  // serialises the owner's control calls

    // Loss: set once; the callback checks it on entry and leaves the
    // headers alone from then on (inCallback lets the setter wait for a
    // callback already inside).
    std::atomic<bool> lost{false};
    std::atomic<bool> hung{false};   // a back-end call on it did not return in time
    std::atomic<bool> lossTold{false};
    std::atomic<const char*> lostReason{""};
    std::atomic<int> inCallback{0};
    std::atomic<uint32_t> moves{0};  // callbacks so far
};

struct WaveOut {
    WaveStream s;
};
struct WaveIn {
    WaveStream s;
};

namespace {

void handBack(WaveStream& ws, WaveHdr* h)
{
    ws.queued.fetch_sub(1, std::memory_order_relaxed);
    ws.done.push(h);
    sem_post(&ws.wake);
}

// Marks the stream lost (once) and waits until no callback is inside this
// layer: the callback never blocks here, so that is a matter of microseconds.
// The helper tells the owner.
void markLost(WaveStream& ws, const char* reason)
{
    bool was = false;
    if (!ws.lost.compare_exchange_strong(was, true)) return;
    ws.lostReason.store(reason);
    for (int i = 0; i < 2000 && ws.inCallback.load() != 0; ++i) usleep(50);
    ws.running.store(false);
    if (ws.helperStarted) sem_post(&ws.wake);
}

// Guards the real-time callback: false when the stream is lost.
struct CallbackEntry {
    explicit CallbackEntry(WaveStream& s) : ws(s)
    {
        ws.inCallback.fetch_add(1);
        ok = !ws.lost.load();
        if (ok) ws.moves.fetch_add(1, std::memory_order_relaxed);
    }
    ~CallbackEntry() { ws.inCallback.fetch_sub(1); }
    WaveStream& ws;
    bool ok;
};

int outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user)
{
    auto& ws = *static_cast<WaveStream*>(user);
    CallbackEntry entry(ws);
    auto* out = static_cast<uint8_t*>(output);
    uint32_t need = static_cast<uint32_t>(frames) * ws.fmt.blockAlign;
    if (!entry.ok) {
        std::memset(out, 0, need);
        return paAbort;
    }
    while (need > 0) {
        if (!ws.current) {
            ws.current = ws.submitted.pop();
            ws.curPos = 0;
            if (!ws.current) {
                std::memset(out, 0, need);
                break;
            }
        }
        WaveHdr* h = ws.current;
        uint32_t n = h->bufferLength - ws.curPos;
        if (n > need) n = need;
        std::memcpy(out, h->data + ws.curPos, n);
        out += n;
        need -= n;
        ws.curPos += n;
        if (ws.curPos >= h->bufferLength) {
            ws.current = nullptr;
            handBack(ws, h);
        }
    }
    return paContinue;
}

int inputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user)
{
    auto& ws = *static_cast<WaveStream*>(user);
    CallbackEntry entry(ws);
    if (!entry.ok) return paAbort;
    const auto* in = static_cast<const uint8_t*>(input);
    uint32_t have = static_cast<uint32_t>(frames) * ws.fmt.blockAlign;
    while (have > 0) {
        if (!ws.current) {
            ws.current = ws.submitted.pop();
            ws.curPos = 0;
            if (!ws.current) {
                ws.dropped.fetch_add(have / ws.fmt.blockAlign, std::memory_order_relaxed);
                break;
            }
        }
        WaveHdr* h = ws.current;
        uint32_t n = h->bufferLength - ws.curPos;
        if (n > have) n = have;
        if (in) std::memcpy(h->data + ws.curPos, in, n);
        else std::memset(h->data + ws.curPos, 0, n);
        if (in) in += n;
        have -= n;
        ws.curPos += n;
        if (ws.curPos >= h->bufferLength) {
            h->bytesRecorded = ws.curPos;
            ws.current = nullptr;
            handBack(ws, h);
        }
    }
    return paContinue;
}

int64_t monoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Delivers finished headers; while the stream runs it also wakes every half
// stall period to see that the stream still moves (a sound server that
// dies ends PortAudio's callbacks without a word).
void* helperMain(void* arg)
{
    auto& ws = *static_cast<WaveStream*>(arg);
    unsigned seenRuns = ws.runs.load();
    uint32_t seenMoves = ws.moves.load();
    int64_t movedAt = monoMs();
    for (;;) {
        if (ws.running.load()) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            ts.tv_nsec += WAVE_STALL_MS / 2 * 1000000L;
            ts.tv_sec += ts.tv_nsec / 1000000000L;
            ts.tv_nsec %= 1000000000L;
            while (sem_clockwait(&ws.wake, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
            }
        } else {
            while (sem_wait(&ws.wake) != 0 && errno == EINTR) {
            }
        }
        WaveHdr* h;
        while ((h = ws.done.pop()) != nullptr) {
            h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
            if (ws.cb) ws.cb(ws.handle, ws.input ? WIM_DATA : WOM_DONE, ws.instance, h);
            if (ws.pending.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> g(ws.idleLock);
                ws.idle.notify_all();
            }
        }
        const int64_t now = monoMs();
        const unsigned runs = ws.runs.load();
        const uint32_t moves = ws.moves.load(std::memory_order_relaxed);
        if (runs != seenRuns || moves != seenMoves) {
            seenRuns = runs;
            seenMoves = moves;
            movedAt = now;
        } else if (ws.running.load() && now - movedAt >= WAVE_STALL_MS) {
            markLost(ws, "the stream stopped moving for 1 s");
        }
        if (ws.lost.load() && !ws.lossTold.exchange(true) && ws.cb)
            ws.cb(ws.handle, ws.input ? WIM_LOST : WOM_LOST, ws.instance, nullptr);
        if (ws.quit.load()) break;
    }
    return nullptr;
}

// One call into the back end, bounded; a call that does not return in time
// loses the stream, and no other call is made on it while that one may still
// run. A lost stream gets only its close (evenIfLost). Returns the PortAudio
// result, or WAVE_ERR_LOST.
int backendCall(WaveStream& ws, const char* lateReason, std::function<int()> fn, bool evenIfLost = false)
{
    if (ws.hung.load() || (ws.lost.load() && !evenIfLost)) return WAVE_ERR_LOST;
    int rc = 0;
    if (!waveRunBounded(std::move(fn), WAVE_CALL_BOUND_MS, &rc)) {
        ws.hung.store(true);
        markLost(ws, lateReason);
        return WAVE_ERR_LOST;
    }
    return rc;
}

int openStream(WaveStream& ws, bool input, const std::vector<PaDeviceIndex>& list, int id,
               const WaveFormat* fmt, WaveCallback cb, void* instance, void* handle)
{
    if (!fmt || fmt->blockAlign <= 0 || fmt->channels <= 0 || fmt->bitsPerSample != 16)
        return WAVE_ERR_INVALPARAM;
    PaDeviceIndex dev;
    if (id == WAVE_MAPPER) {
        if (list.empty()) return WAVE_ERR_BADDEVICE;
        dev = list[0];
    } else {
        if (id < 0 || id >= static_cast<int>(list.size())) return WAVE_ERR_BADDEVICE;
        dev = list[id];
    }
    const PaDeviceInfo* di = Pa_GetDeviceInfo(dev);
    if (!di) return WAVE_ERR_BADDEVICE;
    ws.input = input;
    ws.fmt = *fmt;
    ws.cb = cb;
    ws.instance = instance;
    ws.handle = handle;
    PaStreamParameters p{};
    p.device = dev;
    p.channelCount = fmt->channels;
    p.sampleFormat = paInt16;
    // Periods of one voice frame (20 ms) for playback and one capture buffer
    // (40 ms) for capture, and a device buffer of a few periods: the sound
    // server then asks once per period rather than every few milliseconds,
    // and the voice keeps its timing.
    const unsigned long framesPerBuffer = static_cast<unsigned long>(fmt->samplesPerSec / (input ? 25 : 50));
    p.suggestedLatency = input ? 0.080 : 0.060;
    WaveStream* wsp = &ws;
    const int e = backendCall(ws, "no answer to the open within 2 s", [wsp, p, input, fmt = *fmt, framesPerBuffer] {
        std::lock_guard<std::mutex> pa(g_paLock);
        PaStream* st = nullptr;
        const PaError r = Pa_OpenStream(&st, input ? &p : nullptr, input ? nullptr : &p, fmt.samplesPerSec,
                                        framesPerBuffer, paClipOff, input ? inputCallback : outputCallback, wsp);
        if (r == paNoError) wsp->stream = st;
        return static_cast<int>(r);
    });
    if (e == WAVE_ERR_LOST) return WAVE_ERR_LOST;
    if (e != paNoError) {
        ws.stream = nullptr;
        return WAVE_ERR_BACKEND;
    }
    sem_init(&ws.wake, 0, 0);
    if (pthread_create(&ws.helper, nullptr, helperMain, &ws) != 0) {
        std::lock_guard<std::mutex> pa(g_paLock);
        Pa_CloseStream(ws.stream);
        sem_destroy(&ws.wake);
        ws.stream = nullptr;
        return WAVE_ERR_NOMEM;
    }
    pthread_setname_np(ws.helper, input ? "snd-in-done" : "snd-out-done");
    ws.helperStarted = true;
    if (cb) cb(handle, input ? WIM_OPEN : WOM_OPEN, instance, nullptr);
    return WAVE_OK;
}

int startStream(WaveStream& ws)
{
    if (ws.lost.load()) return WAVE_ERR_LOST;
    if (ws.running.load()) return WAVE_OK;
    PaStream* st = ws.stream;
    const int e = backendCall(ws, "no answer to the start within 2 s", [st] { return static_cast<int>(Pa_StartStream(st)); });
    if (e == WAVE_ERR_LOST) return WAVE_ERR_LOST;
    if (e != paNoError) return WAVE_ERR_BACKEND;
    ws.runs.fetch_add(1);
    ws.running.store(true);
    // The helper starts watching the stream's moves.
    sem_post(&ws.wake);
    return WAVE_OK;
}

// Stops the real-time callback; afterwards the owner may touch its state.
// A lost stream's callback is already kept out.
void haltStream(WaveStream& ws)
{
    if (!ws.running.load() || ws.lost.load()) {
        ws.running.store(false);
        return;
    }
    PaStream* st = ws.stream;
    backendCall(ws, "no answer to the stop within 2 s", [st] { return static_cast<int>(Pa_StopStream(st)); });
    ws.running.store(false);
}

// With the callback halted: hand back the partly done header (when asked)
// and every queued one, then wait until the helper has delivered them all.
void returnAll(WaveStream& ws, bool includeQueued)
{
    if (ws.current) {
        if (ws.input) ws.current->bytesRecorded = ws.curPos;
        handBack(ws, ws.current);
        ws.current = nullptr;
        ws.curPos = 0;
    }
    if (includeQueued) {
        WaveHdr* h;
        while ((h = ws.submitted.pop()) != nullptr) {
            if (ws.input) h->bytesRecorded = 0;
            handBack(ws, h);
        }
    }
    if (includeQueued) {
        std::unique_lock<std::mutex> g(ws.idleLock);
        ws.idle.wait(g, [&] { return ws.pending.load() == 0; });
    }
}

int queueHeader(WaveStream& ws, WaveHdr* h)
{
    if (!h || !h->data || h->bufferLength == 0) return WAVE_ERR_INVALPARAM;
    if (!(h->flags & WHDR_PREPARED)) return WAVE_ERR_UNPREPARED;
    if (h->flags & WHDR_INQUEUE) return WAVE_ERR_STILLPLAYING;
    if (ws.lost.load()) return WAVE_ERR_LOST;
    h->flags = (h->flags & ~WHDR_DONE) | WHDR_INQUEUE;
    h->bytesRecorded = 0;
    ws.pending.fetch_add(1);
    ws.queued.fetch_add(1);
    if (!ws.submitted.push(h)) {
        ws.pending.fetch_sub(1);
        ws.queued.fetch_sub(1);
        h->flags &= ~WHDR_INQUEUE;
        return WAVE_ERR_NOMEM;
    }
    return WAVE_OK;
}

int prepare(WaveHdr* h)
{
    if (!h || !h->data) return WAVE_ERR_INVALPARAM;
    h->flags |= WHDR_PREPARED;
    return WAVE_OK;
}

int unprepare(WaveHdr* h)
{
    if (!h) return WAVE_ERR_INVALPARAM;
    if (h->flags & WHDR_INQUEUE) return WAVE_ERR_STILLPLAYING;
    h->flags &= ~WHDR_PREPARED;
    return WAVE_OK;
}

// A live stream with queued buffers is refused (reset first); a lost one
// hands them back. Returns true in *keep when the stream's memory must
// outlive the close (a back-end call may still hold it).
int closeStream(WaveStream& ws, bool* keep)
{
    {
        std::lock_guard<std::mutex> g(ws.ctl);
        if (!ws.lost.load() && ws.queued.load() > 0) return WAVE_ERR_STILLPLAYING;
        haltStream(ws);
        if (ws.lost.load()) returnAll(ws, true);
        // Finished buffers still on their way to the owner are delivered first.
        std::unique_lock<std::mutex> w(ws.idleLock);
        ws.idle.wait(w, [&] { return ws.pending.load() == 0; });
        w.unlock();
        // A stream that stopped moving (its server went away) is still
        // closed, bounded, so its back-end threads end.
        PaStream* st = ws.stream;
        if (st && backendCall(ws, "no answer to the close within 2 s", [st] {
                std::lock_guard<std::mutex> pa(g_paLock);
                return static_cast<int>(Pa_CloseStream(st));
            }, true) != WAVE_ERR_LOST)
            ws.stream = nullptr;
    }
    ws.quit.store(true);
    sem_post(&ws.wake);
    if (ws.helperStarted) pthread_join(ws.helper, nullptr);
    ws.helperStarted = false;
    sem_destroy(&ws.wake);
    if (ws.cb) ws.cb(ws.handle, ws.input ? WIM_CLOSE : WOM_CLOSE, ws.instance, nullptr);
    // The memory stays while a back-end call or the stream may still use it.
    *keep = ws.hung.load() || ws.stream != nullptr;
    return WAVE_OK;
}

struct BoundedJob {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::function<int()> fn;
};

void* boundedMain(void* arg)
{
    auto* holder = static_cast<std::shared_ptr<BoundedJob>*>(arg);
    std::shared_ptr<BoundedJob> job = std::move(*holder);
    delete holder;
    const int rc = job->fn();
    {
        std::lock_guard<std::mutex> g(job->m);
        job->rc = rc;
        job->done = true;
    }
    job->cv.notify_all();
    return nullptr;
}

}  // namespace

// ---- bounded calls -----------------------------------------------------------------
bool waveRunBounded(std::function<int()> fn, int ms, int* rc)
{
    auto job = std::make_shared<BoundedJob>();
    job->fn = std::move(fn);
    auto* holder = new (std::nothrow) std::shared_ptr<BoundedJob>(job);
    if (!holder) return false;
    if (!startDetached(boundedMain, holder, "snd-call")) {
        delete holder;
        return false;
    }
    std::unique_lock<std::mutex> g(job->m);
    if (!job->cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return job->done; })) return false;
    if (rc) *rc = job->rc;
    return true;
}

// ---- sharing the back end ----------------------------------------------------------
int waveBackendState()
{
    const int st = registry().state.load(std::memory_order_acquire);
    return st;
}

bool waveBackendAcquire()
{
    Registry& r = registry();
    if (!ready(r)) return false;
    std::lock_guard<std::mutex> pa(g_paLock);
    return Pa_Initialize() == paNoError;
}

void waveBackendRelease()
{
    std::lock_guard<std::mutex> pa(g_paLock);
    Pa_Terminate();
}

std::unique_lock<std::mutex> waveBackendOpenCloseGuard()
{
    return std::unique_lock<std::mutex>(g_paLock);
}

int waveBackendProblem(char* text, int capacity)
{
    if (!text || capacity <= 0) return -1;
    Registry& r = registry();
    const int state = r.state.load(std::memory_order_acquire);
    if (r.backend == Backend::None) {
        std::snprintf(text, capacity, "Device: none\nReason: audio is switched off (QUILLON_AUDIO=none)");
        return 0;
    }
    if (state == 0) {
        std::snprintf(text, capacity, "Device: the default sound device\nReason: the sound system did not "
                      "answer within %d ms", WAVE_CALL_BOUND_MS);
        return 0;
    }
    PaError err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        err = r.paError;
    }
    if (state < 0) {
        std::snprintf(text, capacity, "Device: the default sound device\nReason: the audio library could not start%s%s",
                      err != paNoError ? ": " : "", err != paNoError ? Pa_GetErrorText(err) : "");
        return 0;
    }
    // Name the host API the devices were looked for in (ALSA on Linux).
    const char* apiName = "the audio library";
    {
        std::lock_guard<std::mutex> pa(g_paLock);
        const PaHostApiIndex api = Pa_GetDefaultHostApi();
        const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
        if (info && info->name) apiName = info->name;
    }
    std::snprintf(text, capacity, "Device: the default sound device of %s (\"default\")\nReason: %s", apiName,
                  r.outs.empty() && r.ins.empty() ? "no playback or capture device was found"
                  : r.outs.empty()                ? "no playback device was found"
                                                  : "no capture device was found");
    return 0;
}

// ---- device lists -------------------------------------------------------------------
int waveOutGetNumDevs()
{
    Registry& r = registry();
    return ready(r) ? static_cast<int>(r.outs.size()) : 0;
}
int waveInGetNumDevs()
{
    Registry& r = registry();
    return ready(r) ? static_cast<int>(r.ins.size()) : 0;
}
int waveOutGetDevName(int id, char* name, int capacity)
{
    Registry& r = registry();
    return deviceName(r, r.outs, id, name, capacity);
}
int waveInGetDevName(int id, char* name, int capacity)
{
    Registry& r = registry();
    return deviceName(r, r.ins, id, name, capacity);
}

// ---- playback -----------------------------------------------------------------------
int waveOutOpen(WaveOut** out, int id, const WaveFormat* fmt, WaveCallback cb, void* instance)
{
    if (!out) return WAVE_ERR_INVALPARAM;
    *out = nullptr;
    Registry& r = registry();
    if (!ready(r)) return WAVE_ERR_BADDEVICE;
    auto* wo = new (std::nothrow) WaveOut;
    if (!wo) return WAVE_ERR_NOMEM;
    int rc = openStream(wo->s, false, r.outs, id, fmt, cb, instance, wo);
    if (rc == WAVE_ERR_LOST) return rc;   // the open may still finish: wo is kept
    if (rc == WAVE_OK) rc = startStream(wo->s);
    if (rc != WAVE_OK) {
        bool keep = false;
        if (wo->s.stream || wo->s.helperStarted) closeStream(wo->s, &keep);
        if (!keep) delete wo;
        return rc;
    }
    *out = wo;
    return WAVE_OK;
}

int waveOutPrepareHeader(WaveOut* wo, WaveHdr* hdr) { return wo ? prepare(hdr) : WAVE_ERR_INVALPARAM; }
int waveOutUnprepareHeader(WaveOut* wo, WaveHdr* hdr) { return wo ? unprepare(hdr) : WAVE_ERR_INVALPARAM; }

int waveOutWrite(WaveOut* wo, WaveHdr* hdr)
{
    if (!wo) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wo->s.ctl);
    return queueHeader(wo->s, hdr);
}

int waveOutReset(WaveOut* wo)
{
    if (!wo) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wo->s.ctl);
    haltStream(wo->s);
    returnAll(wo->s, true);
    return wo->s.paused ? (wo->s.lost.load() ? WAVE_ERR_LOST : WAVE_OK) : startStream(wo->s);
}

int waveOutPause(WaveOut* wo)
{
    if (!wo) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wo->s.ctl);
    wo->s.paused = true;
    haltStream(wo->s);
    return wo->s.lost.load() ? WAVE_ERR_LOST : WAVE_OK;
}

int waveOutRestart(WaveOut* wo)
{
    if (!wo) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wo->s.ctl);
    wo->s.paused = false;
    return startStream(wo->s);
}

bool waveOutRunning(WaveOut* wo) { return wo && wo->s.running.load(); }

int waveOutClose(WaveOut* wo)
{
    if (!wo) return WAVE_ERR_INVALPARAM;
    bool keep = false;
    const int rc = closeStream(wo->s, &keep);
    if (rc == WAVE_OK && !keep) delete wo;
    return rc;
}

// ---- capture ------------------------------------------------------------------------
int waveInOpen(WaveIn** in, int id, const WaveFormat* fmt, WaveCallback cb, void* instance)
{
    if (!in) return WAVE_ERR_INVALPARAM;
    *in = nullptr;
    Registry& r = registry();
    if (!ready(r)) return WAVE_ERR_BADDEVICE;
    auto* wi = new (std::nothrow) WaveIn;
    if (!wi) return WAVE_ERR_NOMEM;
    const int rc = openStream(wi->s, true, r.ins, id, fmt, cb, instance, wi);
    if (rc == WAVE_ERR_LOST) return rc;   // the open may still finish: wi is kept
    if (rc != WAVE_OK) {
        delete wi;
        return rc;
    }
    *in = wi;
    return WAVE_OK;
}

int waveInPrepareHeader(WaveIn* wi, WaveHdr* hdr) { return wi ? prepare(hdr) : WAVE_ERR_INVALPARAM; }
int waveInUnprepareHeader(WaveIn* wi, WaveHdr* hdr) { return wi ? unprepare(hdr) : WAVE_ERR_INVALPARAM; }

int waveInAddBuffer(WaveIn* wi, WaveHdr* hdr)
{
    if (!wi) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wi->s.ctl);
    return queueHeader(wi->s, hdr);
}

int waveInStart(WaveIn* wi)
{
    if (!wi) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wi->s.ctl);
    return startStream(wi->s);
}

int waveInStop(WaveIn* wi)
{
    if (!wi) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wi->s.ctl);
    haltStream(wi->s);
    if (wi->s.current && wi->s.curPos > 0) returnAll(wi->s, false);
    return wi->s.lost.load() ? WAVE_ERR_LOST : WAVE_OK;
}

int waveInReset(WaveIn* wi)
{
    if (!wi) return WAVE_ERR_INVALPARAM;
    std::lock_guard<std::mutex> g(wi->s.ctl);
    haltStream(wi->s);
    returnAll(wi->s, true);
    return wi->s.lost.load() ? WAVE_ERR_LOST : WAVE_OK;
}

int waveInClose(WaveIn* wi)
{
    if (!wi) return WAVE_ERR_INVALPARAM;
    bool keep = false;
    const int rc = closeStream(wi->s, &keep);
    if (rc == WAVE_OK && !keep) delete wi;
    return rc;
}

bool waveInRunning(WaveIn* wi) { return wi && wi->s.running.load(); }

uint32_t waveInDroppedFrames(WaveIn* wi)
{
    return wi ? wi->s.dropped.load(std::memory_order_relaxed) : 0;
}

bool waveOutLost(WaveOut* wo) { return wo && wo->s.lost.load(); }
bool waveInLost(WaveIn* wi) { return wi && wi->s.lost.load(); }
const char* waveOutLostReason(WaveOut* wo) { return wo ? wo->s.lostReason.load() : ""; }
const char* waveInLostReason(WaveIn* wi) { return wi ? wi->s.lostReason.load() : ""; }
