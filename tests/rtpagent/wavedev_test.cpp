// The wave layer through PortAudio and the test audio devices: what is
// queued is played in order, completions come back, reset returns every
// pending buffer, capture fills buffers from the microphone file.
#include <gtest/gtest.h>
#include "freshprocess.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audiofixture.h"
#include "wavedev.h"

// The child has nothing to stop once the body's own objects are gone.
#define IN_FRESH_PROCESS(...) IN_FRESH_PROCESS_THEN((void)0, __VA_ARGS__)

namespace {

const WaveFormat kFmt{1, 8000, 16, 2, 16000};

// Collects what the wave callback reports: open and close messages are counted, and every other
// message adds its header to done in arrival order. All fields are shared with the audio thread
// and are read or written only under m.
struct Completions {
    std::mutex m;
    std::condition_variable cv;
    std::vector<WaveHdr*> done;
    int opens = 0, closes = 0;
    bool waitCount(size_t n, int ms)
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate is checked under the lock before waiting, so completions that arrived
        // earlier still count. Returns false if fewer than n headers are done after ms
        // milliseconds.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return done.size() >= n; });
    }
};

// inst is the pointer given as the last argument to open. Any message other than the open and
// close messages is treated as a finished buffer.
void callback(void*, int msg, void* inst, WaveHdr* hdr)
{
    auto* c = static_cast<Completions*>(inst);
    std::lock_guard<std::mutex> g(c->m);
    if (msg == WOM_OPEN || msg == WIM_OPEN) c->opens++;
    else if (msg == WOM_CLOSE || msg == WIM_CLOSE) c->closes++;
    else c->done.push_back(hdr);
    // Wakes any waitCount caller so it can recheck the count.
    c->cv.notify_all();
}

// Builds a distinct, non-silent test signal.
std::vector<int16_t> ramp(int n, int offset)
{
    std::vector<int16_t> v(n);
    // Every value lies between 1000 and 20999, so it fits in int16_t and is never zero. For
    // example, i = 0 with offset 5 gives 1000 + 185 = 1185. Different offsets give different
    // sequences that the played-audio searches can tell apart.
    for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(1000 + ((i + offset) * 37) % 20000);
    return v;
}

class WaveDev : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // 8000 samples at 8000 per second is one second of microphone input.
        mic = ramp(8000, 5);
        // Each test stops here if the test devices cannot start, and why holds the reason.
        ASSERT_TRUE(audio.start(mic, &why)) << why;
    }
    TestAudioDevices audio;
    std::vector<int16_t> mic;
};

}  // namespace

TEST_F(WaveDev, DevicesAreListedWithTheDefaultFirst)
{
    ASSERT_GE(waveOutGetNumDevs(), 1);
    ASSERT_GE(waveInGetNumDevs(), 1);
    char name[100];
    ASSERT_EQ(waveOutGetDevName(0, name, sizeof name), WAVE_OK);
    EXPECT_STREQ(name, "default");
    // An index equal to the device count is one past the last valid device.
    EXPECT_EQ(waveOutGetDevName(waveOutGetNumDevs(), name, sizeof name), WAVE_ERR_BADDEVICE);
    EXPECT_EQ(waveInGetDevName(-1, name, sizeof name), WAVE_ERR_BADDEVICE);
}

TEST_F(WaveDev, PlaysQueuedBuffersInOrderAndCompletesThem)
{
    Completions c;
    WaveOut* wo = nullptr;
    // The bad device id is rejected before the real open.
    ASSERT_EQ(waveOutOpen(&wo, 99, &kFmt, callback, &c), WAVE_ERR_BADDEVICE);
    ASSERT_EQ(waveOutOpen(&wo, WAVE_MAPPER, &kFmt, callback, &c), WAVE_OK);
    auto sound = ramp(1600, 0);
    WaveHdr hdr[10]{};
    for (int i = 0; i < 10; ++i) {
        // Each header covers 160 samples, which is 320 bytes or 20 ms at 8000 16-bit samples per
        // second. sound must outlive playback because the headers point into it.
        hdr[i].data = reinterpret_cast<uint8_t*>(&sound[i * 160]);
        hdr[i].bufferLength = 320;
        // Writing before preparing is refused, so prepare is a required step before every write.
        EXPECT_EQ(waveOutWrite(wo, &hdr[i]), WAVE_ERR_UNPREPARED);
        ASSERT_EQ(waveOutPrepareHeader(wo, &hdr[i]), WAVE_OK);
        ASSERT_EQ(waveOutWrite(wo, &hdr[i]), WAVE_OK);
    }
    // A header still queued cannot be unprepared. Once it is done, as in the loop below, the same
    // call succeeds.
    EXPECT_EQ(waveOutUnprepareHeader(wo, &hdr[9]), WAVE_ERR_STILLPLAYING);
    ASSERT_TRUE(c.waitCount(10, 5000));
    for (int i = 0; i < 10; ++i) {
        // Completions arrive in the same order the headers were written.
        EXPECT_EQ(c.done[i], &hdr[i]);
        EXPECT_TRUE(hdr[i].flags & WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(wo, &hdr[i]), WAVE_OK);
    }
    ASSERT_TRUE(audio.waitPlayed(4000, 5000));
    // A non-negative result means the whole 1600-sample sequence appears in what the device
    // played.
    EXPECT_GE(findSamples(audio.played(), sound, 0), 0);
    EXPECT_EQ(waveOutClose(wo), WAVE_OK);
    EXPECT_EQ(c.opens, 1);
    EXPECT_EQ(c.closes, 1);
}

TEST_F(WaveDev, ResetReturnsEveryPendingBufferAtOnce)
{
    Completions c;
    WaveOut* wo = nullptr;
    ASSERT_EQ(waveOutOpen(&wo, 0, &kFmt, callback, &c), WAVE_OK);
    std::vector<int16_t> sound(20 * 160, 100);
    WaveHdr hdr[20]{};
    for (int i = 0; i < 20; ++i) {
        hdr[i].data = reinterpret_cast<uint8_t*>(&sound[i * 160]);
        hdr[i].bufferLength = 320;
        waveOutPrepareHeader(wo, &hdr[i]);
        ASSERT_EQ(waveOutWrite(wo, &hdr[i]), WAVE_OK);
    }
    // Close refuses while buffers are queued and leaves the device open, which the reset below
    // relies on.
    EXPECT_EQ(waveOutClose(wo), WAVE_ERR_STILLPLAYING);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waveOutReset(wo), WAVE_OK);
    // Twenty frames are 400 ms of sound; reset does not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> g(c.m);
        // The count is checked immediately after reset returns, so reset has to deliver all twenty
        // completions before it returns.
        EXPECT_EQ(c.done.size(), 20u);
    }
    for (auto& h : hdr) EXPECT_TRUE(h.flags & WHDR_DONE);
    // The device still plays after a reset.
    hdr[0].flags = WHDR_PREPARED;
    // Setting flags back to WHDR_PREPARED clears WHDR_DONE, so the header can be written again
    // without being prepared again.
    ASSERT_EQ(waveOutWrite(wo, &hdr[0]), WAVE_OK);
    // The 21 completions are the twenty returned by reset plus this new one.
    ASSERT_TRUE(c.waitCount(21, 5000));
    EXPECT_EQ(waveOutClose(wo), WAVE_OK);
}

TEST_F(WaveDev, CaptureFillsBuffersFromTheMicrophone)
{
    Completions c;
    WaveIn* wi = nullptr;
    ASSERT_EQ(waveInOpen(&wi, WAVE_MAPPER, &kFmt, callback, &c), WAVE_OK);
    // Ten buffers of 640 bytes hold 320 samples each, 3200 samples in all.
    std::vector<std::vector<uint8_t>> bufs(10, std::vector<uint8_t>(640));
    WaveHdr hdr[10]{};
    for (int i = 0; i < 10; ++i) {
        hdr[i].data = bufs[i].data();
        hdr[i].bufferLength = 640;
        waveInPrepareHeader(wi, &hdr[i]);
        ASSERT_EQ(waveInAddBuffer(wi, &hdr[i]), WAVE_OK);
    }
    // All buffers are queued before start, so capture fills them from the very start of the
    // microphone data.
    ASSERT_EQ(waveInStart(wi), WAVE_OK);
    ASSERT_TRUE(c.waitCount(10, 5000));
    std::vector<int16_t> got;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(c.done[i], &hdr[i]);
        ASSERT_EQ(hdr[i].bytesRecorded, 640u);
        auto* s = reinterpret_cast<int16_t*>(bufs[i].data());
        got.insert(got.end(), s, s + 320);
    }
    // The captured samples must match the first 3200 microphone samples exactly, with no gap or
    // overlap between buffers.
    EXPECT_EQ(std::vector<int16_t>(mic.begin(), mic.begin() + 3200), got);
    // Nothing queued: capture drops frames instead of overwriting buffers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls for up to three seconds until capture reports a dropped frame.
    while (waveInDroppedFrames(wi) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(waveInDroppedFrames(wi), 0u);
    EXPECT_EQ(waveInStop(wi), WAVE_OK);
    EXPECT_EQ(waveInReset(wi), WAVE_OK);
    EXPECT_EQ(waveInClose(wi), WAVE_OK);
}

TEST(WaveDevBackend, NoneHasNoDevices)
{
    // Runs in a fresh child process so the backend chosen through QUILLON_AUDIO applies to a
    // process where no wave call has run yet.
    IN_FRESH_PROCESS({
        setenv("QUILLON_AUDIO", "none", 1);
        EXPECT_EQ(waveOutGetNumDevs(), 0);
        EXPECT_EQ(waveInGetNumDevs(), 0);
        WaveOut* wo = nullptr;
        EXPECT_NE(waveOutOpen(&wo, WAVE_MAPPER, &kFmt, callback, nullptr), WAVE_OK);
        EXPECT_EQ(wo, nullptr);
    });
}

TEST(WaveDevBackend, OutputOnlyHasNoMicrophone)
{
    // The test devices start with no microphone samples. The backend variable is set before the
    // first wave call.
    IN_FRESH_PROCESS({
        TestAudioDevices audio;
        std::string why;
        ASSERT_TRUE(audio.start({}, &why)) << why;
        setenv("QUILLON_AUDIO", "portaudio-output-only", 1);
        EXPECT_GE(waveOutGetNumDevs(), 1);
        EXPECT_EQ(waveInGetNumDevs(), 0);
    });
}

TEST_F(WaveDev, ResetKeepsWhatWasPlayedAndPlaysOn)
{
    Completions c;
    WaveOut* wo = nullptr;
    ASSERT_EQ(waveOutOpen(&wo, 0, &kFmt, callback, &c), WAVE_OK);
    auto first = ramp(1600, 3);
    WaveHdr hdr[11]{};
    for (int i = 0; i < 10; ++i) {
        hdr[i].data = reinterpret_cast<uint8_t*>(&first[i * 160]);
        hdr[i].bufferLength = 320;
        waveOutPrepareHeader(wo, &hdr[i]);
        ASSERT_EQ(waveOutWrite(wo, &hdr[i]), WAVE_OK);
    }
    // After all ten completions, the loop below waits until the device has actually played the
    // sound, then resets.
    ASSERT_TRUE(c.waitCount(10, 5000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (findSamples(audio.played(), first, 0) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(findSamples(audio.played(), first, 0), 0);
    ASSERT_EQ(waveOutReset(wo), WAVE_OK);
    // Offset 777 makes this sequence distinguishable from first.
    auto second = ramp(160, 777);
    hdr[10].data = reinterpret_cast<uint8_t*>(second.data());
    hdr[10].bufferLength = 320;
    waveOutPrepareHeader(wo, &hdr[10]);
    ASSERT_EQ(waveOutWrite(wo, &hdr[10]), WAVE_OK);
    const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (findSamples(audio.played(), second, 0) < 0 && std::chrono::steady_clock::now() < deadline2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto played = audio.played();
    EXPECT_GE(findSamples(played, second, 0), 0);
    // first is still found after the reset, so reset does not discard audio that was already
    // played.
    EXPECT_GE(findSamples(played, first, 0), 0);
    ASSERT_TRUE(c.waitCount(11, 5000));
    EXPECT_EQ(waveOutClose(wo), WAVE_OK);
}

TEST_F(WaveDev, PausedDeviceHoldsItsBuffersUntilRestart)
{
    Completions c;
    WaveOut* wo = nullptr;
    ASSERT_EQ(waveOutOpen(&wo, 0, &kFmt, callback, &c), WAVE_OK);
    // A device is running as soon as it is opened, and pause stops it.
    EXPECT_TRUE(waveOutRunning(wo));
    ASSERT_EQ(waveOutPause(wo), WAVE_OK);
    EXPECT_FALSE(waveOutRunning(wo));
    auto sound = ramp(320, 7);
    WaveHdr hdr[2]{};
    for (int i = 0; i < 2; ++i) {
        hdr[i].data = reinterpret_cast<uint8_t*>(&sound[i * 160]);
        hdr[i].bufferLength = 320;
        waveOutPrepareHeader(wo, &hdr[i]);
        ASSERT_EQ(waveOutWrite(wo, &hdr[i]), WAVE_OK);
    }
    // A paused device plays nothing: the buffers stay queued.
    EXPECT_FALSE(c.waitCount(1, 300));
    // A reset returns them and leaves the device paused.
    ASSERT_EQ(waveOutReset(wo), WAVE_OK);
    EXPECT_FALSE(waveOutRunning(wo));
    // Reset returns both held buffers even though the device stays paused.
    ASSERT_TRUE(c.waitCount(2, 1000));
    // After restart it plays what is queued from then on.
    for (auto& h : hdr) {
        // Clearing WHDR_DONE lets the same prepared headers be written again.
        h.flags = WHDR_PREPARED;
        ASSERT_EQ(waveOutWrite(wo, &h), WAVE_OK);
    }
    ASSERT_EQ(waveOutRestart(wo), WAVE_OK);
    EXPECT_TRUE(waveOutRunning(wo));
    // The four completions are two from the reset plus two from playback after restart.
    ASSERT_TRUE(c.waitCount(4, 5000));
    // The device writes on to the file for a while after the completions.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (findSamples(audio.played(), sound, 0) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(findSamples(audio.played(), sound, 0), 0);
    EXPECT_EQ(waveOutClose(wo), WAVE_OK);
}

// A back-end call runs bounded: one that returns in time gives its result,
// one that blocks (a sound server that does not answer) gives up at the bound
// and finishes later on its own thread without harm.
TEST(WaveBounded, ReturnsInTimeOrGivesUpAtTheBound)
{
    // sleepMs is how long the task blocks, boundMs is the limit passed to waveRunBounded, and
    // inTime is whether the call should return the task's result.
    struct Case {
        int sleepMs;
        int boundMs;
        bool inTime;
    };
    // The first two cases finish within their bounds. The last one sleeps 800 ms against a 200 ms
    // bound.
    const Case cases[] = {{0, 500, true}, {50, 1000, true}, {800, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sleepMs);
        // A shared_ptr copied into the task keeps the flag alive while an abandoned task runs on
        // past this loop iteration.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // Starting rc at -1 shows whether a timed-out call left it untouched.
        int rc = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = waveRunBounded([c, finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.sleepMs));
            finished->store(true);
            return 7;
        }, c.boundMs, &rc);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(ok, c.inTime);
        if (c.inTime) {
            EXPECT_EQ(rc, 7);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_GE(took, std::chrono::milliseconds(c.boundMs));
            // For the 200 ms case, the call must take between 200 and 500 ms.
            EXPECT_LT(took, std::chrono::milliseconds(c.boundMs + 300));
            // At the bound the 800 ms sleep cannot have ended yet.
            EXPECT_FALSE(finished->load());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            // Waits up to three seconds for the abandoned task to finish on its own thread.
            while (!finished->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(finished->load());
        }
    }
}
