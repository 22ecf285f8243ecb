// Service access point: allocation with its session start, stop and clear,
// and the library's signal handlers.
#include <arpa/inet.h>

#include <cstdio>
#include <ortp/ortp.h>
#include <ortp/telephonyevents.h>

#include "rtpinternal.h"
#include "rtportp.h"

namespace {

// Connected to network errors, timestamp jumps and SSRC changes; each resyncs the session.
void resyncCb(RtpSession* session, void*, void*, void*) { rtp_session_resync(session); }

void tevCb(RtpSession* session, void* event, void* user, void*)
{
    // The event number arrives in the pointer-sized argument and is cast back to an int; user
    // carries the SAP id.
    rtpRecvTevCb(session, static_cast<int>(reinterpret_cast<intptr_t>(event)), user);
}

void payloadChangedCb(RtpSession* session, void* user, void*, void*) { rtpRecvPayloadChdCb(session, user); }

// Accepts only 1 to 19 characters that inet_pton parses as IPv4, which also fits the 20-byte
// remoteIp; host names and IPv6 are refused.
bool numericIpv4(const char* text)
{
    if (!text) return false;
    const size_t n = strnlen(text, 20);
    if (n == 0 || n >= 20) return false;
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

// Ends the session of a SAP whose start failed and makes the SAP reusable.
void abandonStart(RtpSap* sap)
{
    // Clearing the flag first tells a receive thread that did start to leave its loop.
    sap->rxContinueFlag = 0;
    {
        std::lock_guard<std::mutex> g(sap->sessionLock);
        if (sap->session) rtpOrtpSessionDestroy(sap->session);
        sap->session = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(sap->sessionLock);
        rtpSapResetRecord(sap, false);
    }
    // RTP_S_INIT is the only state from which rtpSapAlloc can claim the SAP again.
    sap->state = RTP_S_INIT;
}

}  // namespace

void rtpLogForeignDrops(RtpSap* sap)
{
    const int dropped = sap->farEnd.dropped.load();
    // Logs nothing when the filter refused no packet. Otherwise it logs one line with the count
    // and the first refused source, its port turned to host order.
    if (dropped <= 0) return;
    in_addr first{};
    first.s_addr = sap->farEnd.firstDroppedAddr.load();
    char firstText[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &first, firstText, sizeof firstText);
    posLogPrint("RTP:%d] Dropped %d packets not from the far end %s (first from %s:%d)\n", sap->id, dropped,
                sap->remoteIp, firstText, ntohs(sap->farEnd.firstDroppedPort.load()));
}

void rtpSapFill(RtpSap* sap, int32_t userId, uint16_t payloadType, uint8_t rtpMode, const char* remoteIp,
                uint16_t remotePort)
{
    // Sets the call parameters from the set-up and fixed values: 8000 Hz mono, PCMU for payload 0
    // and G729 for any other, jitter compensation 60, SSRC 520, and a fresh far-end filter with no
    // port learned yet.
    sap->id = 0;
    sap->userId = userId;
    sap->usedFlag = 1;
    sap->pid = 0;
    sap->rtcpEnableFlag = 1;
    sap->symmetricFlag = 0;
    sap->ignorePayload = 0;
    sap->rtpMode = rtpMode;
    sap->payloadType = payloadType;
    sap->clockRate = 8000;
    sap->channels = 1;
    sap->sp = 0;
    std::snprintf(sap->mime, sizeof sap->mime, "%s", payloadType == 0 ? "PCMU" : "G729");
    sap->localPort = 0;
    sap->adapt = 1;
    sap->jittcomp = 60;
    std::snprintf(sap->remoteIp, sizeof sap->remoteIp, "%s", remoteIp);
    sap->remotePort = remotePort;
    sap->ssrc = 520;
    in_addr far{};
    inet_pton(AF_INET, sap->remoteIp, &far);
    sap->farEnd.addr = far.s_addr;
    sap->farEnd.port = 0;
    sap->farEnd.dropped = 0;
    sap->farEnd.firstDroppedAddr = 0;
    sap->farEnd.firstDroppedPort = 0;
    {
        // These are set under sessionLock, the lock the send path holds over its use of the
        // session.
        std::lock_guard<std::mutex> g(sap->sessionLock);
        sap->jitter = 60;
        sap->clockSlide = 0;
        sap->sendTs = 0;
    }
    sap->recvTs = 0;
}

int32_t rtpSapAlloc(int32_t userId, uint16_t payloadType, uint8_t rtpMode, const char* remoteIp,
                    uint16_t remotePort)
{
    RtpSap* sap = &g_rtpAgent.sap[0];
    if (rtpLogging(sap)) posLogPrint("RTP:%d] rtpSapAlloc()\n", sap->id);

    // The set-up comes from the network: only a numeric IPv4 address, a
    // payload type of the RTP range and a port with room for RTCP above it.
    if (!numericIpv4(remoteIp) || payloadType > 127 || remotePort < 1 || remotePort > 65534) {
        // At most 19 characters of the refused address are logged; a null address logs as empty.
        posLogPrint("RTP:%d] Err! rtpSapAlloc refused: remote(%.19s:%d) payloadType(%d)\n", sap->id,
                    remoteIp ? remoteIp : "", remotePort, payloadType);
        return -1;
    }
    int32_t expected = RTP_S_INIT;
    // The SAP is claimed only when its state is exactly RTP_S_INIT, so an allocation while a call
    // holds RTP_S_ALLOC or RTP_S_INS fails without touching it.
    if (!sap->state.compare_exchange_strong(expected, RTP_S_INIT | RTP_S_ALLOC)) {
        RTP_DEBUG_LINE();
        return -1;
    }

    rtpSapFill(sap, userId, payloadType, rtpMode, remoteIp, remotePort);

    if (rtpLogging(sap))
        posLogPrint("RTP%d] L(%s:%d) R(S%d:%s:%d) %s(%d) %d\n", sap->id, sap->localIp, sap->localPort,
                    sap->symmetricFlag, sap->remoteIp, sap->remotePort, sap->mime, sap->payloadType.load(),
                    sap->clockRate);

    if (rtpSapStart(sap) != 0) {
        posLogPrint("RTP] FATAL _______ %s:%d _______ \n", rtpModuleName(__FILE__), __LINE__);
        // After a failed start the session, if any, is destroyed and the SAP returns to
        // RTP_S_INIT, so the next set-up can allocate again.
        abandonStart(sap);
        return -1;
    }
    return 0;
}

// Creates the session for rtpMode 1, 2 or 3 (library modes 0 to 2) and configures it. Receiving
// binds a local port and installs the far-end filter; sending sets the remote address. The session
// is stored before any step that can fail, so abandonStart destroys it.
int32_t rtpSapOpenSession(RtpSap* sap)
{
    const int mode = sap->rtpMode;
    RtpSession* s = nullptr;
    // A pending test fault is consumed here even when the mode is invalid.
    const bool fail = rtpTakeStartFault(RTP_FAULT_SESSION);
    if (mode >= 1 && mode <= 3 && !fail) s = rtpOrtpSessionNew(mode - 1);
    if (!s) {
        posLogPrint("RTP:%d] Err! NULL Session(%x) or Wrong RTP Mode(%d: 1 ~ 3 )\n", sap->id,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), mode);
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(sap->sessionLock);
        sap->session = s;
    }
    rtp_session_set_profile(s, rtpOrtpProfile());
    rtp_session_enable_rtcp(s, sap->rtcpEnableFlag == 1);
    rtp_session_set_recv_buf_size(s, 2048);
    rtp_session_set_rtp_socket_send_buffer_size(s, 65536);
    rtp_session_set_rtp_socket_recv_buffer_size(s, 65536);
    rtp_session_set_scheduling_mode(s, 1);
    rtp_session_set_blocking_mode(s, 1);
    rtp_session_set_connected_mode(s, FALSE);
    rtp_session_set_payload_type(s, sap->payloadType.load());
    rtp_session_enable_adaptive_jitter_compensation(s, TRUE);
    rtp_session_set_jitter_compensation(s, sap->jittcomp);
    rtp_session_set_time_jump_limit(s, 5000);
    rtp_session_signal_connect(s, "network_error", resyncCb, nullptr);
    rtp_session_signal_connect(s, "timestamp_jump", resyncCb, nullptr);
    rtp_session_signal_connect(s, "ssrc_changed", resyncCb, nullptr);
    rtp_session_signal_connect(s, "payload_type_changed", payloadChangedCb,
                               reinterpret_cast<void*>(static_cast<intptr_t>(sap->id)));
    rtp_session_set_ssrc_changed_threshold(s, 0);
    // rtpSapFill sets jitter to 60, so every call from rtpSapAlloc enables the jitter buffer,
    // capped at 100 packets.
    if (sap->jittcomp || sap->jitter) {
        rtp_session_enable_jitter_buffer(s, TRUE);
        JBParameters jb{};
        rtp_session_get_jitter_buffer_params(s, &jb);
        jb.max_packets = 100;
        rtp_session_set_jitter_buffer_params(s, &jb);
    }

    if (sap->rtpMode & RTP_MODE_RECV) {
        rtp_session_enable_adaptive_jitter_compensation(s, TRUE);
        rtp_session_set_symmetric_rtp(s, sap->symmetricFlag ? TRUE : FALSE);
        const int port = rtpOrtpBindLocal(s, "0.0.0.0");
        if (port < 0) {
            posLogPrint("RTP:%d] Err! no free local port\n", sap->id);
            return -1;
        }
        sap->localPort = port;
        // Voice only from the far end the set-up named; the receive socket
        // itself stays bound to every local address.
        if (rtpOrtpFilterSource(s, &sap->farEnd) != 0) {
            posLogPrint("RTP:%d] Err! no source filter on the session\n", sap->id);
            return -1;
        }
        rtp_session_signal_connect(s, "telephone-event", tevCb,
                                   reinterpret_cast<void*>(static_cast<intptr_t>(sap->id)));
    }
    if (sap->rtpMode & RTP_MODE_SEND) {
        // symmetricFlag is always cleared by rtpSapFill, so RTP goes to remotePort and RTCP to
        // remotePort+1; the limit of 65534 in rtpSapAlloc keeps that in range.
        if (!sap->symmetricFlag &&
            rtp_session_set_remote_addr_and_port(s, sap->remoteIp, sap->remotePort, sap->remotePort + 1) != 0) {
            posLogPrint("RTP:%d] Err! remote address %s:%d\n", sap->id, sap->remoteIp, sap->remotePort);
            return -1;
        }
        // A nonzero ssrc, 520 from rtpSapFill, fixes the SSRC; 0 leaves the library's choice.
        if (sap->ssrc) rtp_session_set_ssrc(s, static_cast<uint32_t>(sap->ssrc));
        rtp_session_set_source_description(s, "TALVINOR", "", "", "", "", "M01", "M");
    }
    return 0;
}

int32_t rtpSapStart(RtpSap* sap)
{
    if (rtpSapOpenSession(sap) != 0) return -1;
    // RTP_S_INS is set only once the session is open; a receive thread that starts without it ends
    // at once.
    sap->state |= RTP_S_INS;

    // The thread starts only for receiving SAPs with pid 0. rxContinueFlag is raised first because
    // the thread loops only while it is 1.
    if ((sap->rtpMode & RTP_MODE_RECV) && sap->pid == 0) {
        sap->rxContinueFlag = 1;
        if (rtpStartRecvThread(sap) != 0) return -1;
    }
    return 0;
}

// Only asks the receive thread to stop; it leaves its loop at its next check and then clears the
// SAP itself.
void rtpSapStop() { g_rtpAgent.sap[0].rxContinueFlag = 0; }

int32_t rtpSapClear(RtpSap* sap)
{
    if (rtpLogging(sap)) posLogPrint("RTP:%d] rtpSapClear()\n", sap->id);
    // A SAP not marked used is left as it is.
    if (sap->usedFlag.load() != 1) return 0;
    {
        std::lock_guard<std::mutex> g(sap->sessionLock);
        if (sap->session) rtpOrtpSessionDestroy(sap->session);
        sap->session = nullptr;
        sap->sendTs = 0;
    }
    // The statistics and the refused-packet report come after the session is gone but before the
    // record is reset.
    rtpDspSapStatis(sap->id);
    rtpLogForeignDrops(sap);
    {
        std::lock_guard<std::mutex> g(sap->sessionLock);
        rtpSapResetRecord(sap, false);
    }
    sap->state = RTP_S_INIT;
    return 0;
}

void rtpRecvTevCb(_RtpSession*, int event, void* user)
{
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(user));
    // Ids outside the configured and fixed SAP ranges, and events outside 0 to 15, are ignored;
    // events 0 to 15 print as the digits, * and #, and A to D.
    if (event < 0 || event >= 16 || id < 0 || id >= g_rtpAgent.maxEntityNum.load() || id >= RTP_MAX_SAP) return;
    if (rtpLogging(&g_rtpAgent.sap[id]))
        posLogPrint("RTP:%d] rtpRecvTevCb(dtmf:%c)\n", id, "0123456789*#ABCD"[event]);
}

void rtpRecvPayloadChdCb(_RtpSession* session, void* user)
{
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(user));
    if (id < 0 || id >= g_rtpAgent.maxEntityNum.load() || id >= RTP_MAX_SAP || !session) return;
    // The SAP's payload type follows the one the session now receives.
    g_rtpAgent.sap[id].payloadType = rtp_session_get_recv_payload_type(session);
}
