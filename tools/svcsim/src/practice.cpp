// Practice service: recordings, the call cycle on its own thread, and the
// per-call summary (printed, appended to a text file and a CSV file).
#include "practice.h"
#include "practicereport.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Zeroes the whole message, so every field the sender does not set goes out as 0.
void zero(CapxMsg& m) { std::memset(static_cast<void*>(&m), 0, sizeof m); }

// The format attribute lets the compiler check the arguments against f. Output longer than 511
// bytes is cut to fit buf.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Writes all of text to fd; 0 or the errno of the failure.
int writeAll(int fd, const std::string& text)
{
    // write may store fewer bytes than asked, so the loop carries on from done. EINTR is retried.
    // A write of zero bytes is reported as ENOSPC, so the loop cannot spin.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

// Appends text to the file at path and makes sure it reached the disk. On
// failure the file is left as it was (a file this call made is removed, so
// no empty or half-written result file stays behind) and err says why.
bool appendWhole(const std::string& path, const std::string& text, std::string* err)
{
    struct stat st {};
    // Records whether the file existed before, to decide later between removing it and truncating
    // it back on failure.
    const bool existed = lstat(path.c_str(), &st) == 0;
    // O_APPEND puts each write at the end of the file. Mode 0644 applies only when the file is
    // created here.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The size before writing, which is the length to truncate back to on failure.
    const off_t before = lseek(fd, 0, SEEK_END);
    int e = writeAll(fd, text);
    // A full disk may show only when the data is written out.
    if (e == 0 && fsync(fd) != 0 && errno != EINVAL) e = errno;
    // A close interrupted by a signal is not counted as a failure. Any earlier error keeps its own
    // errno.
    if (close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e == 0) return true;
    // A file this call created is removed. An existing one is cut back to its size before the
    // write.
    if (!existed) unlink(path.c_str());
    else if (before >= 0 && truncate(path.c_str(), before) != 0) { /* nothing more to undo with */ }
    *err = "cannot write " + path + ": " + std::strerror(e);
    return false;
}

// Whether a file can be written in folder: a probe file with one line,
// written out to the disk and removed. Catches a read-only folder or a full
// disk before the first call is played rather than after it.
bool folderWritable(const std::string& folder, std::string* err)
{
    // mkstemp replaces XXXXXX in place with a unique name, so the probe never clashes with an
    // existing file.
    std::string name = (fs::path(folder) / ".practice-probe-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *err = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    int e = writeAll(fd, "practice results can be written here\n");
    if (e == 0 && fsync(fd) != 0 && errno != EINVAL) e = errno;
    // The probe is closed and removed whatever the result, so no probe file stays in the results
    // folder.
    close(fd);
    unlink(name.c_str());
    if (e == 0) return true;
    *err = "cannot write in " + folder + ": " + std::strerror(e);
    return false;
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles each quote. For
// example, a,"b becomes "a,""b".
std::string csvField(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Local time as YYYY-MM-DD HH:MM:SS. It fills the CSV time column and prefixes each text-file
// line.
std::string localTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The most caption bytes stored for one call (1 MiB). Beyond this the call's captions are cut off.
constexpr size_t kMaxCaptionBytes = 1 << 20;

// The column order must match the row that endCall builds.
const char* csvHeader =
    "time,call,passage,words_spoken,words_captioned,words_matched,word_accuracy_pct,wer_pct,"
    "delay_median_s,delay_p90_s,ended\n";

}  // namespace

// ---- recordings ---------------------------------------------------------------------------

bool practiceLoadPassage(const std::string& wavPath, PracticePassage* out, std::string* error)
{
    PracticePassage p;
    std::string why;
    if (!svcVoiceReadWav(wavPath, &p.audio, &why)) {
        if (error) *error = why;
        return false;
    }
    // The companion files share the WAV's folder and stem. For x/a.wav it looks for x/a.words,
    // then x/a.txt.
    const fs::path path(wavPath);
    const fs::path stem = path.parent_path() / path.stem();
    p.name = path.stem().string();
    std::error_code ec;
    if (fs::exists(stem.string() + ".words", ec)) {
        // A .words file gives exact word times and is preferred. A .txt file gives the words with
        // times estimated from the audio at 8000 samples a second. With neither, words stays empty
        // and the call is scored without text.
        if (!practiceReadWordTimes(stem.string() + ".words", &p.words, &p.wordMs, error)) return false;
    } else if (fs::exists(stem.string() + ".txt", ec)) {
        std::ifstream f(stem.string() + ".txt");
        std::stringstream ss;
        ss << f.rdbuf();
        p.words = practiceWords(ss.str());
        p.wordMs = practiceEstimateWordTimes(p.words, p.audio, 8000);
        p.timesEstimated = true;
    }
    *out = std::move(p);
    return true;
}

bool practiceLoadDir(const std::string& dir, std::vector<PracticePassage>* out, std::string* error)
{
    std::error_code ec;
    std::vector<std::string> wavs;
    // increment(ec) makes a read error stop the loop and be reported, instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".wav") wavs.push_back(it->path().string());
    if (ec) {
        if (error) *error = "cannot read " + dir + ": " + ec.message();
        return false;
    }
    // main.cpp matches the text "no practice recordings" to tell an empty folder from a broken
    // one, so this wording must stay.
    if (wavs.empty()) {
        if (error) *error = "no practice recordings (.wav) in " + dir;
        return false;
    }
    // Sorting by path makes the order in which passages are played the same on every run.
    std::sort(wavs.begin(), wavs.end());
    // out is cleared only after the listing succeeds. A failing passage returns with the passages
    // loaded before it still in out.
    out->clear();
    for (const auto& w : wavs) {
        PracticePassage p;
        if (!practiceLoadPassage(w, &p, error)) return false;
        out->push_back(std::move(p));
    }
    return true;
}

// ---- service ------------------------------------------------------------------------------

namespace {

// The practice endpoint listens on loopback with the configured payload type and impairments. Its
// audio is set for each call.
SvcVoiceConfig voiceConfig(const PracticeConfig& c)
{
    SvcVoiceConfig vc;
    vc.bindAddress = "127.0.0.1";
    vc.payloadType = c.payloadType;
    vc.impair = c.voiceImpair;
    return vc;
}

}  // namespace

// voice_ is built from cfg_, not from cfg, because cfg has already been moved into cfg_.
PracticeService::PracticeService(PracticeConfig cfg) : cfg_(std::move(cfg)), voice_(voiceConfig(cfg_)) {}

// Stopping in the destructor joins the thread before the members it uses are destroyed.
PracticeService::~PracticeService() { stop(); }

// Empty when there is no output folder, and writeSummary then writes no files.
std::string PracticeService::textPath() const
{
    return cfg_.outDir.empty() ? std::string() : (fs::path(cfg_.outDir) / "practice.txt").string();
}

std::string PracticeService::csvPath() const
{
    return cfg_.outDir.empty() ? std::string() : (fs::path(cfg_.outDir) / "practice.csv").string();
}

bool PracticeService::attach(SvcSim* sim)
{
    if (cfg_.passages.empty()) {
        lastError_ = "no practice recordings";
        return false;
    }
    if (!cfg_.outDir.empty()) {
        std::error_code ec;
        // create_directories succeeds without an error when the folder already exists.
        fs::create_directories(cfg_.outDir, ec);
        if (ec) {
            lastError_ = "cannot create " + cfg_.outDir + ": " + ec.message();
            return false;
        }
        if (!folderWritable(cfg_.outDir, &lastError_)) return false;
    }
    // The endpoint's port must exist before any call is offered, and the frame hook is set only
    // after it has started.
    if (voice_.start() < 0) {
        lastError_ = "voice endpoint: " + voice_.lastError();
        return false;
    }
    sim_ = sim;
    // The hook runs on the simulator's reading thread. onFrame only queues frames, and the call
    // cycle handles them on its own thread.
    sim_->setFrameHook([this](const SvcSimFrame& f, int conn) { onFrame(f, conn); });
    return true;
}

void PracticeService::start()
{
    // Does nothing before attach, or when the thread is already running.
    if (sim_ == nullptr || thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread(&PracticeService::run, this);
}

void PracticeService::stop()
{
    // stopping_ is set before the notify, so the predicate in run's wait sees it and the thread
    // leaves at once instead of after 20 ms.
    stopping_ = true;
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The endpoint stops after the thread has joined, so no tick can use it afterwards.
    voice_.stop();
}

std::vector<std::string> PracticeService::summaries()
{
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy taken under mu_, because the call thread appends to summaries_ at the same
    // time.
    return summaries_;
}

bool PracticeService::waitSummaries(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lk(mu_);
    // writeSummary notifies cv_ after each new summary, so this returns as soon as n exist, or
    // false at the timeout.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return summaries_.size() >= n; });
}

std::string PracticeService::writeError()
{
    std::lock_guard<std::mutex> g(mu_);
    return writeError_;
}

int PracticeService::withdrawn()
{
    std::lock_guard<std::mutex> g(mu_);
    return withdrawn_;
}

void PracticeService::logf(const char* f, ...)
{
    if (cfg_.log == nullptr) return;
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    std::fprintf(cfg_.log, "svcsim: practice: %s\n", buf);
    std::fflush(cfg_.log);
}

int PracticeService::send(CapxMsg& m) { return sim_->send(m); }

// Reading thread: queue what the call cycle needs, nothing else.
void PracticeService::onFrame(const SvcSimFrame& f, int conn)
{
    // Only these ids are queued. Every other frame is dropped here, so the queue holds only what
    // handle acts on.
    switch (f.id) {
    case CAPX_LOGIN: case CAPX_LOGOUT: case CAPX_CA_SVC_STATE: case CAPX_ASSIGN_REQ:
    case CAPX_VOIP_SETUP_COMPLETE: case CAPX_DATA: case CAPX_RELEASE: case CAPX_RELEASE_COMPLETE:
    case CAPX_CALL_REPORT:
        break;
    default:
        return;
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back({f, conn});
    }
    cv_.notify_all();
}

// All state_ changes happen on this thread. mu_ guards only what other threads also read: events_,
// summaries_, withdrawn_ and writeError_.
void PracticeService::run()
{
    while (!stopping_) {
        std::deque<Event> evs;
        {
            std::unique_lock<std::mutex> lk(mu_);
            // Wakes on a queued frame or on stop, and otherwise every 20 ms, so the deadlines in
            // tick are checked at least that often.
            cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !events_.empty() || stopping_.load(); });
            // swap takes the whole queue under the lock. The frames are then handled outside it,
            // so the reading thread is not held up while handle sends.
            evs.swap(events_);
        }
        for (const auto& f : evs) handle(f);
        const auto now = Clock::now();
        // A link that closes with no new connection is noticed here. A call in progress is
        // aborted, and the agent must join again before the next offer.
        if (!sim_->connected() && (joined_ || state_ != State::Idle)) {
            if (state_ != State::Idle) abortCall("link closed", now);
            joined_ = false;
        }
        tick(now);
    }
}

void PracticeService::handle(const Event& e)
{
    const SvcSimFrame& f = e.frame;
    const auto now = Clock::now();
    // Connection numbers grow with each connection. Frames still queued from an older connection
    // are dropped.
    if (e.conn < conn_) return;  // from a connection that has been replaced
    if (e.conn != conn_) {
        // A new connection: whatever the previous one had going is over.
        if (state_ != State::Idle) abortCall("link closed", now);
        joined_ = false;
        conn_ = e.conn;
    }
    switch (f.id) {
    case CAPX_LOGIN:
    case CAPX_LOGOUT:
        // A new login or a logout ends whatever the previous session had going.
        if (state_ != State::Idle) abortCall(f.id == CAPX_LOGIN ? "agent logged in again" : "agent logged out", f.at);
        joined_ = false;
        break;
    case CAPX_CA_SVC_STATE: {
        // Each CA_SVC_STATE is acknowledged with the same inService value and result 0.
        CapxMsg ack;
        zero(ack);
        ack.msgId = CAPX_CA_SVC_STATE_ACK;
        ack.caSvcStateAck.inService = f.msg.caSvcState.inService;
        ack.caSvcStateAck.result = 0;
        send(ack);
        const bool was = joined_;
        joined_ = f.msg.caSvcState.inService != 0;
        if (joined_ && !was) {
            // The first offer after a join comes after the shorter of firstOfferMs and intervalMs;
            // for example, 2000 and 30000 give 2 s. A call already under way keeps its own
            // schedule.
            const int first = std::min(cfg_.firstOfferMs, cfg_.intervalMs);
            if (state_ == State::Idle) nextOfferAt_ = now + std::chrono::milliseconds(first);
            logf("the agent joined; a call is offered in %.1f s", first / 1000.0);
        } else if (!joined_ && was) {
            logf("the agent paused");
            // An open offer is withdrawn when the agent pauses. Withdrawing then waits up to
            // releaseWaitMs for RELEASE_COMPLETE.
            if (state_ == State::Offered) {
                sendRelease("offer withdrawn: the agent paused");
                state_ = State::Withdrawing;
                deadline_ = now + std::chrono::milliseconds(cfg_.releaseWaitMs);
            }
        }
        break;
    }
    case CAPX_ASSIGN_REQ:
        if (state_ == State::Offered) answer();
        else logf("ASSIGN_REQ without an open offer: ignored");
        break;
    case CAPX_VOIP_SETUP_COMPLETE:
        // A nonzero result ends the set-up. A zero result changes nothing, because the call starts
        // in tick once voice is seen.
        if (state_ == State::SettingUp && f.msg.voipSetupComplete.result != 0) {
            sendRelease(fmt("call %d: the agent could not set up the voice (VOIP_SETUP_COMPLETE result %d)", callNo_,
                            f.msg.voipSetupComplete.result).c_str());
            state_ = State::Releasing;
            deadline_ = now + std::chrono::milliseconds(cfg_.releaseWaitMs);
        }
        break;
    case CAPX_DATA:
        if (state_ != State::Idle) {
            // Counted in every non-idle state, for comparison with the agent's CALL_REPORT.
            // dataLen is capped at CAPX_DATA_MAX.
            callDataBytes_ += std::min<size_t>(f.msg.data.dataLen, CAPX_DATA_MAX);
            ++callDataFrames_;
        }
        // Captions are stored while playing. After the passage has played out (ended_ set), they
        // are stored until the release completes.
        if (state_ == State::Playing || (state_ == State::Releasing && !ended_.empty())) {
            const size_t n = std::min<size_t>(f.msg.data.dataLen, CAPX_DATA_MAX);
            // A call's captions are a few kilobytes; a flood is cut, not stored.
            if (captionBytes_ + n > kMaxCaptionBytes) {
                // The log line appears once per call. After the first overflow, captionBytes_ sits
                // above the cap, so later frames skip the log. For example, 1048570 plus 10 bytes
                // logs and sets 1048577; the next frame is dropped silently.
                if (captionBytes_ <= kMaxCaptionBytes) logf("call %d: more than %zu caption bytes: the rest is not scored",
                                                            callNo_, kMaxCaptionBytes);
                captionBytes_ = kMaxCaptionBytes + 1;
                break;
            }
            captionBytes_ += n;
            // Arrival time relative to voiceStart_, the same zero that the passage word times use.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.at - voiceStart_).count();
            chunks_.push_back({std::string(reinterpret_cast<const char*>(f.msg.data.data), n), ms});
        }
        break;
    case CAPX_CALL_REPORT:
        // Subtracting sentBase_ counts only the voice frames sent during this call.
        if (state_ != State::Idle)
            logf("call %d: CALL_REPORT: %u caption bytes sent, %u acknowledged, %u voice frames received; "
                 "the service: %zu caption bytes in %d DATA acknowledged, %d voice frames sent", callNo_,
                 f.msg.callReport.txToSvr, f.msg.callReport.rxSvrAck, f.msg.callReport.rxVocFrameFromSvr,
                 callDataBytes_, callDataFrames_, voice_.sentCount() - static_cast<int>(sentBase_));
        if (state_ != State::Idle) logVoiceFigures(f.at);
        break;
    case CAPX_RELEASE:
        switch (state_) {
        // A release with no call under way changes nothing.
        case State::Idle:
            break;
        case State::Offered:
        case State::Withdrawing:
        case State::SettingUp:
            logf("call %d: the agent released it before captioning started (cause %d)", callNo_,
                 f.msg.release.cause);
            toIdle(now);
            break;
        case State::Playing:
            endCall(fmt("agent released (cause %d)", f.msg.release.cause), f.at);
            toIdle(now);
            break;
        case State::Releasing:
            // Both sides released at once: nothing more to wait for.
            if (!ended_.empty()) endCall(ended_, endAt_);
            toIdle(now);
            break;
        }
        break;
    case CAPX_RELEASE_COMPLETE:
        // A withdrawn offer has nothing to score.
        if (state_ == State::Withdrawing) {
            toIdle(now);
        } else if (state_ == State::Releasing) {
            // The call is scored at endAt_, when the passage ended, not when the release
            // completed.
            if (!ended_.empty()) endCall(ended_, endAt_);
            toIdle(now);
        }
        break;
    default:
        break;
    }
}

void PracticeService::tick(Clock::time_point now)
{
    switch (state_) {
    case State::Idle:
        // While held, the next offer time moves forward on every tick. Once the hold is lifted,
        // the first call comes after the first-offer delay.
        if (held_) {
            nextOfferAt_ = now + std::chrono::milliseconds(std::min(cfg_.firstOfferMs, cfg_.intervalMs));
            break;
        }
        // An offer also needs a live link, since the join flag is cleared only in run's next pass.
        if (joined_ && now >= nextOfferAt_ && sim_->connected()) offer(now);
        break;
    case State::Offered:
        // An unanswered offer is counted in withdrawn_, under mu_ because other threads read it.
        if (now >= deadline_) {
            sendRelease(fmt("call %d not answered within %.1f s: offer withdrawn", callNo_, cfg_.offerMs / 1000.0)
                            .c_str());
            {
                std::lock_guard<std::mutex> g(mu_);
                ++withdrawn_;
            }
            state_ = State::Withdrawing;
            deadline_ = now + std::chrono::milliseconds(cfg_.releaseWaitMs);
        }
        break;
    case State::Withdrawing:
        if (now >= deadline_) toIdle(now);
        break;
    case State::SettingUp: {
        Clock::time_point first;
        // True once the endpoint has sent voice beyond the count taken in answer. first is when
        // that happened, which becomes the zero for caption delays.
        if (voice_.sentAt(sentBase_, &first)) {
            voiceStart_ = first;
            CapxMsg m;
            zero(m);
            m.msgId = CAPX_CONTROL;
            m.control.control = 1;  // CAP_START
            send(m);
            state_ = State::Playing;
            // next_ advances only when a call actually plays, so an unanswered or failed offer
            // retries the same passage.
            ++next_;
            // audio.size()/8 treats 8 samples as one millisecond; 80000 samples give 10 s. The
            // deadline adds tailMs so late captions still count.
            const auto length = std::chrono::milliseconds(passage_->audio.size() / 8);
            deadline_ = voiceStart_ + length + std::chrono::milliseconds(cfg_.tailMs);
            logf("call %d: voice started, CAP_START sent; the passage lasts %.1f s", callNo_,
                 static_cast<double>(length.count()) / 1000.0);
        } else if (now >= deadline_) {
            sendRelease(fmt("call %d: no voice (RTP) from the agent within %.1f s", callNo_,
                            cfg_.voiceWaitMs / 1000.0).c_str());
            state_ = State::Releasing;
            deadline_ = now + std::chrono::milliseconds(cfg_.releaseWaitMs);
        }
        break;
    }
    case State::Playing:
        if (now >= deadline_) {
            // "released" marks a passage played in full. endCall checks that prefix and scores
            // every word.
            voice_.setAudio({});
            ended_ = "released";
            endAt_ = now;
            sendRelease(fmt("call %d: passage over, RELEASE sent", callNo_).c_str());
            state_ = State::Releasing;
            deadline_ = now + std::chrono::milliseconds(cfg_.releaseWaitMs);
        }
        break;
    case State::Releasing:
        // Without RELEASE_COMPLETE, a passage that played out is still scored, with the missing
        // completion noted in its ending.
        if (now >= deadline_) {
            logf("call %d: no RELEASE_COMPLETE from the agent within %.1f s", callNo_, cfg_.releaseWaitMs / 1000.0);
            if (!ended_.empty()) endCall(ended_ + ", no RELEASE_COMPLETE", endAt_);
            toIdle(now);
        }
        break;
    }
}

// The call's voice both ways: what the stream did (and what was done to
// it), and how steadily the agent's own packets came, up to its report.
void PracticeService::logVoiceFigures(Clock::time_point until)
{
    const SvcVoiceStreamStats st = voice_.streamStats();
    int fromAgent = 0;
    long long widest = 0;
    Clock::time_point last{};
    // Counts the agent's packets between voice start and until, and finds the widest gap between
    // consecutive ones; arrivals at 0, 20 and 60 ms give 40.
    for (const auto& p : voice_.packets()) {
        if (p.at < voiceStart_ || p.at > until) continue;
        if (fromAgent > 0)
            widest = std::max<long long>(widest, std::chrono::duration_cast<std::chrono::milliseconds>(p.at - last).count());
        last = p.at;
        ++fromAgent;
    }
    std::string faults;
    if (st.impaired) {
        faults = fmt(" (%d lost, %d reordered, %d duplicated", st.lost, st.reordered, st.duplicated);
        // %+d shows the jump with its sign, for example +500 or -500.
        if (st.jumpedAtMs >= 0) faults += fmt(", timestamps %+d ms from %d ms", cfg_.voiceImpair.tsJumpMs, st.jumpedAtMs);
        if (st.stoppedAtMs >= 0) faults += fmt(", stopped at %d ms", st.stoppedAtMs);
        faults += ")";
    }
    logf("call %d: voice: %d frames, %d packets sent%s; from the agent: %d packets, widest gap %lld ms", callNo_,
         st.frames, st.packets, faults.c_str(), fromAgent, widest);
}

void PracticeService::offer(Clock::time_point now)
{
    // The modulo cycles through the passages in load order; with 3 passages and next_ 4, the
    // second passage plays.
    passage_ = &cfg_.passages[next_ % cfg_.passages.size()];
    ++callNo_;
    // Resets the per-call caption and data counters before the offer goes out.
    chunks_.clear();
    captionBytes_ = 0;
    callDataBytes_ = 0;
    callDataFrames_ = 0;
    ended_.clear();
    CapxMsg m;
    zero(m);
    m.msgId = CAPX_BROADCAST;
    m.broadcast.availCallCount1st = 1;
    m.broadcast.callIdx = static_cast<uint64_t>(callNo_);
    send(m);
    state_ = State::Offered;
    deadline_ = now + std::chrono::milliseconds(cfg_.offerMs);
    logf("call %d offered (%s)", callNo_, passage_->name.c_str());
}

void PracticeService::answer()
{
    CapxMsg m;
    zero(m);
    m.msgId = CAPX_ASSIGN_COMPLETE;
    std::snprintf(m.assignComplete.cuPhoneNumber, sizeof m.assignComplete.cuPhoneNumber, "%s", "5550100");
    m.assignComplete.callIdx = static_cast<uint64_t>(callNo_);
    send(m);
    // The keep-alive state follows the call. toIdle sets it back to 0.
    sim_->setKeepAliveState(4);  // in service, as the agent now is
    // The stream starts on the agent's first RTP packet to the endpoint.
    voice_.setPayloadType(cfg_.payloadType);
    voice_.setAudio(passage_->audio);
    // sentBase_ is the endpoint's count before this call's audio, so later counts and sentAt cover
    // this call only.
    sentBase_ = static_cast<size_t>(voice_.sentCount());
    zero(m);
    m.msgId = CAPX_VOIP_SETUP;
    std::snprintf(m.voipSetup.ipAddr, sizeof m.voipSetup.ipAddr, "%s", "127.0.0.1");
    m.voipSetup.portId = static_cast<uint16_t>(voice_.port());
    m.voipSetup.payloadType = static_cast<uint16_t>(cfg_.payloadType);
    send(m);
    state_ = State::SettingUp;
    // From here the agent has voiceWaitMs to start sending RTP before tick releases the call.
    deadline_ = Clock::now() + std::chrono::milliseconds(cfg_.voiceWaitMs);
    logf("call %d answered; voice offered on 127.0.0.1:%d", callNo_, voice_.port());
}

void PracticeService::sendRelease(const char* why)
{
    CapxMsg m;
    zero(m);
    m.msgId = CAPX_RELEASE;
    m.release.cause = static_cast<uint8_t>(cfg_.releaseCause);
    send(m);
    // Each release stops the call's audio at once, whoever ends the call.
    voice_.setAudio({});
    logf("%s", why);
}

// The call ends without the usual release: a call that was playing is scored
// up to at, one that had played to its end is scored whole.
void PracticeService::abortCall(const std::string& why, Clock::time_point at)
{
    // A playing call is scored up to at. A passage that had played out is scored at its own end
    // time, with the abort noted.
    if (state_ == State::Playing) endCall(why, at);
    else if (state_ == State::Releasing && !ended_.empty()) endCall(ended_ + ", " + why + " before RELEASE_COMPLETE", endAt_);
    else logf("call %d: %s", callNo_, why.c_str());
    toIdle(Clock::now());
}

void PracticeService::toIdle(Clock::time_point now)
{
    // passage_ is cleared here, so each caller calls endCall before toIdle. The next offer comes
    // one full interval from now.
    state_ = State::Idle;
    sim_->setKeepAliveState(0);
    voice_.setAudio({});
    nextOfferAt_ = now + std::chrono::milliseconds(cfg_.intervalMs);
    passage_ = nullptr;
    ended_.clear();
    chunks_.clear();
    captionBytes_ = 0;
}

// Scores the call that played until endAt and writes its summary.
void PracticeService::endCall(const std::string& ended, Clock::time_point endAt)
{
    // passage_ is still set, because every caller calls endCall before toIdle.
    const PracticePassage& p = *passage_;
    // Words whose start was played before the end; all of them after a full passage.
    const auto playedMs = std::chrono::duration_cast<std::chrono::milliseconds>(endAt - voiceStart_).count();
    // A "released…" ending means the full passage played. Any other ending counts the words that
    // started before playedMs; times 0, 400 and 900 with playedMs 850 give 2.
    size_t spoken = p.words.size();
    if (ended.rfind("released", 0) != 0)
        spoken = static_cast<size_t>(std::count_if(p.wordMs.begin(), p.wordMs.end(),
                                                   [&](int64_t ms) { return ms < playedMs; }));
    const std::vector<std::string> ref(p.words.begin(), p.words.begin() + static_cast<long>(spoken));
    const std::vector<int64_t> refMs(p.wordMs.begin(), p.wordMs.begin() + static_cast<long>(spoken));
    const std::vector<PracticeCaptionWord> caps = practiceCaptionWords(chunks_);
    const PracticeScore s = practiceScore(ref, refMs, caps);
    const std::string when = localTime();
    // A recording without text produces no per-word rows.
    const std::string wordRows = p.words.empty() ? std::string()
                                                 : practiceWordsCsvRows(when, callNo_, practiceMarkWords(ref, refMs, caps));

    const bool hasText = !p.words.empty();
    // accuracy is a fraction, shown as a percentage. Without text it shows "-".
    std::string acc = hasText ? fmt("%.1f %%", s.accuracy * 100) : "- (no text for this recording)";
    std::string delay = s.delayCount > 0 ? fmt("delay median %.2f s, p90 %.2f s", s.delayMedianMs / 1000,
                                               s.delayP90Ms / 1000)
                                         : "delay -";
    std::string line = fmt("practice call %d: %s, words spoken %d, words captioned %d, word accuracy %s, %s",
                           callNo_, p.name.c_str(), s.wordsSpoken, s.wordsCaptioned, acc.c_str(), delay.c_str());
    if (ended != "released") line += ", ended: " + ended;
    if (p.timesEstimated && s.delayCount > 0) line += " (word times estimated)";
    // A delay below zero means a word was captioned before it was heard,
    // which only text known in advance (the passage) allows.
    if (s.delayCount > 0 && s.delayMedianMs < 0)
        line += "; a negative delay means the captions came before the voice";

    // Columns follow csvHeader. Accuracy and WER fields are left empty without text, and the delay
    // fields are empty without a measured delay.
    std::string row = csvField(when) + "," + std::to_string(callNo_) + "," + csvField(p.name) + "," +
                      std::to_string(s.wordsSpoken) + "," + std::to_string(s.wordsCaptioned) + "," +
                      std::to_string(s.matched) + "," + (hasText ? fmt("%.1f", s.accuracy * 100) : "") + "," +
                      (hasText ? fmt("%.1f", s.wer * 100) : "") + "," +
                      (s.delayCount > 0 ? fmt("%.3f", s.delayMedianMs / 1000) : "") + "," +
                      (s.delayCount > 0 ? fmt("%.3f", s.delayP90Ms / 1000) : "") + "," + csvField(ended) + "\n";
    writeSummary(line, row, wordRows);
}

void PracticeService::writeSummary(const std::string& line, const std::string& csvRow, const std::string& wordRows)
{
    std::string err;
    // A failed print to cfg_.out is recorded as the write error, but the file writes below still
    // run.
    if (cfg_.out != nullptr &&
        (std::fprintf(cfg_.out, "%s\n", line.c_str()) < 0 || std::fflush(cfg_.out) != 0 || std::ferror(cfg_.out))) {
        err = std::string("cannot write the summary line: ") + std::strerror(errno);
        // clearerr keeps this error from failing the next call's check as well.
        std::clearerr(cfg_.out);
        logf("%s", err.c_str());
        std::lock_guard<std::mutex> g(mu_);
        // Only the first write error is kept.
        if (writeError_.empty()) writeError_ = err;
    }
    if (!cfg_.outDir.empty()) {
        std::error_code ec;
        // Writes in order: text file, CSV, word CSV, then the report. The first failure skips the
        // rest, so a later file never holds a call an earlier one lacks.
        bool ok = appendWhole(textPath(), localTime() + "  " + line + "\n", &err);
        if (ok) {
            // The header is written only when the file is missing or empty.
            const bool fresh = !fs::exists(csvPath(), ec) || fs::file_size(csvPath(), ec) == 0;
            ok = appendWhole(csvPath(), (fresh ? std::string(csvHeader) : std::string()) + csvRow, &err);
        }
        if (ok) {
            // Each passage word of the call, for the report's per-call chart.
            const std::string wordsPath = (fs::path(cfg_.outDir) / "practice-words.csv").string();
            const bool wordsFresh = !fs::exists(wordsPath, ec) || fs::file_size(wordsPath, ec) == 0;
            ok = appendWhole(wordsPath, (wordsFresh ? std::string(practiceWordsCsvHeader) : std::string()) + wordRows,
                             &err);
        }
        if (ok) {
            // The report is rebuilt from the results folder after each call.
            if (practiceWriteReport(cfg_.outDir, &err)) {
                logf("report: %s", practiceReportPath(cfg_.outDir).c_str());
            } else {
                ok = false;
            }
        }
        if (!ok) {
            // Said at once, on the log and to whoever runs the service; the
            // program ends with a failure status (writeError()).
            logf("%s", err.c_str());
            std::lock_guard<std::mutex> g(mu_);
            if (writeError_.empty()) writeError_ = err;
        }
    }
    {
        std::lock_guard<std::mutex> g(mu_);
        // The line is counted even when writing failed, so the call limit in main and
        // waitSummaries still advance.
        summaries_.push_back(line);
    }
    cv_.notify_all();
}
