#include "rtportp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <ortp/telephonyevents.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "rtpsourcefilter.h"

// The library exports these without declaring them in its public headers.
// They stop and start its scheduler thread, which otherwise ticks every
// 10 ms for the life of the process, sessions or not.
extern "C" {
struct _RtpScheduler* ortp_get_scheduler(void);
void rtp_scheduler_start(struct _RtpScheduler* sched);
void rtp_scheduler_stop(struct _RtpScheduler* sched);
}

namespace {

std::once_flag g_once;
RtpProfile* g_profile = nullptr;
std::atomic<RtpOrtpLogSink> g_sink{nullptr};
std::atomic<int> g_mask{0};
std::mutex g_rngLock;
std::mt19937 g_rng{std::random_device{}()};
// Scheduled sessions alive; the scheduler thread runs only while there is one.
std::mutex g_schedLock;
int g_schedUsers = 0;
bool g_schedRunning = true;   // ortp_scheduler_init starts it

void logHandler(const char* domain, OrtpLogLevel level, const char* fmt, va_list args)
{
    RtpOrtpLogSink sink = g_sink.load();
    if (!sink) return;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    const char* lev = level == ORTP_FATAL     ? "fatal"
                      : level == ORTP_ERROR   ? "error"
                      : level == ORTP_WARNING ? "warning"
                      : level == ORTP_MESSAGE ? "message"
                                              : "debug";
    char line[1100];
    snprintf(line, sizeof line, "%s-%s: %s", domain ? domain : "ortp", lev, text);
    sink(line);
}

int libraryMask(int mask)
{
    int m = 0;
    if (mask & 0x01) m |= ORTP_DEBUG;
    if (mask & 0x02) m |= ORTP_MESSAGE;
    if (mask & 0x04) m |= ORTP_WARNING;
    if (mask & 0x08) m |= ORTP_ERROR;
    if (mask & 0x10) m |= ORTP_FATAL;
    return m;
}

// The IPv4 source of a received packet (also as an IPv4-mapped IPv6
// address); false for anything else.
bool packetSource(const mblk_t* msg, uint32_t* addr, uint16_t* port)
{
    if (msg->net_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in)) && msg->net_addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&msg->net_addr);
        *addr = a->sin_addr.s_addr;
        *port = a->sin_port;
        return true;
    }
    if (msg->net_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in6)) && msg->net_addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&msg->net_addr);
        if (!IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return false;
        std::memcpy(addr, &a->sin6_addr.s6_addr[12], 4);
        *port = a->sin6_port;
        return true;
    }
    return false;
}

int refuse(RtpSourceFilter* f, uint32_t addr, uint16_t port)
{
    if (f->dropped.fetch_add(1) == 0) {
        f->firstDroppedAddr.store(addr);
        f->firstDroppedPort.store(port);
    }
    return 0;   // a length of 0: the library drops the packet
}

int filterRtp(RtpTransportModifier* m, mblk_t* msg)
{
    auto* f = static_cast<RtpSourceFilter*>(m->data);
    uint32_t addr = 0;
    uint16_t port = 0;
    if (!packetSource(msg, &addr, &port) || addr != f->addr) return refuse(f, addr, port);
    uint16_t expected = 0;
    // The first packet from the far end's address fixes the port.
    if (!f->port.compare_exchange_strong(expected, port) && expected != port) return refuse(f, addr, port);
    return static_cast<int>(msgdsize(msg));
}

int filterRtcp(RtpTransportModifier* m, mblk_t* msg)
{
    auto* f = static_cast<RtpSourceFilter*>(m->data);
    uint32_t addr = 0;
    uint16_t port = 0;
    if (!packetSource(msg, &addr, &port) || addr != f->addr) return refuse(f, addr, port);
    return static_cast<int>(msgdsize(msg));
}

int passOnSend(RtpTransportModifier*, mblk_t* msg) { return static_cast<int>(msgdsize(msg)); }

void destroyModifier(RtpTransportModifier* m) { delete m; }

bool appendFilter(RtpTransport* tr, RtpSourceFilter* f, int (*onReceive)(RtpTransportModifier*, mblk_t*))
{
    if (!tr) return false;
    auto* m = new RtpTransportModifier{};
    m->data = f;
    m->t_process_on_send = passOnSend;
    m->t_process_on_receive = onReceive;
    m->t_destroy = destroyModifier;   // called by the library when the session ends
    meta_rtp_transport_append_modifier(tr, m);
    return true;
}

}  // namespace

int rtpOrtpFilterSource(RtpSession* session, RtpSourceFilter* filter)
{
    if (!session || !filter) return -1;
    RtpTransport* rtp = nullptr;
    RtpTransport* rtcp = nullptr;
    rtp_session_get_transports(session, &rtp, &rtcp);
    if (!appendFilter(rtp, filter, filterRtp)) return -1;
    appendFilter(rtcp, filter, filterRtcp);
    return 0;
}

void rtpOrtpSetLogSink(RtpOrtpLogSink sink) { g_sink.store(sink); }

// The library's scheduler thread inherits the name of the thread that starts
// it: it is started under its own name, so per-thread figures show it apart.
static void startScheduler(bool first)
{
    char was[16] = "";
    pthread_getname_np(pthread_self(), was, sizeof was);
    pthread_setname_np(pthread_self(), "rtp-sched");
    if (first) ortp_scheduler_init();
    else rtp_scheduler_start(ortp_get_scheduler());
    pthread_setname_np(pthread_self(), was);
}

int rtpOrtpInit()
{
    std::call_once(g_once, [] {
        ortp_init();
        // Log settings before the scheduler thread exists: the library keeps
        // them without a lock of its own.
        ortp_set_log_handler(logHandler);
        rtpOrtpSetLogMask(0x1F);
        startScheduler(true);
        // Asleep until the first session: between calls nothing needs pacing.
        std::lock_guard<std::mutex> g(g_schedLock);
        if (g_schedUsers == 0 && ortp_get_scheduler()) {
            rtp_scheduler_stop(ortp_get_scheduler());
            g_schedRunning = false;
        }
        g_profile = rtp_profile_clone_full(&av_profile);
        rtp_profile_set_payload(g_profile, 101, &payload_type_telephone_event);
    });
    return 0;
}

RtpSession* rtpOrtpSessionNew(int mode)
{
    rtpOrtpInit();
    {
        std::lock_guard<std::mutex> g(g_schedLock);
        if (g_schedUsers++ == 0 && !g_schedRunning && ortp_get_scheduler()) {
            startScheduler(false);
            g_schedRunning = true;
        }
    }
    RtpSession* s = rtp_session_new(mode);
    if (!s) rtpOrtpSessionDestroy(nullptr);
    return s;
}

void rtpOrtpSessionDestroy(RtpSession* session)
{
    // The session leaves the scheduler before the scheduler may stop, so no
    // blocking call of it can be left waiting for a tick.
    if (session) rtp_session_destroy(session);
    std::lock_guard<std::mutex> g(g_schedLock);
    if (g_schedUsers > 0 && --g_schedUsers == 0 && g_schedRunning && ortp_get_scheduler()) {
        rtp_scheduler_stop(ortp_get_scheduler());
        g_schedRunning = false;
    }
}

bool rtpOrtpSchedulerRunning()
{
    std::lock_guard<std::mutex> g(g_schedLock);
    return g_schedRunning;
}

RtpProfile* rtpOrtpProfile()
{
    rtpOrtpInit();
    return g_profile;
}

void rtpOrtpSetLogMask(int mask)
{
    g_mask.store(mask & 0x1F);
    ortp_set_log_level_mask("ortp", libraryMask(mask));
    ortp_set_log_level_mask(nullptr, libraryMask(mask));
}

int rtpOrtpLogMask() { return g_mask.load(); }

int rtpOrtpBindLocal(RtpSession* session, const char* addr)
{
    if (!session) return -1;
    rtp_session_set_reuseaddr(session, FALSE);
    for (int attempt = 0; attempt < RTP_PORT_ATTEMPTS; ++attempt) {
        int port;
        {
            std::lock_guard<std::mutex> g(g_rngLock);
            // Even ports 5000..65534, so that RTCP (port + 1) is at most 65535.
            port = RTP_PORT_MIN + 2 * static_cast<int>(g_rng() % ((65534 - RTP_PORT_MIN) / 2 + 1));
        }
        if (rtp_session_set_local_addr(session, addr, port, port + 1) == 0) return port;
    }
    return -1;
}

void rtpOrtpSessionCounters(const RtpSession* session, int64_t out[10])
{
    for (int i = 0; i < 10; ++i) out[i] = 0;
    if (!session) return;
    const rtp_stats_t* st = rtp_session_get_stats(session);
    if (!st) return;
    out[0] = static_cast<int64_t>(st->packet_sent);
    out[1] = static_cast<int64_t>(st->sent);
    out[2] = static_cast<int64_t>(st->packet_recv);
    out[3] = static_cast<int64_t>(st->hw_recv);
    out[4] = static_cast<int64_t>(st->recv);
    out[5] = 0;
    out[6] = st->cum_packet_loss;
    out[7] = static_cast<int64_t>(st->outoftime);
    out[8] = static_cast<int64_t>(st->bad);
    out[9] = static_cast<int64_t>(st->discarded);
}
