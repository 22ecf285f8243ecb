// svcsim: the service simulator as a program. Serves one agent client at a
// time and prints every frame it receives. The command line is read in
// svcsimoptions.cpp; here the simulator, its voice and practice services
// and the garbage sender are set up, run until a signal, and taken down.
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capcport.h"
#include "svcgarbage.h"
#include "svcsim.h"
#include "svcsimoptions.h"
#ifdef SVCSIM_WITH_VOICE
#include "svcvoice.h"
#endif
#ifdef SVCSIM_WITH_PRACTICE
#include "practice.h"
#include "practicereport.h"
#endif

namespace {

// Set by SIGINT or SIGTERM. The main loop, the garbage sender's wait and its stop callback all
// poll it, because a handler may only store a sig_atomic_t.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_drop = 0;  // 1: close the client link, 2: close it mid-frame
volatile std::sig_atomic_t g_stall = 0;  // stop reading the client link

// The handlers only set flags. Closing links, sending bytes and logging all happen later on the
// main loop, outside signal context.
void onSignal(int) { g_stop = 1; }
// SIGUSR2 asks for a close in the middle of a frame (2). SIGUSR1 asks for a plain close (1). The
// main loop reads the flag and resets it to 0 within about 10 ms.
void onDrop(int sig) { g_drop = sig == SIGUSR2 ? 2 : 1; }
void onStall(int) { g_stall = 1; }

// Uses CLOCK_MONOTONIC, which changes to the wall clock do not move, so drop times and run lengths
// compare across the whole run. For example, tv_sec 12 and tv_nsec 345678901 give 12345.
long long monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Link faults on demand: closes the current client connection, after the
// first half of a KEEP_ALIVE frame when mid-frame, and says when on stderr.
void drop(SvcSim& sim, bool midFrame)
{
    // The number is read before the close, so the log names the connection being dropped and not
    // one that replaces it.
    const int conn = sim.connections();
    if (!sim.connected()) {
        std::fprintf(stderr, "svcsim: drop asked with no client connected\n");
        return;
    }
    if (midFrame) {
        CapxMsg ka;
        // Every field is zeroed, so only msgId distinguishes this frame.
        std::memset(&ka, 0, sizeof ka);
        ka.msgId = CAPX_KEEP_ALIVE;
        std::vector<uint8_t> bytes = sim.frameFor(ka);
        // Keeps half of the encoded frame, and at least one byte. The client then holds a partial
        // frame when the link closes. For example, a 10-byte frame sends 5 bytes, and a 1-byte
        // frame still sends 1.
        bytes.resize(bytes.size() / 2 > 0 ? bytes.size() / 2 : 1);
        sim.sendRaw(bytes);
    }
    // Stamped before the close: a pause of this thread after the close must
    // not make the client's reconnection look sooner than it was.
    const long long at = monotonicMs();
    sim.closeClient();
    std::fprintf(stderr, "svcsim: dropped connection %d at %lld ms%s\n", conn, at, midFrame ? " (mid-frame)" : "");
}

#ifdef SVCSIM_WITH_PRACTICE
// Returns the folder of the running program, taken from the /proc/self/exe link. Returns an empty
// string when the link cannot be read.
std::string exeDir()
{
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.parent_path().string();
}

// Results folder used when no output folder is given. It tries XDG_DATA_HOME, then HOME's
// .local/share, then a fixed folder under /tmp. A variable that is not an absolute path is passed
// over.
std::string defaultResultsDir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/quillon-agent/practice-results";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/quillon-agent/practice-results";
    return "/tmp/quillon-agent-practice-results";
}

// The recordings: --voice-wav, --practice-dir, or the first folder of the
// installed program and the build tree that holds any.
bool loadPractice(const std::string& voiceWav, const std::string& dir, const std::string& only,
                  std::vector<PracticePassage>* passages, std::string* from)
{
    std::string err;
    // A single WAV file takes priority over any folder. It returns before the name filter below,
    // so only is not applied to it.
    if (!voiceWav.empty()) {
        PracticePassage p;
        if (!practiceLoadPassage(voiceWav, &p, &err)) {
            std::fprintf(stderr, "svcsim: %s\n", err.c_str());
            return false;
        }
        passages->push_back(std::move(p));
        *from = voiceWav;
        return true;
    }
    std::vector<std::string> dirs;
    // Without an explicit folder, the installed folder is tried before the build folder, and the
    // first one that loads is used.
    if (!dir.empty()) dirs.push_back(dir);
    else dirs = {exeDir() + "/" SVCSIM_PRACTICE_REL_DIR, SVCSIM_PRACTICE_BUILD_DIR};
    for (const auto& d : dirs) {
        std::error_code ec;
        // A missing default folder is skipped quietly. An explicit folder goes on to
        // practiceLoadDir, so its error is reported.
        if (dir.empty() && !std::filesystem::is_directory(d, ec)) continue;
        if (!practiceLoadDir(d, passages, &err)) {
            // An empty default folder only moves the search on to the next candidate. Any other
            // error, or any error from an explicit folder, ends the load.
            if (!dir.empty() || err.find("no practice recordings") == std::string::npos) {
                std::fprintf(stderr, "svcsim: %s\n", err.c_str());
                return false;
            }
            continue;
        }
        *from = std::filesystem::weakly_canonical(d, ec).string();
        break;
    }
    // Reached when both default folders were missing or empty. The message then names both (dirs
    // holds two entries in that case).
    if (passages->empty()) {
        std::fprintf(stderr,
                     "svcsim: no practice recordings are installed (looked in %s). The build makes them when\n"
                     "        espeak-ng and sox are installed (bash scripts/setup.sh); or give your own with\n"
                     "        --voice-wav FILE or --practice-dir DIR.\n",
                     dir.empty() ? (dirs[0] + " and " + dirs[1]).c_str() : dir.c_str());
        return false;
    }
    // Keeps only the passages whose name (the WAV file stem) equals only exactly. No match is an
    // error, not an empty run.
    if (!only.empty()) {
        std::vector<PracticePassage> kept;
        for (auto& p : *passages)
            if (p.name == only) kept.push_back(std::move(p));
        if (kept.empty()) {
            std::fprintf(stderr, "svcsim: no practice recording named %s in %s\n", only.c_str(), from->c_str());
            return false;
        }
        *passages = std::move(kept);
    }
    return true;
}
#endif

// Once the agent has logged in and joined, sends the garbage frames and logs
// what was sent and how the client took it. False when the program was
// stopped before the agent joined.
bool sendGarbage(SvcSim& sim, int frames, uint32_t seed)
{
    // The agent logs in and joins first.
    size_t seen = 0;
    // seen lives outside the lambda, so each waitFor call scans only frames it has not looked at
    // before. The lambda returns true at the first CA_SVC_STATE with inService nonzero.
    auto joined = [&seen](const std::vector<SvcSimFrame>& fs) {
        for (; seen < fs.size(); ++seen)
            if (fs[seen].id == CAPX_CA_SVC_STATE && fs[seen].msg.caSvcState.inService != 0) return true;
        return false;
    };
    // Waits in 500 ms steps so that a stop signal is noticed within half a second. In that case
    // the caller leaves the practice service held.
    while (!sim.waitFor(joined, 500))
        if (g_stop) return false;
    GarbageConfig gc;
    gc.frames = frames;
    gc.seed = seed;
    // Lets svcGarbageRun end early once the program is asked to stop.
    gc.stop = [] { return g_stop != 0; };
    std::fprintf(stderr, "svcsim: garbage: %d frames, seed %u\n", gc.frames, gc.seed);
    const long long t0 = monotonicMs();
    const GarbageReport r = svcGarbageRun(sim, gc);
    std::string kinds;
    // Builds one "name count" entry per garbage kind, separated by commas, from the report's
    // byKind counters.
    for (int k = 0; k < static_cast<int>(GarbageKind::Count); ++k)
        kinds += std::string(k ? ", " : "") + garbageKindName(static_cast<GarbageKind>(k)) + " " +
                 std::to_string(r.byKind[k]);
    for (const auto& n : r.notes) std::fprintf(stderr, "svcsim: garbage: %s\n", n.c_str());
    std::fprintf(stderr,
                 "svcsim: garbage: %s: %d frames in %lld ms (%s); %d checks in step, %d reconnections, "
                 "%d unexpected link ends\n",
                 r.ok ? "done" : "FAILED", r.frames, monotonicMs() - t0, kinds.c_str(), r.checks,
                 r.reconnections, r.unexpectedCloses);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    SvcSimOptions o;
    const int parsed = svcSimParseOptions(argc, argv, &o);
    // Any result other than SVCSIM_OPTIONS_RUN (for example help or a bad option) is returned as
    // the exit status.
    if (parsed != SVCSIM_OPTIONS_RUN) return parsed;
#ifdef SVCSIM_WITH_PRACTICE
    // The report alone: made from the results folder, then the program ends.
    if (o.practiceReport) {
        const std::string dir = o.prOut.empty() ? defaultResultsDir() : o.prOut;
        std::string why;
        if (!practiceWriteReport(dir, &why)) {
            std::fprintf(stderr, "svcsim: %s\n", why.c_str());
            return 1;
        }
        std::printf("%s\n", practiceReportPath(dir).c_str());
        return 0;
    }
#endif
    // An explicit port takes priority. Otherwise the port follows the system type through
    // capcServerPort.
    o.cfg.port = o.port >= 0 ? o.port : capcServerPort(o.systemType);
    // The practice service prints one summary line per call; the trace of
    // every received frame would bury them, so it goes to a file or nowhere.
    FILE* trace = o.practice ? nullptr : stdout;
    // A trace file overrides both defaults. With practice, it is the only place the frame trace
    // goes.
    if (!o.traceFile.empty()) {
        trace = std::fopen(o.traceFile.c_str(), "w");
        if (trace == nullptr) {
            std::fprintf(stderr, "svcsim: cannot write %s: %s\n", o.traceFile.c_str(), std::strerror(errno));
            return 2;
        }
    }
    o.cfg.trace = trace;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // SIGPIPE is ignored so that writing to a closed client link fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, onDrop);
    std::signal(SIGUSR2, onDrop);
    // SIGRTMIN makes the simulator stop reading the client link for stallMs, if a client is
    // connected.
    std::signal(SIGRTMIN, onStall);
    o.cfg.log = stderr;
#ifdef SVCSIM_WITH_VOICE
    // These impairment settings serve the plain voice endpoint. In practice mode they are copied
    // into PracticeConfig for the service's own endpoint.
    SvcVoiceImpairment impair;
    impair.lossPct = o.rtpLoss;
    impair.reorderPct = o.rtpReorder;
    impair.dupPct = o.rtpDup;
    impair.tsJumpAtMs = o.rtpJumpAt;
    impair.tsJumpMs = o.rtpJumpMs;
    impair.stopAfterMs = o.rtpStopAfter;
    impair.seed = o.rtpSeed;
    impair.calls = o.rtpCalls;
    SvcVoiceConfig voiceCfg;
    voiceCfg.bindAddress = "127.0.0.1";
    voiceCfg.impair = impair;
    // The WAV file is read before anything starts. A bad file therefore ends the run with status 2
    // before the port is opened.
    if (!o.voiceWav.empty()) {
        std::string err;
        if (!svcVoiceReadWav(o.voiceWav, &voiceCfg.audio, &err)) {
            std::fprintf(stderr, "svcsim: %s\n", err.c_str());
            return 2;
        }
    }
    SvcVoice voice(voiceCfg);
    // The plain endpoint is attached only outside practice mode, and only when there is audio to
    // play or a recording to make. The practice service runs its own endpoint.
    if (!o.practice && (!o.voiceWav.empty() || !o.voiceRecord.empty())) svcVoiceAttach(o.cfg, &voice);
#else
    // Without voice support, each voice or RTP option is refused instead of being silently
    // ignored.
    if (!o.voiceWav.empty() || !o.voiceRecord.empty() || o.rtpLoss || o.rtpReorder || o.rtpDup || o.rtpJumpAt >= 0 ||
        o.rtpStopAfter >= 0) {
        std::fprintf(stderr, "svcsim: built without the voice endpoint\n");
        return 2;
    }
#endif
    SvcSim sim(o.cfg);
#ifdef SVCSIM_WITH_VOICE
    // Reports the end of the voice stream to the simulator as SVCSIM_EVENT_VOICE_END. The lambda
    // holds sim by reference, and sim outlives voice.stop() below.
    if (!o.practice) voice.setStreamEndHook([&sim] { sim.notifyEvent(SVCSIM_EVENT_VOICE_END); });
#endif
#ifdef SVCSIM_WITH_PRACTICE
    std::unique_ptr<PracticeService> service;
    if (o.practice) {
        if (!o.cfg.script.empty() || !o.voiceRecord.empty()) {
            std::fprintf(stderr, "svcsim: --practice plays its own calls: no --script or --voice-record with it\n");
            return 2;
        }
        PracticeConfig pc;
        std::string from;
        // pc.passages is filled here. from is used only in the startup line.
        if (!loadPractice(o.voiceWav, o.prDir, o.prPassage, &pc.passages, &from)) return 1;
        pc.intervalMs = o.prInterval;
        pc.offerMs = o.prOffer;
        pc.tailMs = o.prTail;
        pc.payloadType = o.prPt;
        pc.voiceImpair = impair;
        pc.outDir = o.prOut.empty() ? defaultResultsDir() : o.prOut;
        service = std::make_unique<PracticeService>(std::move(pc));
        // attach checks the results folder and starts the voice endpoint before the simulator
        // listens. Those failures therefore happen before any client connects.
        if (!service->attach(&sim)) {
            std::fprintf(stderr, "svcsim: %s\n", service->lastError().c_str());
            return 1;
        }
        std::fprintf(stderr, "svcsim: practice service: %zu recording(s) from %s; a call every %.0f s once the agent has joined\n"
                             "svcsim: practice summaries go to %s and %s; charts in report.html\n",
                     service->passageCount(), from.c_str(), o.prInterval / 1000.0, service->textPath().c_str(),
                     service->csvPath().c_str());
    }
#endif
    if (sim.start() < 0) {
        std::fprintf(stderr, "svcsim: %s\n", sim.lastError().c_str());
        return 1;
    }
    std::fprintf(stderr, "svcsim: listening on %s:%d\n", o.cfg.bindAddress.c_str(), sim.port());
#ifdef SVCSIM_WITH_PRACTICE
    if (service) {
        // When garbage frames are to be sent, the service is held (no offers are made). The
        // garbage thread lifts the hold after sendGarbage returns true.
        if (o.garbageFrames > 0) service->hold(true);
        service->start();
    }
#endif
    std::thread garbage;
    if (o.garbageFrames > 0) {
        // The thread captures sim, o and service by reference. This holds because main joins the
        // thread before any of them are stopped or destroyed.
        garbage = std::thread([&] {
            if (!sendGarbage(sim, o.garbageFrames, o.garbageSeed)) return;
#ifdef SVCSIM_WITH_PRACTICE
            if (service) service->hold(false);
#endif
        });
    }
    // Polls every 10 ms for the flags the signal handlers set, and does their work here.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (g_drop != 0) {
            // The flag is read once and cleared before drop() runs, so a signal arriving during
            // the drop is kept for the next pass.
            const bool mid = g_drop == 2;
            g_drop = 0;
            drop(sim, mid);
        }
        if (g_stall != 0) {
            g_stall = 0;
            if (sim.connected()) sim.stopReading(o.stallMs);
            else std::fprintf(stderr, "svcsim: stop reading asked with no client connected\n");
        }
#ifdef SVCSIM_WITH_PRACTICE
        // With a call limit, the run ends once that many summaries exist.
        if (service && o.prCalls > 0 && service->summaries().size() >= static_cast<size_t>(o.prCalls)) break;
        // Results that cannot be kept end the service: practising on
        // without a record would look like success.
        if (service && !service->writeError().empty()) break;
#endif
    }
    // The garbage thread is joined before the service and simulator it uses are stopped.
    if (garbage.joinable()) garbage.join();
#ifdef SVCSIM_WITH_PRACTICE
    // Stop order: first the service (its thread and its voice endpoint), then the simulator it
    // sends through.
    if (service) service->stop();
#endif
    sim.stop();
#ifdef SVCSIM_WITH_VOICE
    voice.stop();
    int status = 0;
    // The recording is saved after voice.stop(), so it holds the whole stream. A failure only sets
    // status 1; the rest of the shutdown still runs.
    if (!o.voiceRecord.empty() && !voice.saveRecording(o.voiceRecord + ".wav", o.voiceRecord + ".payloads")) {
        std::fprintf(stderr, "svcsim: cannot write %s.wav / %s.payloads\n", o.voiceRecord.c_str(), o.voiceRecord.c_str());
        status = 1;
    }
#else
    int status = 0;
#endif
#ifdef SVCSIM_WITH_PRACTICE
    // A practice write failure also makes the exit status 1, even when the run ended on the call
    // limit.
    if (service && !service->writeError().empty()) {
        std::fprintf(stderr, "svcsim: practice results could not be written (%s): ending with a failure\n",
                     service->writeError().c_str());
        status = 1;
    }
#endif
    // stdout is left open. A trace file counts as failed on an earlier write error or a failing
    // close; either sets status 1.
    if (trace != nullptr && trace != stdout) {
        const bool failed = std::ferror(trace) != 0;
        if (std::fclose(trace) != 0 || failed) {
            std::fprintf(stderr, "svcsim: cannot write %s: %s\n", o.traceFile.c_str(),
                         failed ? "a write failed" : std::strerror(errno));
            status = 1;
        }
    }
    return status;
}
