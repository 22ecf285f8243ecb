// Send builders: one per outgoing message. Each fills a zeroed record,
// encodes it and writes the frame with capcSocketSend; a failed (or
// discarded) write is reported to the console as WM_CAPC_SOCK_CLOSE for most
// messages and returned as -1.
#include <cstring>
#include <sys/time.h>

#include "capa.h"
#include "concontext.h"

// Every builder except the link probe goes through transmit, which encodes the record at the
// current transmit trace level with the link's trace tag and hands the frame to capcSocketSend.
// The OnFail choice sets what a failed write does beyond returning -1: LOGIN and CA_SVC_STATE stay
// silent, LOGOUT also logs a fatal line, and the rest tell the console. A successful DATA counts
// itself in dataSent, and a successful RELEASE or RELEASE_COMPLETE puts the link back to idle.
// Keep-alive acknowledgements take their stamps from a replaceable clock, which is set through
// capcSetClock.
#define CAPC_SRC "capctxmsg.cpp"

namespace {

// Largest frame a builder produces: LOGIN with full strings (well under 600
// bytes) and DATA with 512 bytes of text (517).
constexpr int kTxBufSize = 1024;

// Default clock: wall-clock seconds and microseconds from gettimeofday.
void systemClock(uint32_t* sec, uint32_t* usec)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *sec = static_cast<uint32_t>(tv.tv_sec);
    *usec = static_cast<uint32_t>(tv.tv_usec);
}

// Held atomically so that a swap and a concurrent capcTxKeepAliveAck see either the old function
// or the new one; capcSetClock never stores null here.
std::atomic<CapcClock> g_clock{systemClock};

// What transmit does on a failed write beyond returning -1: nothing, post WM_CAPC_SOCK_CLOSE, or
// log a fatal line first and then post.
enum class OnFail { Nothing, PostClose, FatalAndPostClose };

// Builders without a link parameter send on the single link held in g_capcInfo.
CapcLink* defaultLink() { return &g_capcInfo.link; }

// Copies at most cap - 1 characters and always terminates: with a 17-byte field, a 20-character
// number keeps its first 16. A null source leaves dst as it was, which is zero in a blank record.
void copyText(char* dst, size_t cap, const char* src)
{
    if (src == nullptr) return;
    const size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Copies credential bytes (len < 0: up to the NUL) into a short-string field
// of CAPX_SHORT_STR_MAX characters and returns the count for its length field.
uint8_t copyCredential(char* dst, const char* src, int len)
{
    if (src == nullptr) return 0;
    // A negative len means the text is NUL-terminated, and the scan stops at 64 characters.
    // Explicit lengths above 64 are cut as well: 70 gives 64 bytes plus the NUL at index 64, which
    // fits the 65-byte field. The bytes themselves are copied raw, even zero bytes.
    if (len < 0) len = static_cast<int>(strnlen(src, CAPX_SHORT_STR_MAX));
    if (len > CAPX_SHORT_STR_MAX) len = CAPX_SHORT_STR_MAX;
    std::memcpy(dst, src, static_cast<size_t>(len));
    dst[len] = '\0';
    return static_cast<uint8_t>(len);
}

// A zeroed record carrying message id `id`: every builder starts from one.
void blankMsg(CapxMsg& m, uint8_t id)
{
    // The whole union is cleared, so unset fields and unused string tails encode as zero.
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    m.msgId = id;
}

// Encodes and writes msg; returns 0 when written (or when there was nothing
// to encode), -1 when the write failed or was discarded.
int transmit(CapcLink* link, const CapxMsg& msg, OnFail onFail, int line)
{
    uint8_t buf[kTxBufSize];
    std::memset(buf, 0, sizeof buf);
    const int n = capxEncodeMsgEx(&msg, buf, sizeof buf, g_capcInfo.txTraceLevel,
                                  static_cast<int>(link->traceTag), nullptr);
    if (n <= 0) return 0;
    const int r = capcSocketSend(link, buf, n);
    if (r == 0) return 0;
    // The fatal line names the calling builder's own line, which is passed in as line.
    if (onFail == OnFail::FatalAndPostClose) posLogPrint("CAPA] FATAL @ %s:%d\n", CAPC_SRC, line);
    // A discarded frame is reported each time. A write failure is reported
    // once per link: the first failure after the link went down tells the
    // console, the next link opening re-arms it.
    if (onFail != OnFail::Nothing &&
        (r == CAPC_TX_DISCARDED || link->closeReported.exchange(1) == 0))
        conPostMessage(WM_CAPC_SOCK_CLOSE, 0);
    return -1;
}

}  // namespace

void capcSetClock(CapcClock clock) { g_clock.store(clock != nullptr ? clock : systemClock); }

int capcTxLogin(CapcLink* link, const char* userId, int userIdLen, const char* passwd,
                int passwdLen, const char* reqPhoneNumber, int major, int minor, int patch,
                int stenoFormat)
{
    // Unlike most builders, LOGIN takes its link from the caller and reports a failed write only
    // through its -1.
    if (link == nullptr) return -1;
    CapxMsg m;
    blankMsg(m, CAPX_LOGIN);
    m.login.userIdLen = copyCredential(m.login.userId, userId, userIdLen);
    m.login.passwdLen = copyCredential(m.login.passwd, passwd, passwdLen);
    if (reqPhoneNumber != nullptr)
        copyText(m.login.reqPhoneNumber, sizeof m.login.reqPhoneNumber, reqPhoneNumber);
    // The version is always three bytes, each argument cut to 8 bits: 2, 8, 260 gives 2, 8, 4.
    m.login.versionLen = 3;
    m.login.version[0] = static_cast<uint8_t>(major);
    m.login.version[1] = static_cast<uint8_t>(minor);
    m.login.version[2] = static_cast<uint8_t>(patch);
    m.login.stenoFormat = static_cast<uint8_t>(stenoFormat);
    return transmit(link, m, OnFail::Nothing, __LINE__);
}

int capcTxLogout(const char* userId, int userIdLen)
{
    CapxMsg m;
    blankMsg(m, CAPX_LOGOUT);
    m.logout.userIdLen = copyCredential(m.logout.userId, userId, userIdLen);
    return transmit(defaultLink(), m, OnFail::FatalAndPostClose, __LINE__);
}

int capcTxAssignReq()
{
    CapxMsg m;
    blankMsg(m, CAPX_ASSIGN_REQ);
    m.assignReq.callIdx = 0;
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxControl(int control)
{
    CapxMsg m;
    blankMsg(m, CAPX_CONTROL);
    m.control.control = static_cast<uint8_t>(control);
    m.control.result = 0;
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxData(int length, const char* text)
{
    CapxMsg m;
    blankMsg(m, CAPX_DATA);
    // A negative length or null text sends an empty DATA; lengths above 512 are cut, so 600 sends
    // only the first 512 bytes.
    if (length < 0 || text == nullptr) length = 0;
    if (length > CAPX_DATA_MAX) length = CAPX_DATA_MAX;
    m.data.dataLen = static_cast<uint16_t>(length);
    if (length > 0) std::memcpy(m.data.data, text, static_cast<size_t>(length));
    CapcLink* link = defaultLink();
    const int r = transmit(link, m, OnFail::PostClose, __LINE__);
    // dataSent rises only for frames actually written, and capcSetCaState(0) clears it.
    if (r == 0) link->dataSent.fetch_add(1);
    return r;
}

int capcTxRelease(int cause)
{
    CapxMsg m;
    blankMsg(m, CAPX_RELEASE);
    m.release.cause = static_cast<uint8_t>(cause);
    CapcLink* link = defaultLink();
    const int r = transmit(link, m, OnFail::PostClose, __LINE__);
    // The CA state returns to idle only after a successful write; on failure it keeps its value.
    if (r == 0) link->caState = CA_STATE_IDLE;
    return r;
}

int capcTxReleaseComplete()
{
    CapxMsg m;
    blankMsg(m, CAPX_RELEASE_COMPLETE);
    CapcLink* link = defaultLink();
    const int r = transmit(link, m, OnFail::PostClose, __LINE__);
    if (r == 0) link->caState = CA_STATE_IDLE;
    return r;
}

int capcTxVoipSetupComplete(int result)
{
    CapxMsg m;
    blankMsg(m, CAPX_VOIP_SETUP_COMPLETE);
    m.voipSetupComplete.result = static_cast<uint8_t>(result);
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxHoEvent(int eventId, int result)
{
    CapxMsg m;
    blankMsg(m, CAPX_HO_EVENT);
    m.hoEvent.eventId = static_cast<uint8_t>(eventId);
    m.hoEvent.result = static_cast<uint8_t>(result);
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxCaSvcState(int inService, int cause)
{
    CapxMsg m;
    blankMsg(m, CAPX_CA_SVC_STATE);
    m.caSvcState.inService = static_cast<uint8_t>(inService);
    m.caSvcState.cause = static_cast<uint8_t>(cause);
    // A failed service-state report is only returned and is not posted to the console.
    return transmit(defaultLink(), m, OnFail::Nothing, __LINE__);
}

int capcTxCallReport(int rxFromSteno, int discardFromSteno, int txToSvr, int rxSvrAck,
                     int rxVocFrameFromSvr, int kaFailCnt)
{
    CapxMsg m;
    blankMsg(m, CAPX_CALL_REPORT);
    m.callReport.rxFromSteno = static_cast<uint32_t>(rxFromSteno);
    m.callReport.discardFromSteno = static_cast<uint32_t>(discardFromSteno);
    m.callReport.txToSvr = static_cast<uint32_t>(txToSvr);
    m.callReport.rxSvrAck = static_cast<uint32_t>(rxSvrAck);
    m.callReport.rxVocFrameFromSvr = static_cast<uint32_t>(rxVocFrameFromSvr);
    // The counter is cut to its low 8 bits: 300 is sent as 44.
    m.callReport.kaFailCnt = static_cast<uint8_t>(kaFailCnt & 0xFF);
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxChangePasswd(CapcLink* link, const char* userId, int userIdLen, const char* passwd,
                       int passwdLen)
{
    // Like LOGIN, this takes an explicit link, but a failed write does post the close message.
    if (link == nullptr) return -1;
    CapxMsg m;
    blankMsg(m, CAPX_CHANGE_PASSWD);
    m.changePasswd.userIdLen = copyCredential(m.changePasswd.userId, userId, userIdLen);
    m.changePasswd.passwdLen = copyCredential(m.changePasswd.passwd, passwd, passwdLen);
    return transmit(link, m, OnFail::PostClose, __LINE__);
}

int capcTxKeepAliveAck(uint32_t svrTxStampSec, uint32_t svrTxStampUsec, int caState)
{
    uint32_t sec = 0;
    uint32_t usec = 0;
    // A single clock reading fills both the receive and the transmit stamps.
    g_clock.load()(&sec, &usec);
    // The client stamps carry milliseconds in their Usec fields: 123456 microseconds become 123.
    const uint32_t msec = usec / 1000;
    CapxMsg m;
    blankMsg(m, CAPX_KEEP_ALIVE_ACK);
    m.keepAliveAck.svrTxStampSec = svrTxStampSec;
    m.keepAliveAck.svrTxStampUsec = svrTxStampUsec;
    m.keepAliveAck.cliRxStampSec = sec;
    m.keepAliveAck.cliRxStampUsec = msec;
    m.keepAliveAck.cliTxStampSec = sec;
    m.keepAliveAck.cliTxStampUsec = msec;
    m.keepAliveAck.caState = static_cast<uint8_t>(caState);
    return transmit(defaultLink(), m, OnFail::PostClose, __LINE__);
}

int capcTxLinkProbe()
{
    // The probe is copied out of the constant frame and sent as is. This bypasses the encoder, the
    // trace and transmit's console report, and any non-zero send result becomes -1.
    uint8_t probe[sizeof CAPX_LINK_PROBE];
    std::memcpy(probe, CAPX_LINK_PROBE, sizeof probe);
    return capcSocketSend(defaultLink(), probe, static_cast<int>(sizeof probe)) == 0 ? 0 : -1;
}
