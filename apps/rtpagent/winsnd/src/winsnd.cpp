// winsnd: playback and capture for the voice path on the project's wave
// layer, with G.711/G.729 encoding of the captured microphone.
#include "winsnd.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "concontext.h"
#include "pos.h"
#include "rtpagent.h"

WinSndManager g_winSnd;

namespace {

G729Encoder* g_encoder = nullptr;   // used by the audio thread only
G729Decoder* g_decoder = nullptr;   // used by the receive thread only (under lifeLock)

const WaveFormat kVoiceFormat{1, VOICE_RATE, 16, 2, VOICE_RATE * 2};

// True while the devices are open for a call (audio thread only).
bool g_devicesRunning = false;

// Start and stop are asked of the audio thread: asked counts the requests,
// answered the ones it has carried out.
std::mutex g_answerLock;
std::condition_variable g_answered;
uint64_t g_askedSeq = 0;
uint64_t g_answeredSeq = 0;

std::atomic<WinSndLossReporter> g_lossReporter{nullptr};
char g_backendNote[160] = "";

// The second payload of the last captured block, sent WINSND_PACE_MS after
// the first (audio thread only).
struct PendingHalf {
    bool have = false;
    int64_t dueMs = 0;
    int pt = 0;
    int16_t samples[VOICE_FRAME_SAMPLES];
};
PendingHalf g_half;

int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// G.729 silence: two 10-byte frames.
const uint8_t kG729Silence[VOICE_G729_PAYLOAD] = {0x78, 0x52, 0x80, 0xA0, 0x00, 0xFA, 0xD1,
                                                  0x00, 0x00, 0x56, 0x78, 0x3A, 0x45, 0x60,
                                                  0x00, 0x1A, 0xDE, 0x12, 0x48, 0x56};

int hdrIndex(const WaveHdr* base, const WaveHdr* h, int count)
{
    const long i = h - base;
    return (i >= 0 && i < count) ? static_cast<int>(i) : -1;
}

void eventSet(WinSndEvent& e)
{
    std::lock_guard<std::mutex> g(e.lock);
    e.signalled = true;
    e.cv.notify_one();
}

// Waits for the event, or until deadlineMs (0: no deadline); false when the
// thread is asked to end.
bool eventWait(WinSndDevice* dev, int64_t deadlineMs)
{
    std::unique_lock<std::mutex> g(dev->wakeEvent.lock);
    auto woken = [&] { return dev->wakeEvent.signalled || dev->threadQuit.load(); };
    if (deadlineMs > 0) {
        const int64_t wait = deadlineMs - nowMs();
        if (wait > 0) dev->wakeEvent.cv.wait_for(g, std::chrono::milliseconds(wait), woken);
    } else {
        dev->wakeEvent.cv.wait(g, woken);
    }
    dev->wakeEvent.signalled = false;
    return !dev->threadQuit.load();
}

void openOutput(WinSndDevice* dev);
void openInput(WinSndDevice* dev);
void closeOutput(WinSndDevice* dev);
void closeInput(WinSndDevice* dev);
void sendDueHalf(bool now);

void answerRequests(uint64_t seq)
{
    {
        std::lock_guard<std::mutex> g(g_answerLock);
        if (seq > g_answeredSeq) g_answeredSeq = seq;
    }
    g_answered.notify_all();
}

void reportLoss(WinSndDevice* dev, const char* kind, const char* reason)
{
    if (dev->lossReported) return;
    dev->lossReported = true;
    const int card = dev == winsnd_output_device() ? WINSND_CARD_OUT : WINSND_CARD_IN;
    char text[300];
    std::snprintf(text, sizeof text, "Sound device lost: %s (%s): %s", g_winSnd.cards[card].name, kind, reason);
    posLogPrint("RTP] %s\n", text);
    if (WinSndLossReporter fn = g_lossReporter.load()) fn(text);
}

// Opens a device for the call, or again after a loss; a failure counts as a
// loss and is tried again later.
void bringUp(WinSndDevice* dev, bool output, int64_t now)
{
    if (!dev || (output ? dev->outHandle != nullptr : dev->inHandle != nullptr)) return;
    if (dev->retryAtMs && now < dev->retryAtMs) return;
    dev->lostSignal = false;
    if (output) openOutput(dev);
    else openInput(dev);
    const bool up = output ? dev->outHandle != nullptr : dev->inHandle != nullptr;
    if (up) {
        if (dev->lossReported) posLogPrint("RTP] Sound device back: %s\n",
                                           g_winSnd.cards[output ? WINSND_CARD_OUT : WINSND_CARD_IN].name);
        dev->lossReported = false;
        dev->retryAtMs = 0;
        return;
    }
    dev->retryAtMs = now + WINSND_RETRY_MS;
    reportLoss(dev, output ? "playback" : "microphone", "it cannot be opened");
}

// A device the wave layer reported lost is closed (without waiting on the
// back end) and tried again after WINSND_RETRY_MS.
void checkLoss(WinSndDevice* dev, bool output, int64_t now)
{
    if (!dev || !dev->lostSignal.exchange(false)) return;
    const char* reason = output ? waveOutLostReason(dev->outHandle) : waveInLostReason(dev->inHandle);
    if (output ? !dev->outHandle : !dev->inHandle) return;
    reportLoss(dev, output ? "playback" : "microphone", reason && *reason ? reason : "it stopped");
    if (output) closeOutput(dev);
    else closeInput(dev);
    dev->retryAtMs = now + WINSND_RETRY_MS;
}

void startDevices(WinSndDevice* out, WinSndDevice* in)
{
    // Nothing captured or queued between calls reaches this call.
    winsnd_queue_flush(&g_winSnd.playbackQueue);
    if (in) winsnd_queue_flush(&in->captureQueue);
    g_half.have = false;
    const int64_t now = nowMs();
    for (WinSndDevice* d : {out, in}) {
        if (!d) continue;
        d->retryAtMs = 0;
        d->lossReported = false;
    }
    if (out) {
        out->overrun = 0;
        out->nsamples = 0;
        bringUp(out, true, now);
    }
    if (in && g_winSnd.hasIn.load()) bringUp(in, false, now);
    g_devicesRunning = true;
}

// At a call's end: what is still queued for playback belongs to the ended
// call and is dropped with the devices.
void stopDevices(WinSndDevice* out, WinSndDevice* in)
{
    g_devicesRunning = false;
    g_half.have = false;
    if (out) {
        closeOutput(out);
        out->overrun = 0;
        out->nsamples = 0;
    }
    if (in) {
        closeInput(in);
        winsnd_queue_flush(&in->captureQueue);
    }
}

void* winsnd_thread(void* arg)
{
    auto* dev = static_cast<WinSndDevice*>(arg);
    for (;;) {
        WinSndDevice* in = winsnd_input_device();
        int64_t deadline = 0;
        if (g_half.have) deadline = g_half.dueMs;
        if (g_devicesRunning) {
            for (WinSndDevice* d : {dev, in}) {
                if (d && d->retryAtMs && (deadline == 0 || d->retryAtMs < deadline)) deadline = d->retryAtMs;
            }
        }
        if (!eventWait(dev, deadline)) break;
        std::lock_guard<std::mutex> g(g_winSnd.processLock);
        uint64_t asked;
        {
            std::lock_guard<std::mutex> a(g_answerLock);
            asked = g_askedSeq;
        }
        const bool want = dev->InserviceFlag.load() != 0;
        if (want && !g_devicesRunning) startDevices(dev, in);
        else if (!want && g_devicesRunning) stopDevices(dev, in);
        answerRequests(asked);
        // A wake-up that arrives after the call's end finds the devices
        // halted: nothing is encoded, sent or written between calls.
        if (!g_devicesRunning) continue;
        const int64_t now = nowMs();
        checkLoss(dev, true, now);
        if (in) checkLoss(in, false, now);
        bringUp(dev, true, now);
        if (in && g_winSnd.hasIn.load()) bringUp(in, false, now);
        if (g_winSnd.hasIn.load() && in) winsnd_read_process(in);
        else sendDueHalf(false);
        if (g_winSnd.hasOut.load()) winsnd_write_process(dev);
    }
    std::lock_guard<std::mutex> g(g_winSnd.processLock);
    if (g_devicesRunning) stopDevices(dev, winsnd_input_device());
    return nullptr;
}

int startAudioThread(WinSndDevice* dev)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setstacksize(&attr, posStackBytes(WINSND_THREAD_STACK));
    const int rc = pthread_create(&dev->thread, &attr, winsnd_thread, dev);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        posLogPrint("RTP] Err! audio thread start failed (%d)\n", rc);
        return -1;
    }
    pthread_setname_np(dev->thread, "snd-audio");
    dev->threadStarted = true;
    return 0;
}

// Ends the audio thread, which closes the devices first. Bounded: when the
// back end holds it beyond WINSND_ANSWER_MS plus one back-end bound, it is
// left to end by itself and false tells the caller to keep what it uses.
bool stopAudioThread(WinSndDevice* dev)
{
    if (!dev || !dev->threadStarted) return true;
    dev->threadQuit.store(true);
    eventSet(dev->wakeEvent);
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (WINSND_ANSWER_MS + 2 * WAVE_CALL_BOUND_MS) / 1000 + 1;
    if (pthread_timedjoin_np(dev->thread, nullptr, &until) != 0) {
        posLogPrint("RTP] Err! the audio thread does not end: the sound devices are left open\n");
        pthread_detach(dev->thread);
        dev->threadStarted = false;
        return false;
    }
    dev->threadStarted = false;
    return true;
}

// Asks the audio thread to apply InserviceFlag and waits a moment for it.
void askAudioThread(WinSndDevice* out)
{
    uint64_t seq;
    {
        std::lock_guard<std::mutex> g(g_answerLock);
        seq = ++g_askedSeq;
    }
    eventSet(out->wakeEvent);
    std::unique_lock<std::mutex> g(g_answerLock);
    if (!g_answered.wait_for(g, std::chrono::milliseconds(WINSND_ANSWER_MS), [&] { return g_answeredSeq >= seq; }))
        posLogPrint("RTP] the sound devices are slow to answer: the audio thread goes on with them\n");
}

// Hands one capture header to the recorder with a fresh block of length bytes.
void add_input_buffer(WinSndDevice* dev, int idx, int length)
{
    WaveHdr* h = &dev->inHdr[idx];
    WinSndBlock* b = winsnd_allocb(length);
    if (!b) {
        dev->inHdrFree[idx].store(1, std::memory_order_release);
        return;
    }
    *h = WaveHdr{};
    h->data = b->wptr;
    h->bufferLength = static_cast<uint32_t>(length);
    h->user = reinterpret_cast<uintptr_t>(b);
    if (waveInPrepareHeader(dev->inHandle, h) != WAVE_OK || waveInAddBuffer(dev->inHandle, h) != WAVE_OK) {
        winsnd_freeb(b);
        h->user = 0;
        // Tried again at the next re-arm.
        dev->inHdrFree[idx].store(1, std::memory_order_release);
    }
}

void rearmInputs(WinSndDevice* dev)
{
    if (!dev->inHandle) return;
    for (int i = 0; i < WINSND_IN_HDRS; ++i) {
        if (dev->inHdrFree[i].exchange(0, std::memory_order_acq_rel)) {
            waveInUnprepareHeader(dev->inHandle, &dev->inHdr[i]);
            add_input_buffer(dev, i, WINSND_IN_BYTES);
        }
    }
}

void openOutput(WinSndDevice* dev)
{
    dev->statInput = 0;
    dev->statOutput = 0;
    dev->statNotPlayed = 0;
    WaveOut* wo = nullptr;
    int rc = waveOutOpen(&wo, dev->deviceId, &dev->format, write_callback, dev);
    if (rc != WAVE_OK && dev->deviceId != WAVE_MAPPER)
        rc = waveOutOpen(&wo, WAVE_MAPPER, &dev->format, write_callback, dev);
    if (rc != WAVE_OK) {
        posLogPrint("RTP] Err! wave-out device %d cannot be opened (%d)\n", dev->deviceId, rc);
        dev->outHandle = nullptr;
        return;
    }
    dev->outHandle = wo;
    dev->outcurbuf = 0;
    dev->overrun = 0;
    dev->nsamples = 0;
    for (auto& d : dev->outHdrDone) d.store(0);
}

void openInput(WinSndDevice* dev)
{
    dev->statInput = 0;
    dev->statOutput = 0;
    dev->statNotPlayed = 0;
    WaveIn* wi = nullptr;
    int rc = waveInOpen(&wi, dev->deviceId, &dev->format, read_callback, dev);
    if (rc != WAVE_OK && dev->deviceId != WAVE_MAPPER)
        rc = waveInOpen(&wi, WAVE_MAPPER, &dev->format, read_callback, dev);
    if (rc != WAVE_OK) {
        posLogPrint("RTP] Err! wave-in device %d cannot be opened (%d)\n", dev->deviceId, rc);
        dev->inHandle = nullptr;
        return;
    }
    dev->inHandle = wi;
    const int bytes = dev->format.avgBytesPerSec * 320 / 8000;   // 640 bytes, 40 ms
    for (int i = 0; i < WINSND_IN_HDRS; ++i) {
        dev->inHdrFree[i].store(0);
        add_input_buffer(dev, i, bytes);
    }
    if (waveInStart(wi) != WAVE_OK) posLogPrint("RTP] Err! wave-in start failed\n");
}

// Halts and closes the device; a lost one still hands back every header,
// so its blocks are released all the same.
void closeOutput(WinSndDevice* dev)
{
    if (!dev->outHandle) return;
    waveOutPause(dev->outHandle);
    waveOutReset(dev->outHandle);
    // After the reset every written header is back (done); release them all.
    for (int i = 0; i < WINSND_OUT_HDRS; ++i) {
        WaveHdr* h = &dev->outHdr[i];
        dev->outHdrDone[i].store(0);
        waveOutUnprepareHeader(dev->outHandle, h);
        winsnd_freeb(reinterpret_cast<WinSndBlock*>(h->user));
        h->user = 0;
    }
    waveOutClose(dev->outHandle);
    dev->outHandle = nullptr;
    dev->nbufs_playing = 0;
}

void closeInput(WinSndDevice* dev)
{
    if (!dev->inHandle) return;
    waveInStop(dev->inHandle);
    waveInReset(dev->inHandle);
    for (int i = 0; i < WINSND_IN_HDRS; ++i) {
        waveInUnprepareHeader(dev->inHandle, &dev->inHdr[i]);
        // Headers the recorder never filled still hold their blocks.
        if (dev->inHdr[i].user) {
            winsnd_freeb(reinterpret_cast<WinSndBlock*>(dev->inHdr[i].user));
            dev->inHdr[i].user = 0;
        }
        dev->inHdrFree[i].store(0);
    }
    waveInClose(dev->inHandle);
    dev->inHandle = nullptr;
    winsnd_queue_flush(&dev->captureQueue);
}

// Plays block on header idx: a block the header still holds is released
// first.
void playout_buf(WinSndBlock* b, WinSndDevice* dev, int idx)
{
    WaveHdr* h = &dev->outHdr[idx];
    if (h->user) winsnd_freeb(reinterpret_cast<WinSndBlock*>(h->user));
    *h = WaveHdr{};
    h->user = reinterpret_cast<uintptr_t>(b);
    h->data = b->rptr;
    h->bufferLength = static_cast<uint32_t>(winsnd_chain_size(b));
    dev->outHdrDone[idx].store(0, std::memory_order_relaxed);
    if (waveOutPrepareHeader(dev->outHandle, h) != WAVE_OK) dev->statNotPlayed++;
    dev->nbufs_playing++;
    if (waveOutWrite(dev->outHandle, h) != WAVE_OK) {
        dev->nbufs_playing--;
        dev->statNotPlayed++;
    }
}

void sendPayload(int pt, const uint8_t* payload, int length)
{
    rtpTxVoiceReq(static_cast<uint8_t>(pt), payload, length);
    conContext().TxCnt++;
}

// Sends the waiting second payload when it is due (or at once with now).
void sendDueHalf(bool now)
{
    if (!g_half.have || (!now && nowMs() < g_half.dueMs)) return;
    g_half.have = false;
    uint8_t payload[VOICE_PCMU_PAYLOAD];
    const int len = voiceEncodePayload(g_half.pt, g_encoder, g_half.samples, payload);
    if (len > 0) sendPayload(g_half.pt, payload, len);
    else conContext().TxCnt++;
}

}  // namespace

// ---- blocks and queues -----------------------------------------------------------
WinSndBlock* winsnd_allocb(int size)
{
    if (size < 0) return nullptr;
    auto* b = static_cast<WinSndBlock*>(std::calloc(1, sizeof(WinSndBlock) + static_cast<size_t>(size)));
    if (!b) return nullptr;
    b->base = reinterpret_cast<uint8_t*>(b + 1);
    b->end = b->base + size;
    b->rptr = b->wptr = b->base;
    return b;
}

void winsnd_freeb(WinSndBlock* b)
{
    while (b) {
        WinSndBlock* c = b->cont;
        std::free(b);
        b = c;
    }
}

int winsnd_chain_size(const WinSndBlock* b)
{
    int n = 0;
    for (; b; b = b->cont) n += static_cast<int>(b->wptr - b->rptr);
    return n;
}

void winsnd_queue_put(WinSndQueue* q, WinSndBlock* b)
{
    b->next = nullptr;
    std::lock_guard<std::mutex> g(q->lock);
    if (q->tail) q->tail->next = b;
    else q->head = b;
    q->tail = b;
    q->count++;
}

WinSndBlock* winsnd_queue_get(WinSndQueue* q)
{
    std::lock_guard<std::mutex> g(q->lock);
    WinSndBlock* b = q->head;
    if (!b) return nullptr;
    q->head = b->next;
    if (!q->head) q->tail = nullptr;
    q->count--;
    b->next = nullptr;
    return b;
}

void winsnd_queue_flush(WinSndQueue* q)
{
    WinSndBlock* b;
    while ((b = winsnd_queue_get(q)) != nullptr) winsnd_freeb(b);
}

int winsnd_queue_count(WinSndQueue* q)
{
    std::lock_guard<std::mutex> g(q->lock);
    return q->count;
}

// ---- callbacks (wave layer's helper thread) ------------------------------------------
void read_callback(void*, int msg, void* instance, WaveHdr* hdr)
{
    auto* dev = static_cast<WinSndDevice*>(instance);
    if (msg == WIM_LOST) {
        dev->lostSignal = true;
        if (WinSndDevice* out = winsnd_output_device()) eventSet(out->wakeEvent);
        return;
    }
    if (msg != WIM_DATA || !hdr) return;
    const int idx = hdrIndex(dev->inHdr, hdr, WINSND_IN_HDRS);
    auto* b = reinterpret_cast<WinSndBlock*>(hdr->user);
    hdr->user = 0;
    // Read before the header is handed back: once inHdrFree says so, the
    // audio thread re-arms (and clears) it.
    const bool filled = b && hdr->bytesRecorded > 0;
    if (b) {
        b->wptr += hdr->bytesRecorded;
        if (filled) winsnd_queue_put(&dev->captureQueue, b);
        else winsnd_freeb(b);
    }
    dev->statInput++;
    if (idx >= 0) dev->inHdrFree[idx].store(1, std::memory_order_release);
    // During a call the microphone paces the sending side: each filled
    // buffer wakes the audio thread too, so the agent's voice goes out every
    // 40 ms even while no frame arrives from the far end (lost packets, a
    // far end that pauses or stops); received frames alone would leave it
    // queued and send it late in a burst.
    WinSndDevice* out = winsnd_output_device();
    if (filled && out && out->InserviceFlag.load()) eventSet(out->wakeEvent);
}

void write_callback(void*, int msg, void* instance, WaveHdr* hdr)
{
    auto* dev = static_cast<WinSndDevice*>(instance);
    if (msg == WOM_LOST) {
        dev->lostSignal = true;
        eventSet(dev->wakeEvent);
        return;
    }
    if ((msg != WOM_DONE && msg != WOM_CLOSE) || !hdr) return;
    dev->nbufs_playing--;
    if (dev->statOutput.load() == 0) {
        dev->statInput = 1;
        dev->statNotPlayed = 0;
    }
    dev->statOutput++;
    const int idx = hdrIndex(dev->outHdr, hdr, WINSND_OUT_HDRS);
    if (idx >= 0) dev->outHdrDone[idx].store(1, std::memory_order_release);
}

// ---- manager -------------------------------------------------------------------------
WinSndDevice* winsnd_output_device() { return g_winSnd.cards[WINSND_CARD_OUT].device; }
WinSndDevice* winsnd_input_device() { return g_winSnd.cards[WINSND_CARD_IN].device; }
bool winsnd_has_input() { return g_winSnd.hasIn.load() != 0; }
const char* winsnd_output_name()
{
    return g_winSnd.cards[WINSND_CARD_OUT].used ? g_winSnd.cards[WINSND_CARD_OUT].name : "";
}

int add_or_update_card(const char* name, int inId, int outId, int type)
{
    if (type != WINSND_CARD_OUT && type != WINSND_CARD_IN) return -1;
    WinSndCard& c = g_winSnd.cards[type];
    if (c.used) return 0;
    auto* dev = new (std::nothrow) WinSndDevice;
    if (!dev) return -1;
    c.used = 1;
    std::snprintf(c.name, sizeof c.name, "%s", name ? name : "");
    c.inId = inId;
    c.outId = outId;
    c.type = type;
    c.device = dev;
    dev->format = kVoiceFormat;
    if (type == WINSND_CARD_OUT) {
        dev->deviceId = outId;
    } else {
        dev->deviceId = inId;
    }
    return 0;
}

int winsnd_detect()
{
    const int nOut = waveOutGetNumDevs();
    const int nIn = waveInGetNumDevs();
    const int last = nOut > nIn ? nOut : nIn;
    int found = 0;
    char name[100];
    for (int id = 0; id < last; ++id) {
        if (!g_winSnd.hasOut.load() && waveOutGetDevName(id, name, sizeof name) == WAVE_OK) {
            // Opened for each call by the audio thread.
            if (add_or_update_card(name, -1, id, WINSND_CARD_OUT) == 0) {
                std::snprintf(g_winSnd.cards[WINSND_CARD_OUT].name, sizeof name, "%s", name);
                g_winSnd.hasOut = 1;
                ++found;
            }
        }
        if (!g_winSnd.hasIn.load() && waveInGetDevName(id, name, sizeof name) == WAVE_OK) {
            if (add_or_update_card(name, id, -1, WINSND_CARD_IN) == 0) {
                std::snprintf(g_winSnd.cards[WINSND_CARD_IN].name, sizeof name, "%s", name);
                g_winSnd.hasIn = 1;
                ++found;
            }
        }
    }
    // The audio thread reads both cards: it starts once they are set.
    WinSndDevice* out = g_winSnd.cards[WINSND_CARD_OUT].device;
    if (out && !out->threadStarted) startAudioThread(out);
    return found;
}

int winsnd_init()
{
    if (g_winSnd.initialised.load()) return 0;
    std::lock_guard<std::mutex> life(g_winSnd.lifeLock);
    g_winSnd.hasOut = 0;
    g_winSnd.hasIn = 0;
    for (auto& c : g_winSnd.cards) c = WinSndCard{};
    winsnd_queue_flush(&g_winSnd.playbackQueue);
    g_backendNote[0] = '\0';
    g_decoder = g729DecoderCreate();
    g_encoder = g729EncoderCreate();
    if (waveBackendState() == 0 || winsnd_detect() == 0) {
        if (waveBackendState() == 0) {
            // The back end's start hangs (a sound or JACK server that does not
            // answer): go on without devices; each call looks again.
            std::snprintf(g_backendNote, sizeof g_backendNote,
                          "Sound device lost: the audio back end did not answer within %d s",
                          WAVE_CALL_BOUND_MS / 1000);
            posLogPrint("RTP] %s\n", g_backendNote);
            g_winSnd.initialised = 1;
            return 1;
        }
        posLogPrint("RTP] Err! no sound device\n");
        // Not initialised: a later init creates them again.
        g729EncoderDestroy(g_encoder);
        g729DecoderDestroy(g_decoder);
        g_encoder = nullptr;
        g_decoder = nullptr;
        return -1;
    }
    g_winSnd.initialised = 1;
    return 0;
}

const char* winsnd_backend_note() { return g_backendNote; }

void winsnd_set_loss_reporter(WinSndLossReporter fn) { g_lossReporter.store(fn); }

int winsnd_start()
{
    if (!g_winSnd.initialised.load()) return -1;
    WinSndDevice* out = winsnd_output_device();
    // A back end that was late at login may have found its devices since.
    if (!out && waveBackendState() == 1) {
        std::lock_guard<std::mutex> life(g_winSnd.lifeLock);
        if (winsnd_detect() > 0) posLogPrint("RTP] sound devices found: %s\n", winsnd_output_name());
        out = winsnd_output_device();
    }
    if (out && out->InserviceFlag.load()) return 0;
    if (out) {
        out->InserviceFlag = 1;
        askAudioThread(out);
    }
    sendSilenceFrames(WINSND_SILENCE_FRAMES);
    return 0;
}

void winsnd_stop()
{
    if (!g_winSnd.initialised.load()) return;
    WinSndDevice* out = winsnd_output_device();
    if (!out || !out->InserviceFlag.load()) return;
    out->InserviceFlag = 0;
    askAudioThread(out);
}

void winsnd_close()
{
    if (!g_winSnd.initialised.exchange(0)) return;
    WinSndDevice* out = winsnd_output_device();
    if (out) out->InserviceFlag = 0;
    // The audio thread closes the devices and ends before anything it uses
    // is freed; one that the back end holds keeps its memory.
    if (!stopAudioThread(out)) return;
    std::lock_guard<std::mutex> life(g_winSnd.lifeLock);
    std::lock_guard<std::mutex> g(g_winSnd.processLock);
    g_devicesRunning = false;
    for (int t = WINSND_CARD_OUT; t <= WINSND_CARD_IN; ++t) {
        WinSndCard& c = g_winSnd.cards[t];
        if (!c.used || !c.device) continue;
        // Without an audio thread (no playback device) the microphone was never opened.
        winsnd_queue_flush(&c.device->captureQueue);
        delete c.device;
        c.device = nullptr;
    }
    g729EncoderDestroy(g_encoder);
    g729DecoderDestroy(g_decoder);
    g_encoder = nullptr;
    g_decoder = nullptr;
    winsnd_queue_flush(&g_winSnd.playbackQueue);
    for (auto& c : g_winSnd.cards) c = WinSndCard{};
    g_winSnd.hasOut = 0;
    g_winSnd.hasIn = 0;
}

int sendSilenceFrames(int count)
{
    const int pt = conContext().payloadType.load() & 0xFF;
    uint8_t pcmu[VOICE_PCMU_PAYLOAD];
    std::memset(pcmu, VOICE_MULAW_SILENCE, sizeof pcmu);
    const uint8_t* payload = pt == 0 ? pcmu : kG729Silence;
    const int length = pt == 0 ? VOICE_PCMU_PAYLOAD : VOICE_G729_PAYLOAD;
    for (int i = 0; i < count; ++i) {
        rtpTxVoiceReq(static_cast<uint8_t>(pt), payload, length);
        posMsecSleep(20);
        conContext().TxCnt++;
    }
    return 0;
}

// ---- audio thread ------------------------------------------------------------------------
void winsnd_read_process(WinSndDevice* dev)
{
    WinSndBlock* b;
    while ((b = winsnd_queue_get(&dev->captureQueue)) != nullptr) {
        // A half still waiting goes out before the next block's first.
        sendDueHalf(true);
        // Each block is 40 ms; a shorter one is completed with silence.
        int16_t samples[2 * VOICE_FRAME_SAMPLES] = {};
        int have = 0;
        for (WinSndBlock* p = b; p && have < static_cast<int>(sizeof samples); p = p->cont) {
            int n = static_cast<int>(p->wptr - p->rptr);
            if (n > static_cast<int>(sizeof samples) - have) n = static_cast<int>(sizeof samples) - have;
            std::memcpy(reinterpret_cast<uint8_t*>(samples) + have, p->rptr, static_cast<size_t>(n));
            have += n;
        }
        const int pt = conContext().payloadType.load() & 0xFF;
        uint8_t payload[VOICE_PCMU_PAYLOAD];
        const int len = voiceEncodePayload(pt, g_encoder, samples, payload);
        if (len > 0) sendPayload(pt, payload, len);
        // The second payload leaves WINSND_PACE_MS later, from a later pass
        // of this thread (which waits until then): no sleep here, so
        // playback is never held up behind it.
        g_half.have = true;
        g_half.pt = pt;
        g_half.dueMs = nowMs() + WINSND_PACE_MS;
        std::memcpy(g_half.samples, samples + VOICE_FRAME_SAMPLES, sizeof g_half.samples);
        winsnd_freeb(b);
    }
    sendDueHalf(false);
    rearmInputs(dev);
}

void winsnd_write_process(WinSndDevice* dev)
{
    if (!dev->outHandle) {
        winsnd_queue_flush(&g_winSnd.playbackQueue);
        return;
    }
    if (dev->overrun) {
        if (dev->nbufs_playing.load() > 0) {
            winsnd_queue_flush(&g_winSnd.playbackQueue);
            return;
        }
        dev->overrun = 0;
    }
    for (;;) {
        const int idx = dev->outcurbuf % WINSND_OUT_HDRS;
        WaveHdr* h = &dev->outHdr[idx];
        if (dev->nsamples == 0) {
            // 100 ms of silence ahead of the first frame after a (re)start.
            WinSndBlock* lead = winsnd_allocb(dev->format.avgBytesPerSec / 10);
            if (!lead) return;
            lead->wptr = lead->end;
            playout_buf(lead, dev, idx);
            dev->outcurbuf++;
            dev->nsamples += dev->format.samplesPerSec / 10;
            continue;
        }
        WinSndBlock* b = winsnd_queue_get(&g_winSnd.playbackQueue);
        if (!b) return;
        dev->nsamples += winsnd_chain_size(b) / dev->format.blockAlign;
        if (dev->outHdrDone[idx].load(std::memory_order_acquire)) {
            waveOutUnprepareHeader(dev->outHandle, h);
            winsnd_freeb(reinterpret_cast<WinSndBlock*>(h->user));
            h->user = 0;
            dev->outHdrDone[idx].store(0, std::memory_order_relaxed);
            playout_buf(b, dev, idx);
            dev->outcurbuf++;
            continue;
        }
        if (h->user == 0) {
            playout_buf(b, dev, idx);
            dev->outcurbuf++;
            continue;
        }
        // All headers busy: drop this frame, restart the device and drain.
        winsnd_freeb(b);
        dev->overrun = 1;
        dev->nsamples = 0;
        waveOutReset(dev->outHandle);
        dev->outcurbuf++;
    }
}

// ---- hand-off from the receive thread ---------------------------------------------------
int winsnd_queue_voice(int payloadType, const uint8_t* payload, int length)
{
    std::lock_guard<std::mutex> life(g_winSnd.lifeLock);
    if (!g_winSnd.initialised.load() || !g_winSnd.hasOut.load()) return -1;
    WinSndBlock* b = winsnd_allocb(WINSND_FRAME_BYTES);
    if (!b) return -1;
    voiceDecodePayload(payloadType, g_decoder, payload, length, reinterpret_cast<int16_t*>(b->wptr));
    b->wptr = b->end;
    winsnd_queue_put(&g_winSnd.playbackQueue, b);
    WinSndDevice* out = winsnd_output_device();
    return out && out->InserviceFlag.load() ? 1 : 0;
}

bool winsnd_wake()
{
    std::lock_guard<std::mutex> life(g_winSnd.lifeLock);
    WinSndDevice* out = winsnd_output_device();
    if (!g_winSnd.initialised.load() || !out || !out->InserviceFlag.load()) return false;
    eventSet(out->wakeEvent);
    return true;
}
