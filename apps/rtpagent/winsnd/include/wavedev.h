// The project's wave layer: playback and capture devices with queued buffers
// and completion callbacks, on PortAudio. It offers what the audio layer
// needs of a platform: device counts and names, opening a device (or the
// default device, WAVE_MAPPER), queueing buffers that come back through the
// callback when played or filled, reset (every pending buffer comes back at
// once) and close.
//
// Completions are delivered on one helper thread per open device, never on
// the audio back end's real-time thread. Callbacks must not call reset or
// close of their own device.
//
// Every call into the back end (its start, and each open, start, stop and
// close of a stream) runs on a thread of its own and is waited for at most
// WAVE_CALL_BOUND_MS: a sound server that has gone or stopped answering can
// block such a call for ever. A device whose call does not return in time,
// or whose stream stops moving for WAVE_STALL_MS while it runs, is lost: its
// owner gets WOM_LOST / WIM_LOST once (on the helper thread), every later
// call on it returns WAVE_ERR_LOST without touching the back end, and reset
// and close still hand back every queued buffer. A lost device's memory is
// kept for the rest of the process, since a blocked back-end call may still
// hold it.
//
// Back end by environment, QUILLON_AUDIO:
//   unset or "portaudio"     the PortAudio devices of the default host API
//   "portaudio-output-only"  the same, without any capture device
//   "none"                   no devices at all
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

constexpr int WAVE_MAPPER = -1;

constexpr int WAVE_OK = 0;
constexpr int WAVE_ERR_BADDEVICE = -2;
constexpr int WAVE_ERR_NOMEM = -7;
constexpr int WAVE_ERR_INVALPARAM = -11;
constexpr int WAVE_ERR_STILLPLAYING = -33;
constexpr int WAVE_ERR_UNPREPARED = -34;
constexpr int WAVE_ERR_BACKEND = -40;
constexpr int WAVE_ERR_LOST = -41;

constexpr int WAVE_CALL_BOUND_MS = 2000;
constexpr int WAVE_STALL_MS = 1000;

// Header flags.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

// Callback messages.
enum WaveMsg : int { WOM_OPEN = 1, WOM_CLOSE, WOM_DONE, WIM_OPEN, WIM_CLOSE, WIM_DATA, WOM_LOST, WIM_LOST };

struct WaveFormat {
    int channels;
    int samplesPerSec;
    int bitsPerSample;
    int blockAlign;        // bytes per sample frame
    int avgBytesPerSec;
};

struct WaveHdr {
    uint8_t* data;
    uint32_t bufferLength;
    uint32_t bytesRecorded;
    uintptr_t user;        // caller's data; the layer never touches it
    uint32_t flags;        // WHDR_*; read it on the callback's thread or after reset
};

struct WaveOut;
struct WaveIn;

// handle is the WaveOut* or WaveIn*; hdr is null for open and close.
using WaveCallback = void (*)(void* handle, int msg, void* instance, WaveHdr* hdr);

// Runs fn on a thread of its own and waits for it at most ms. True with fn's
// result in *rc when it returned in time; false when it did not (it may
// still finish later: fn must own or share everything it touches).
bool waveRunBounded(std::function<int()> fn, int ms, int* rc);

// The back end's start (device probing) runs once, bounded: 1 ready, 0 still
// starting (it did not answer within the bound; it is looked at again on each
// later use), -1 none or failed.
int waveBackendState();

// Other PortAudio users in the process share this layer's initialisation:
// acquire initialises the back end once (false when it is "none", failed or
// still starting), each successful acquire is matched by one release. They
// open and close their streams while holding the guard, as this layer does.
bool waveBackendAcquire();
void waveBackendRelease();
std::unique_lock<std::mutex> waveBackendOpenCloseGuard();

// Why no device can be used, for a person: "Device: ...\nReason: ..."
// (the back end switched off, the audio library failed to start, or no
// device found). 0, or -1 for a bad buffer.
int waveBackendProblem(char* text, int capacity);

int waveOutGetNumDevs();
int waveInGetNumDevs();
// Copies the device's product name; 0, or WAVE_ERR_BADDEVICE.
int waveOutGetDevName(int id, char* name, int capacity);
int waveInGetDevName(int id, char* name, int capacity);

int waveOutOpen(WaveOut** out, int id, const WaveFormat* fmt, WaveCallback cb, void* instance);
int waveOutPrepareHeader(WaveOut* wo, WaveHdr* hdr);
int waveOutUnprepareHeader(WaveOut* wo, WaveHdr* hdr);   // STILLPLAYING while queued
int waveOutWrite(WaveOut* wo, WaveHdr* hdr);
int waveOutReset(WaveOut* wo);                            // all queued headers come back done; a paused device stays paused
// Pause halts the device (its thread and the sound server's stop waking);
// queued headers wait until restart.
int waveOutPause(WaveOut* wo);
int waveOutRestart(WaveOut* wo);
int waveOutClose(WaveOut* wo);                            // STILLPLAYING while headers are queued

int waveInOpen(WaveIn** in, int id, const WaveFormat* fmt, WaveCallback cb, void* instance);
int waveInPrepareHeader(WaveIn* wi, WaveHdr* hdr);
int waveInUnprepareHeader(WaveIn* wi, WaveHdr* hdr);
int waveInAddBuffer(WaveIn* wi, WaveHdr* hdr);
int waveInStart(WaveIn* wi);
int waveInStop(WaveIn* wi);     // stops capture; the partly filled buffer comes back
int waveInReset(WaveIn* wi);    // stops capture; every queued buffer comes back
int waveInClose(WaveIn* wi);    // STILLPLAYING while buffers are queued

// True while the device's stream runs (not paused, stopped or reset).
bool waveOutRunning(WaveOut* wo);
bool waveInRunning(WaveIn* wi);

// Frames the capture side had to drop because no buffer was queued.
uint32_t waveInDroppedFrames(WaveIn* wi);

// True once the device is lost; the reason ("did not answer within 2 s to
// start", "stopped moving") stays readable for the process's life.
bool waveOutLost(WaveOut* wo);
bool waveInLost(WaveIn* wi);
const char* waveOutLostReason(WaveOut* wo);
const char* waveInLostReason(WaveIn* wi);
