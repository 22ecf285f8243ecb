// Receive thread: one timestamped read per 20 ms of RTP time, and the voice
// hand-off to the console and the audio layer.
#include <ortp/ortp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "concontext.h"
#include "rtpinternal.h"
#include "winsnd.h"

namespace {

// The answer of the receive thread to rtpSapFinishRx.
std::mutex g_finishLock;
std::condition_variable g_finishCv;
bool g_finishDone = false;
int32_t g_finishTaken = 0;

// Packets the library took from the network and then dropped, too late for
// the jitter buffer or refused by its full queue, count as received though
// not played: the far end sent them and they arrived. Adds those since the
// last look to RxUnplayedCnt and returns how many they were.
int32_t countLibraryDrops(RtpSap* sap)
{
    const rtp_stats_t* st = rtp_session_get_stats(sap->session);
    if (!st) return 0;
    const uint64_t dropped = st->outoftime + st->discarded;
    if (dropped <= sap->rxDropSeen) return 0;
    const auto n = static_cast<int32_t>(dropped - sap->rxDropSeen);
    sap->rxDropSeen = dropped;
    ConsoleContext& cc = conContext();
    if (cc.mainWindow.load()) cc.RxUnplayedCnt += n;
    return n;
}

// The end of reception before the call's report: one read that does not
// wait for the clock moves everything waiting in the socket into the
// library's queue (and may return one packet); every packet then in the
// queue has arrived, held back only by the jitter delay. All are counted,
// none is played: the call is ending. Then the thread ends.
void finishReception(RtpSap* sap)
{
    int32_t taken = 0;
    RtpSession* s = sap->session;
    if (s) {
        rtp_session_set_blocking_mode(s, FALSE);
        int more = 0;
        const int n = rtp_session_recv_with_ts(s, sap->rxBuf, RTP_RX_BUF, sap->recvTs, &more);
        int32_t arrived = n > 0 ? 1 : 0;
        if (n > 0) sap->rxStat[0] += 1;
        // The packets waiting for their time (a public field of the session
        // record; the library has no call that counts them).
        if (s->rtp.rq.q_mcount > 0) arrived += s->rtp.rq.q_mcount;
        ConsoleContext& cc = conContext();
        if (cc.mainWindow.load()) cc.RxUnplayedCnt += arrived;
        taken = arrived + countLibraryDrops(sap);
    }
    sap->rxContinueFlag = 0;
    if (rtpLogging(sap)) posLogPrint("RTP:%d] reception finished: %d packet(s) taken in\n", sap->id, taken);
    std::lock_guard<std::mutex> g(g_finishLock);
    g_finishTaken = taken;
    g_finishDone = true;
    g_finishCv.notify_all();
}

}  // namespace

int rtpStartRecvThread(RtpSap* sap)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        posLogPrint("Error!!! pthread_attr_init\n");
        RTP_DEBUG_LINE();
        return -1;
    }
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&attr);
        RTP_DEBUG_LINE();
        return -3;
    }
    int rc = EAGAIN;
    if (!rtpTakeStartFault(RTP_FAULT_RECV_THREAD)) rc = pthread_create(&sap->rxThread, &attr, rtpRecvThread, sap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        posLogPrint("RTP:%d] Err! rtpRecvThread Task FAILURE\n", sap->id);
        RTP_DEBUG_LINE();
        return -8;
    }
    return 0;
}

void* rtpRecvThread(void* arg)
{
    pthread_setname_np(pthread_self(), "rtp-rx");
    auto* sap = static_cast<RtpSap*>(arg);
    if (rtpLogging(sap)) posLogPrint("RTP:%d] rtpRecvThread START...\n", sap->id);
    if (!(sap->state.load() & RTP_S_INS)) {
        RTP_DEBUG_LINE();
        posLogPrint("RTP:%d] Mismatch State RTP_S_INS ...\n", sap->id);
        sap->rxContinueFlag = 0;
    }
    while (sap->rxContinueFlag.load() == 1) {
        sap->haveMore = 1;
        while (sap->haveMore) {
            rtpRecvOnce(sap);
            if (sap->rxContinueFlag.load() == 0) break;
        }
        sap->recvTs += 160;
        if (sap->finishRx.load() == 1) finishReception(sap);
    }
    if (rtpLogging(sap)) posLogPrint("RTP:%d] rtpRecvThread END...\n", sap->id);
    rtpSapClear(sap);
    return nullptr;
}

int rtpRecvOnce(RtpSap* sap)
{
    int more = 0;
    const int n = rtp_session_recv_with_ts(sap->session, sap->rxBuf, RTP_RX_BUF, sap->recvTs, &more);
    sap->haveMore = more;
    if (n > 0) {
        sap->rxStat[0] += 1;
        if (sap->rxStarted.load() == 0) {
            posLogPrint("RTP:%d] Traffic Rx Started(%s.%d:%d)\n", sap->id, sap->mime, sap->payloadType.load(),
                        sap->sp);
            sap->rxStarted = 1;
        }
        onRtpVoiceData(sap->rxBuf, n);
        if (sap->logRx.load() == 1) dspMsgStream("RX", sap->rxBuf, n, 16);
        sap->rxStat[1] += 1;
        sap->rxStat[3] += 1;
    } else if (sap->rxStarted.load() == 1) {
        sap->rxStat[4] += 1;
    }
    countLibraryDrops(sap);
    return n;
}

int32_t rtpSapFinishRx(int timeoutMs)
{
    RtpSap* sap = &g_rtpAgent.sap[0];
    if (!(sap->state.load() & RTP_S_INS) || sap->rxContinueFlag.load() != 1 || !(sap->rtpMode & RTP_MODE_RECV))
        return -1;
    std::unique_lock<std::mutex> g(g_finishLock);
    g_finishDone = false;
    g_finishTaken = 0;
    sap->finishRx = 1;
    if (!g_finishCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [] { return g_finishDone; })) {
        g.unlock();
        posLogPrint("RTP:%d] reception did not finish within %d ms: stopped\n", sap->id, timeoutMs);
        rtpSapStop();
        return -1;
    }
    return g_finishTaken;
}

int32_t onRtpVoiceData(const uint8_t* data, int32_t length)
{
    ConsoleContext& cc = conContext();
    if (!cc.mainWindow.load()) return -2;
    cc.RxCnt++;
    if (!data) return -1;
    conPostMessage(WM_VOICE_RX, 0);
    const int pt = cc.payloadType.load();
    const int queued = winsnd_queue_voice(pt, data, length);
    if (!winsnd_has_input()) {
        rtpTxVoiceReq(static_cast<uint8_t>(pt & 0xFF), data, length);
        cc.TxLoopCnt++;
    }
    if (queued == 1 && winsnd_wake()) cc.ProcCnt++;
    else cc.FailCnt++;
    return 0;
}
