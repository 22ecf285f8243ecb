/*
 * Runs the voice endpoint on two UDP sockets: RTP on an even port and RTCP on the next one. Each
 * socket is read by its own polling thread, and everything received is stored under the one mutex
 * mu_. The first RTP packet of a call sets the peer address and, depending on the configuration,
 * starts a sender thread. That thread gets its own copies of host, port, payload type, audio and
 * impairment, and runs until its audio ends, stop() sets stopping_, or newCall() changes the call
 * number. stop() sets the flag, joins the receive threads and then the senders, and only then
 * closes the sockets.
 */
#include "svcvoice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>

#include "voicecodec.h"

namespace {

// Returns a UDP socket bound to addr:port, or -1 on any failure. Port 0 lets the kernel pick one,
// as sendLoop does. addr must be dotted IPv4 text, since inet_pton does not resolve names.
int bindUdp(const std::string& addr, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Receives one datagram with the kernel's arrival time (SO_TIMESTAMPNS), so
// that the recorded time does not depend on when this thread got to run.
// The kernel stamps with the wall clock; the result is on the steady clock.
ssize_t recvStamped(int fd, uint8_t* buf, size_t size, sockaddr_in* from,
                    std::chrono::steady_clock::time_point* at)
{
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, 0);
    const auto steadyNow = std::chrono::steady_clock::now();
    *at = steadyNow;
    // On an error or an empty datagram, at stays at the steady clock's current time.
    if (n <= 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        // The wait is the wall clock now minus the kernel's stamp. For example, a stamp of
        // 10.000200000 s read at 10.000950000 s gives 750 µs, so at becomes steadyNow minus 750
        // µs.
        const auto waited = std::chrono::nanoseconds((wall.tv_sec - ts.tv_sec) * 1000000000LL + (wall.tv_nsec - ts.tv_nsec));
        // A negative wait, or one of a second or more, means the wall clock stepped, so the stamp
        // is ignored and steadyNow is kept.
        if (waited.count() >= 0 && waited < std::chrono::seconds(1))
            *at = steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(waited);
    }
    return n;
}

}  // namespace

bool svcVoiceParseRtp(const uint8_t* p, int n, SvcVoicePacket* out)
{
    // The version is the top two bits of the first byte. Fewer than 12 bytes cannot hold the fixed
    // header.
    if (n < 12 || (p[0] >> 6) != 2) return false;
    const int cc = p[0] & 0x0F;
    // The CSRC list follows the fixed header at 4 bytes per entry, so cc = 2 puts the payload at
    // offset 20.
    int off = 12 + 4 * cc;
    if (p[0] & 0x10) {                       // header extension
        if (n < off + 4) return false;
        // The extension length is counted in 32-bit words after its 4-byte header, so a length of
        // 1 advances off by 8. The check above makes sure those 4 header bytes exist before they
        // are read.
        off += 4 + 4 * ((p[off + 2] << 8) | p[off + 3]);
    }
    int end = n;
    // The last byte holds the padding count. For example, n = 172 with a last byte of 4 gives end
    // = 168.
    if (p[0] & 0x20) end -= p[n - 1];        // padding
    // off equal to end is accepted and yields an empty payload.
    if (off > end) return false;
    out->marker = (p[1] & 0x80) != 0;
    out->payloadType = p[1] & 0x7F;
    out->seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    out->timestamp = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    out->ssrc = (uint32_t(p[8]) << 24) | (uint32_t(p[9]) << 16) | (uint32_t(p[10]) << 8) | p[11];
    out->payload.assign(p + off, p + end);
    return true;
}

// Walks a compound RTCP packet for source description chunks.
void svcVoiceParseRtcp(const uint8_t* p, int n, std::vector<SvcVoiceSdes>* out)
{
    int pos = 0;
    while (pos + 4 <= n) {
        const int count = p[pos] & 0x1F;
        const int type = p[pos + 1];
        // The length field counts 32-bit words minus one, so a field of 6 means a 28-byte packet.
        const int len = 4 * (((p[pos + 2] << 8) | p[pos + 3]) + 1);
        // A wrong version or an overrun ends the walk, and the chunks already found are kept.
        if ((p[pos] >> 6) != 2 || pos + len > n) return;
        if (type == 202) {
            int c = pos + 4;
            for (int i = 0; i < count && c + 4 <= pos + len; ++i) {
                SvcVoiceSdes d;
                d.ssrc = (uint32_t(p[c]) << 24) | (uint32_t(p[c + 1]) << 16) | (uint32_t(p[c + 2]) << 8) | p[c + 3];
                c += 4;
                // A zero item type ends a chunk's item list. An item running past the packet ends
                // the list early, but the chunk is still pushed with what was read.
                while (c < pos + len && p[c] != 0) {
                    if (c + 2 > pos + len) break;
                    const int item = p[c], ilen = p[c + 1];
                    if (c + 2 + ilen > pos + len) break;
                    std::string v(reinterpret_cast<const char*>(p + c + 2), ilen);
                    switch (item) {
                    case 1: d.cname = v; break;
                    case 2: d.name = v; break;
                    case 3: d.email = v; break;
                    case 4: d.phone = v; break;
                    case 5: d.loc = v; break;
                    case 6: d.tool = v; break;
                    case 7: d.note = v; break;
                    default: break;
                    }
                    c += 2 + ilen;
                }
                // c points at the terminating zero, so this moves to the next 4-byte boundary past
                // it. Offsets 12 and 13 both become 16. pos stays a multiple of 4 because every
                // len is one.
                c = (c + 4) & ~3;            // end of chunk: at least one zero, 32-bit aligned
                out->push_back(d);
            }
        }
        pos += len;
    }
}

bool svcVoiceReadWav(const std::string& path, std::vector<int16_t>* samples, std::string* error)
{
    SF_INFO info{};
    // sf_open fills info with the file's rate and channel count, which are checked next.
    // sf_strerror(nullptr) reports why the last open failed.
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        if (error) *error = "cannot open " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.samplerate != 8000 || info.channels != 1) {
        if (error) *error = path + " is not 8000 Hz mono";
        sf_close(f);
        return false;
    }
    // The buffer is sized to the frame count that sf_open reported.
    samples->resize(static_cast<size_t>(info.frames));
    sf_read_short(f, samples->data(), info.frames);
    sf_close(f);
    return true;
}

bool svcVoiceWriteWav(const std::string& path, const std::vector<int16_t>& samples)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // A short write or a failed close (the header is written then) leaves
    // a damaged file: it is removed rather than kept as if whole.
    const bool written = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                         static_cast<sf_count_t>(samples.size());
    const bool closed = sf_close(f) == 0;
    if (written && closed) return true;
    std::remove(path.c_str());
    return false;
}

SvcVoice::SvcVoice(SvcVoiceConfig config) : cfg_(std::move(config)) {}

SvcVoice::~SvcVoice() { stop(); }

int SvcVoice::start()
{
    // Without a configured port, this picks an even port from 20000 to 59998, so its RTCP port is
    // at most 59999. It tries up to 100 pairs. With a configured port there is only one attempt.
    std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && rtpFd_ < 0; ++attempt) {
        const int port = cfg_.port ? cfg_.port : 20000 + 2 * static_cast<int>(rng() % 20000);
        rtpFd_ = bindUdp(cfg_.bindAddress, port);
        if (rtpFd_ < 0) {
            if (cfg_.port) break;
            continue;
        }
        const int on = 1;
        // This turns on the kernel receive stamps that recvStamped reads. If it fails, packets get
        // the time they were read instead.
        setsockopt(rtpFd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        rtcpFd_ = bindUdp(cfg_.bindAddress, port + 1);
        // When the neighbouring RTCP port is taken, the RTP socket is closed so that a fresh pair
        // is tried.
        if (rtcpFd_ < 0) {
            close(rtpFd_);
            rtpFd_ = -1;
            if (cfg_.port) break;
            continue;
        }
        port_ = port;
    }
    if (rtpFd_ < 0) {
        lastError_ = "cannot bind the RTP and RTCP ports";
        return -1;
    }
    // Resetting the flag lets the endpoint start again after stop().
    stopping_ = false;
    rtpThread_ = std::thread(&SvcVoice::rtpLoop, this);
    rtcpThread_ = std::thread(&SvcVoice::rtcpLoop, this);
    return port_;
}

void SvcVoice::stop()
{
    // The flag comes first: the receive loops see it within one 50 ms poll, and senders check it
    // before each packet. The sockets are closed only after every thread is joined. Calling stop()
    // a second time finds nothing to join or close.
    stopping_ = true;
    if (rtpThread_.joinable()) rtpThread_.join();
    if (rtcpThread_.joinable()) rtcpThread_.join();
    joinSenders();
    if (rtpFd_ >= 0) close(rtpFd_);
    if (rtcpFd_ >= 0) close(rtcpFd_);
    rtpFd_ = rtcpFd_ = -1;
}

void SvcVoice::rtpLoop()
{
    uint8_t buf[2048];
    while (!stopping_) {
        pollfd pfd{rtpFd_, POLLIN, 0};
        // The 50 ms timeout bounds how long stop() waits for this thread.
        if (poll(&pfd, 1, 50) <= 0) continue;
        sockaddr_in from{};
        std::chrono::steady_clock::time_point at;
        const ssize_t n = recvStamped(rtpFd_, buf, sizeof buf, &from, &at);
        if (n <= 0) continue;
        SvcVoicePacket pkt;
        if (!svcVoiceParseRtp(buf, static_cast<int>(n), &pkt)) continue;
        pkt.at = at;
        bool begin = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            packets_.push_back(std::move(pkt));
            // The peer is learned only once per call. Later packets from other addresses are
            // recorded but do not change where the stream goes.
            if (peerPort_ == 0) {
                char host[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
                peerHost_ = host;
                peerPort_ = ntohs(from.sin_port);
                begin = cfg_.streamAfterFirstPacket;
            }
        }
        cv_.notify_all();
        // Called after the lock is released, because beginStreaming locks mu_ itself and
        // std::mutex is not recursive.
        if (begin) beginStreaming();
    }
}

void SvcVoice::rtcpLoop()
{
    uint8_t buf[2048];
    while (!stopping_) {
        pollfd pfd{rtcpFd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t n = recv(rtcpFd_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::vector<SvcVoiceSdes> found;
        svcVoiceParseRtcp(buf, static_cast<int>(n), &found);
        if (found.empty()) continue;
        {
            std::lock_guard<std::mutex> g(mu_);
            sdes_.insert(sdes_.end(), found.begin(), found.end());
        }
        cv_.notify_all();
    }
}

void SvcVoice::joinSenders()
{
    // The threads are swapped out under the lock and joined outside it, because a sender takes mu_
    // for every packet and at its end. Joining while holding mu_ would deadlock.
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> g(mu_);
        done.swap(senders_);
    }
    for (auto& t : done)
        if (t.joinable()) t.join();
}

void SvcVoice::newCall()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        // The running sendLoop sees the new number before its next packet and exits; joinSenders
        // then waits for it. Clearing streaming_ lets the next call's first packet begin a stream.
        ++call_;  // ends the running stream
        peerHost_.clear();
        peerPort_ = 0;
        streaming_ = false;
        streamingDone_ = false;
    }
    joinSenders();
}

void SvcVoice::setAudio(std::vector<int16_t> audio)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        cfg_.audio = std::move(audio);  // each stream works on its own copy
    }
    newCall();
}

void SvcVoice::setPayloadType(int payloadType)
{
    std::lock_guard<std::mutex> g(mu_);
    cfg_.payloadType = payloadType;
}

int SvcVoice::payloadType()
{
    std::lock_guard<std::mutex> g(mu_);
    return cfg_.payloadType;
}

void SvcVoice::startStreaming()
{
    std::unique_lock<std::mutex> g(mu_);
    // Nothing happens until a first packet has set the peer. The lock is dropped before
    // beginStreaming, which takes it again.
    if (peerPort_ == 0) return;
    g.unlock();
    beginStreaming();
}

void SvcVoice::beginStreaming()
{
    std::lock_guard<std::mutex> g(mu_);
    // At most one stream per call, none for empty audio, and none once stopping.
    if (streaming_ || cfg_.audio.empty() || stopping_) return;
    streaming_ = true;
    // With calls = 2, the streams numbered 0 and 1 are impaired and every later one is not.
    // streams_ counts every stream begun, impaired or not.
    const bool impaired = cfg_.impair.any() && (cfg_.impair.calls < 0 || streams_ < cfg_.impair.calls);
    ++streams_;
    stats_ = SvcVoiceStreamStats{};
    stats_.impaired = impaired;
    // The sender works on copies, so a later setAudio or setPayloadType does not touch a running
    // stream. The call number it captures is what ends it.
    senders_.emplace_back(&SvcVoice::sendLoop, this, peerHost_, peerPort_, cfg_.payloadType, cfg_.audio,
                          call_.load(), impaired ? cfg_.impair : SvcVoiceImpairment{});
}

void SvcVoice::sendLoop(std::string host, int port, int payloadType, std::vector<int16_t> audio, uint64_t call,
                        SvcVoiceImpairment imp)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Packets leave from a kernel-chosen port, not from the listening RTP port.
    const int fd = bindUdp(cfg_.bindAddress, 0);
    if (fd < 0 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        if (fd >= 0) close(fd);
        std::lock_guard<std::mutex> g(mu_);
        // Only the current call's state is marked done; a stale stream leaves it alone.
        if (call == call_.load()) streamingDone_ = true;
        cv_.notify_all();
        return;
    }
    std::mt19937 faults(imp.seed);
    // Nothing is drawn for a zero percentage. The same seed and percentages therefore repeat the
    // same fault pattern.
    auto chance = [&](int pct) { return pct > 0 && static_cast<int>(faults() % 100) < pct; };
    std::random_device rd;
    // The SSRC and first sequence number differ on every stream, unlike the seeded faults.
    const uint32_t ssrc = rd();
    uint16_t seq = static_cast<uint16_t>(rd());

    struct Packet {
        uint8_t bytes[12 + VOICE_PCMU_PAYLOAD];
        int length;
    };
    auto put = [&](const Packet& p) {
        sendto(fd, p.bytes, static_cast<size_t>(p.length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::lock_guard<std::mutex> g(mu_);
        sent_.push_back(std::chrono::steady_clock::now());
        stats_.packets++;
    };
    G729Encoder* enc = voiceIsPcmu(payloadType) ? nullptr : g729EncoderCreate();
    const auto t0 = std::chrono::steady_clock::now();
    Packet held{};
    bool holding = false;
    size_t pos = 0;
    for (int k = 0; !stopping_ && call == call_.load(); ++k) {
        // At the end of the audio, a non-looping stream ends and a looping one starts over.
        if (pos >= audio.size()) {
            if (!cfg_.loop) break;
            pos = 0;
        }
        // One packet per 20 ms of audio, on an absolute schedule.
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(20 * k));
        const int atMs = 20 * k;
        // With stopAfterMs = 1000, frames 0 to 49 go out and frame 50, due at 1000 ms, ends the
        // stream with stoppedAtMs = 1000.
        if (imp.stopAfterMs >= 0 && atMs >= imp.stopAfterMs) {
            std::lock_guard<std::mutex> g(mu_);
            stats_.stoppedAtMs = atMs;
            break;
        }
        int16_t frame[VOICE_FRAME_SAMPLES] = {};
        // Zeros fill whatever the last, short frame lacks.
        for (int i = 0; i < VOICE_FRAME_SAMPLES && pos < audio.size(); ++i) frame[i] = audio[pos++];
        Packet p{};
        const int len = voiceEncodePayload(payloadType, enc, frame, p.bytes + 12);
        // The timestamp follows the frame index, not the actual send time.
        uint32_t ts = static_cast<uint32_t>(k) * VOICE_TS_STEP;
        if (imp.tsJumpAtMs >= 0 && atMs >= imp.tsJumpAtMs) {
            // The RTP clock runs at 8 kHz, so each ms is 8 ticks: a 500 ms jump adds 4000.
            // jumpedAtMs keeps the first frame affected.
            ts += static_cast<uint32_t>(imp.tsJumpMs) * 8;
            std::lock_guard<std::mutex> g(mu_);
            if (stats_.jumpedAtMs < 0) stats_.jumpedAtMs = atMs;
        }
        p.bytes[0] = 0x80;
        // The marker bit is set only on frame 0, so losing that packet means no marker is sent.
        p.bytes[1] = static_cast<uint8_t>((payloadType & 0x7F) | (k == 0 ? 0x80 : 0));
        p.bytes[2] = static_cast<uint8_t>(seq >> 8);
        p.bytes[3] = static_cast<uint8_t>(seq);
        ++seq;   // a lost packet still takes its number, as on a real path
        for (int i = 0; i < 4; ++i) {
            p.bytes[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
            p.bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        p.length = 12 + len;
        {
            std::lock_guard<std::mutex> g(mu_);
            // frames counts every frame built, including lost and held-back ones.
            stats_.frames++;
        }
        // A lost packet takes no reorder or duplicate draw.
        if (chance(imp.lossPct)) {
            std::lock_guard<std::mutex> g(mu_);
            stats_.lost++;
            continue;
        }
        // The current packet goes out first, then the held one. A packet is never held while
        // another is held, so at most one waits at a time. A duplicate drawn below copies the
        // current packet.
        if (holding) {
            put(p);
            put(held);          // the held-back packet arrives after its successor
            holding = false;
        } else if (chance(imp.reorderPct)) {
            held = p;
            holding = true;
            std::lock_guard<std::mutex> g(mu_);
            stats_.reordered++;
            continue;
        } else {
            put(p);
        }
        if (chance(imp.dupPct)) {
            put(p);
            std::lock_guard<std::mutex> g(mu_);
            stats_.duplicated++;
        }
    }
    // A packet still held when the loop ends is sent rather than dropped.
    if (holding) put(held);
    g729EncoderDestroy(enc);
    close(fd);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(mu_);
        // The done flag and the hook apply only while this call is still current. The hook is
        // skipped during stop() and runs after the lock is released, so it may call back into the
        // endpoint.
        if (call == call_.load()) {
            streamingDone_ = true;
            if (!stopping_) hook = streamEndHook_;
        }
        cv_.notify_all();
    }
    if (hook) hook();
}

void SvcVoice::setStreamEndHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> g(mu_);
    streamEndHook_ = std::move(hook);
}

SvcVoiceStreamStats SvcVoice::streamStats()
{
    std::lock_guard<std::mutex> g(mu_);
    return stats_;
}

int SvcVoice::sentCount()
{
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(sent_.size());
}

std::vector<std::chrono::steady_clock::time_point> SvcVoice::sentTimes()
{
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
}

bool SvcVoice::sentAt(size_t index, std::chrono::steady_clock::time_point* at)
{
    std::lock_guard<std::mutex> g(mu_);
    // sent_ is never cleared, so index counts packets over every call.
    if (index >= sent_.size()) return false;
    *at = sent_[index];
    return true;
}

bool SvcVoice::streamingDone()
{
    std::lock_guard<std::mutex> g(mu_);
    return streamingDone_;
}

std::vector<SvcVoicePacket> SvcVoice::packets()
{
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
}

std::vector<SvcVoiceSdes> SvcVoice::sdes()
{
    std::lock_guard<std::mutex> g(mu_);
    return sdes_;
}

std::vector<int16_t> SvcVoice::decoded()
{
    // The packets are copied under the lock and decoded outside it. Each packet yields exactly one
    // frame, and a single decoder carries its state across all packets in arrival order.
    const auto pkts = packets();
    std::vector<int16_t> out;
    out.reserve(pkts.size() * VOICE_FRAME_SAMPLES);
    G729Decoder* dec = g729DecoderCreate();
    for (const auto& p : pkts) {
        int16_t frame[VOICE_FRAME_SAMPLES];
        voiceDecodePayload(p.payloadType == 0 ? 0 : p.payloadType, dec, p.payload.data(),
                           static_cast<int>(p.payload.size()), frame);
        out.insert(out.end(), frame, frame + VOICE_FRAME_SAMPLES);
    }
    g729DecoderDestroy(dec);
    return out;
}

bool SvcVoice::waitPackets(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(mu_);
    // Returns true as soon as enough packets are recorded; rtpLoop's notify wakes it. It returns
    // false at the timeout.
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= n; });
}

bool SvcVoice::waitSdes(int timeoutMs)
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !sdes_.empty(); });
}

void SvcVoice::clearRecording()
{
    std::lock_guard<std::mutex> g(mu_);
    // The send times and stream statistics are kept.
    packets_.clear();
    sdes_.clear();
}

bool SvcVoice::saveRecording(const std::string& wavPath, const std::string& payloadPath)
{
    bool ok = true;
    // Each file is attempted even if the other fails; an empty path skips it.
    if (!wavPath.empty()) ok = svcVoiceWriteWav(wavPath, decoded()) && ok;
    if (!payloadPath.empty()) {
        std::ofstream f(payloadPath, std::ios::binary | std::ios::trunc);
        for (const auto& p : packets()) {
            // A 160-byte payload is written as 0x00 0xA0 and then its bytes.
            const uint8_t len[2] = {static_cast<uint8_t>(p.payload.size() >> 8), static_cast<uint8_t>(p.payload.size())};
            f.write(reinterpret_cast<const char*>(len), 2);
            f.write(reinterpret_cast<const char*>(p.payload.data()), static_cast<std::streamsize>(p.payload.size()));
        }
        // The buffered bytes reach the file at the close: check after it.
        f.close();
        // A failed write or close removes the partial file.
        if (!f) {
            std::remove(payloadPath.c_str());
            ok = false;
        }
    }
    return ok;
}
