// The RTP task and its service access point through the real runtime and
// oRTP, with the simulator's voice endpoint as the far end (no audio devices:
// the audio layer is not initialised here).
#include <cstring>

#include "rtptest_util.h"
#include "svcvoice.h"
#include "voicecodec.h"

using namespace rtptest;

namespace {

class RtpTask : public VoiceRuntime {};

}  // namespace

TEST_F(RtpTask, StartsWithLoggingOffAndOneSap)
{
    EXPECT_TRUE(log.waitFor("RTP] LOG-OFF\n"));
    EXPECT_EQ(g_rtpAgent.logFlag.load(), 0);
    EXPECT_EQ(g_rtpAgent.maxEntityNum.load(), 1);
    EXPECT_EQ(g_rtpAgent.myTaskId, 99083);
    EXPECT_EQ(g_rtpAgent.userTaskId, 99092);
    EXPECT_EQ(sap().state.load(), RTP_S_INIT);
    EXPECT_EQ(sap().entityReady, 1);
    PosTask* t = posGetTask(RTP_TASK_LOCAL_ID);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "RTP");
    EXPECT_EQ(t->version.major, 1);
    EXPECT_EQ(t->version.minor, 1);
}

TEST_F(RtpTask, ConsoleCommandsRefuseBadArgumentsAndLogTheirAnswers)
{
    ASSERT_TRUE(log.waitFor("RTP] LOG-OFF\n"));
    int v = 0;
    posExecCmd("rtpSetMaxEntityNum 2", &v);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(g_rtpAgent.maxEntityNum.load(), 1);
    posExecCmd("rtpSetMaxEntityNum 1", &v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log.waitFor("RTP] MaxEntityNum : 1 -> 1\n"));

    log.clear();
    posExecCmd("rtpDspSap 0", &v);
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(log.waitForPrefix("RTP] DEBUG: rtpiclog.cpp:"));
    EXPECT_EQ(log.all().size(), 1u);

    log.clear();
    posExecCmd("rtpDspSapM 0", &v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log.waitFor("RTP] Err! sapId(2)\n"));
    EXPECT_EQ(log.count("RTP] Err! sapId(1)\n"), 1);
    EXPECT_EQ(log.count("     to RTP(  0)         0         0         0         0         0         0\n"), 1);

    posExecCmd("rtpLog", &v);
    EXPECT_TRUE(log.waitFor("RTP] LOG-ON\n"));
    EXPECT_EQ(g_rtpAgent.logFlag.load(), 1);
    posExecCmd("rtpLogRxData 0", &v);
    EXPECT_EQ(v, 1);
    posExecCmd("rtpLogRxData 0", &v);
    EXPECT_EQ(v, 0);
    posExecCmd("rtpLogTxData 3", &v);
    EXPECT_EQ(v, -1);
    posExecCmd("rtpSetLoopback 0 7", &v);
    EXPECT_EQ(v, 7);
    posExecCmd("rtpDspOrtpStatis 0", &v);
    EXPECT_EQ(v, -1);

    log.clear();
    posExecCmd("rtpHelp", &v);
    EXPECT_TRUE(log.waitFor("rtpDspOrtpStatis         ( id )\n"));
    EXPECT_EQ(log.count("rtpSetOrtpLogLevel       ( debug message warning error fatal )\n"), 1);

    log.clear();
    posExecCmd("rtpDspStatus", &v);
    EXPECT_TRUE(log.waitFor("SO(0) RO(0) SR(0)\n"));
    EXPECT_EQ(log.count("myTaskId(99083) userTaskId(99092) LocalIP(127.0.0.1:100007F)\n"), 1);
    EXPECT_EQ(log.count("     00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19\n   0 --"), 1);
    EXPECT_EQ(log.count("maxEntityNum(1) peakNum(0) usedNum(0) idleNum(1)\n"), 1);
}

TEST_F(RtpTask, AllocationRefusesBadSetUpValues)
{
    struct Case {
        const char* ip;
        uint16_t pt;
        uint16_t port;
    } bad[] = {
        {"", 0, 4000},           {"localhost", 0, 4000},   {"10.0.0", 0, 4000},
        {"300.1.1.1", 0, 4000},  {"1.2.3.4 ", 0, 4000},    {"1111111111111111111111", 0, 4000},
        {"127.0.0.1", 128, 4000}, {"127.0.0.1", 0, 0},     {"127.0.0.1", 0, 65535},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(rtpSapAlloc(1, c.pt, 3, c.ip, c.port), -1) << c.ip << " " << c.pt << " " << c.port;
        EXPECT_EQ(sap().state.load(), RTP_S_INIT);
        EXPECT_EQ(sap().usedFlag.load(), 0);
    }
    EXPECT_EQ(rtpSapAlloc(1, 0, 3, nullptr, 4000), -1);
    // The edges that are allowed.
    ASSERT_EQ(rtpSapAlloc(1, 127, 3, "127.0.0.1", 65534), 0);
    rtpSapStop();
    EXPECT_TRUE(waitSapIdle());
}

TEST_F(RtpTask, SecondAllocationIsRefusedAndStopClearsTheSap)
{
    SvcVoice far;
    const int port = far.start();
    ASSERT_GT(port, 0);
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0);
    EXPECT_EQ(sap().state.load(), RTP_S_INIT | RTP_S_ALLOC | RTP_S_INS);
    EXPECT_EQ(sap().rxContinueFlag.load(), 1);
    EXPECT_STREQ(sap().mime, "PCMU");
    EXPECT_EQ(sap().ssrc, 520);
    EXPECT_EQ(sap().localPort % 2, 0);
    EXPECT_GE(sap().localPort, 5000);

    EXPECT_EQ(rtpSapAlloc(1, 18, 3, "127.0.0.2", 4000), -1);
    EXPECT_STREQ(sap().remoteIp, "127.0.0.1");
    EXPECT_EQ(sap().remotePort, port);
    EXPECT_STREQ(sap().mime, "PCMU");

    const int localPort = sap().localPort;
    int v = 0;
    log.clear();
    posExecCmd("rtpDspSap 0", &v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log.waitFor("ssrc             : 520\n"));
    EXPECT_EQ(log.count("payloadType      : mime(PCMU:0) rate(8000) channels(1)\n"), 1);
    posExecCmd("rtpDspOrtpStatis 0", &v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log.waitFor(" number of times the application queried a packet that didn't exist=0 \n"));

    log.clear();
    rtpSapStop();
    ASSERT_TRUE(waitSapIdle(2000));
    // The receive thread ended and cleared the SAP with its statistics; a
    // session that never received counts no empty reads and never started.
    EXPECT_TRUE(log.waitFor("\nRTP:0 (PCMU:0) LOC(" + std::to_string(localPort) + ") REM(127.0.0.1:" +
                            std::to_string(port) + ") SP(0)\n"));
    EXPECT_EQ(log.countPrefix("RTP:0] Traffic Rx Started"), 0);
    EXPECT_EQ(sap().rxStat[4].load(), 0);
    EXPECT_EQ(sap().usedFlag.load(), 0);
    EXPECT_EQ(sap().session, nullptr);
    // Reusable.
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0);
    rtpSapStop();
    EXPECT_TRUE(waitSapIdle());
}

TEST_F(RtpTask, FailedStartLeavesTheSapReusable)
{
    for (int fault : {RTP_FAULT_SESSION, RTP_FAULT_RECV_THREAD}) {
        rtpSetStartFault(fault);
        log.clear();
        EXPECT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", 4000), -1) << fault;
        EXPECT_TRUE(log.waitForPrefix("RTP] FATAL _______ rtpicrsc.cpp:"));
        EXPECT_EQ(sap().state.load(), RTP_S_INIT);
        EXPECT_EQ(sap().usedFlag.load(), 0);
        EXPECT_EQ(sap().rxContinueFlag.load(), 0);
        EXPECT_EQ(sap().session, nullptr);
    }
    EXPECT_EQ(log.countPrefix("RTP:0] Err! rtpRecvThread Task FAILURE"), 1);
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", 4000), 0);
    rtpSapStop();
    EXPECT_TRUE(waitSapIdle());
}

TEST_F(RtpTask, VoiceWithoutSessionIsDiscardedSilently)
{
    ASSERT_TRUE(log.waitFor("RTP] LOG-OFF\n"));
    log.clear();
    uint8_t payload[160] = {};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rtpTxVoiceReq(0, payload, 160), 0);
    EXPECT_EQ(rtpTxVoiceReq(0, payload, 5000), -1);
    // Let the entity thread take them and handle them: it waits for more
    // with its queue empty. Then whatever it logged has passed the log task
    // once a marker line has.
    EXPECT_TRUE(waitUntil([&] { return entityIdle(); }, 2000));
    ASSERT_TRUE(log.barrier());
    EXPECT_EQ(sap().txStat[0].load(), 0);
    EXPECT_EQ(log.all().size(), 1u) << ::testing::PrintToString(log.all());   // the marker alone
}

TEST_F(RtpTask, SentPacketsCarrySsrcTimestampsAndPauseOncePerSecond)
{
    SvcVoice far;
    const int port = far.start();
    ASSERT_GT(port, 0);
    ASSERT_EQ(rtpSapAlloc(1, 18, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0);
    uint8_t payload[20];
    for (int i = 0; i < 60; ++i) {
        for (auto& b : payload) b = static_cast<uint8_t>(i);
        ASSERT_EQ(rtpTxVoiceReq(18, payload, 20), 0);
    }
    ASSERT_TRUE(far.waitPackets(60, 10000));
    const auto pkts = far.packets();
    for (size_t i = 0; i < pkts.size(); ++i) {
        EXPECT_EQ(pkts[i].ssrc, 520u);
        EXPECT_EQ(pkts[i].payloadType, 18);
        EXPECT_EQ(pkts[i].timestamp, 160u * i);
        ASSERT_EQ(pkts[i].payload.size(), 20u);
        EXPECT_EQ(pkts[i].payload[0], i);
    }
    // One pass of 50 payloads fills a second of RTP time; the 51st leaves
    // 60 ms later than the pace of 20 ms.
    using std::chrono::milliseconds;
    const auto gap = std::chrono::duration_cast<milliseconds>(pkts[50].at - pkts[49].at).count();
    EXPECT_GE(gap, 55);
    EXPECT_LE(gap, 300);
    EXPECT_EQ(sap().txStat[0].load(), 60);
    EXPECT_EQ(sap().txStat[1].load(), 120);
    EXPECT_TRUE(far.waitSdes(12000));
    bool found = false;
    for (const auto& d : far.sdes()) {
        if (d.ssrc == 520 && d.cname == "TALVINOR" && d.tool == "M01" && d.note == "M") found = true;
    }
    EXPECT_TRUE(found);
    rtpSapStop();
    EXPECT_TRUE(waitSapIdle());
}

TEST_F(RtpTask, NoMicrophoneEchoesEveryPayload)
{
    // No audio layer at all: no microphone, so each received payload goes
    // back unchanged with the set-up's payload type.
    conContext().payloadType = 0;
    SvcVoiceConfig cfg;
    cfg.audio = markedAudio(50);
    cfg.streamAfterFirstPacket = true;
    SvcVoice far(cfg);
    const int port = far.start();
    ASSERT_GT(port, 0);
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0);
    // The first packet from the client tells the far end where to stream.
    uint8_t silence[160];
    std::memset(silence, 0xFF, sizeof silence);
    ASSERT_EQ(rtpTxVoiceReq(0, silence, 160), 0);
    ASSERT_TRUE(waitUntil([&] { return far.streamingDone(); }, 10000));
    ASSERT_TRUE(log.waitFor("RTP:0] Traffic Rx Started(PCMU.0:0)\n"));
    EXPECT_EQ(log.countPrefix("RTP:0] Traffic Rx Started"), 1);
    // Every payload the client received comes back. The adaptive jitter
    // buffer may drop one when it shrinks after a late packet (a loaded
    // machine), so the echoes are the sent payloads in order, nearly all.
    uint8_t lastSent[160];
    voiceEncodePayload(0, nullptr, &cfg.audio[49 * 160], lastSent);
    // Not asserted: the last one may be the one dropped.
    waitUntil([&] {
        const auto p = far.packets();
        return !p.empty() && p.back().payload.size() == 160 &&
               std::memcmp(p.back().payload.data(), lastSent, 160) == 0;
    }, 5000);
    const int received = conContext().RxCnt.load();
    ASSERT_TRUE(far.waitPackets(static_cast<size_t>(received) + 1, 5000));
    EXPECT_GE(received, 47);
    const auto pkts = far.packets();
    ASSERT_EQ(pkts.size(), static_cast<size_t>(received) + 1);
    int next = 0;
    for (size_t k = 1; k < pkts.size(); ++k) {
        ASSERT_EQ(pkts[k].payload.size(), 160u) << k;
        EXPECT_EQ(pkts[k].payloadType, 0);
        uint8_t expect[160];
        while (next < 50) {
            voiceEncodePayload(0, nullptr, &cfg.audio[static_cast<size_t>(next++) * 160], expect);
            if (std::memcmp(pkts[k].payload.data(), expect, 160) == 0) break;
        }
        ASSERT_EQ(std::memcmp(pkts[k].payload.data(), expect, 160), 0) << "echo " << k << " is no sent payload in order";
    }
    EXPECT_EQ(conContext().TxLoopCnt.load(), received);
    EXPECT_EQ(conContext().FailCnt.load(), received);   // nothing plays without the audio layer
    EXPECT_EQ(g_voiceRxPosts.load(), received);
    EXPECT_EQ(sap().rxStat[0].load(), received);
    // Reads after the stream ended count as empty; the count survives the
    // clear, and only the reset command zeroes it.
    ASSERT_TRUE(waitUntil([&] { return sap().rxStat[4].load() > 0; }, 3000));
    rtpSapStop();
    EXPECT_TRUE(waitSapIdle());
    EXPECT_GT(sap().rxStat[4].load(), 0);
    EXPECT_EQ(sap().rxStat[0].load(), 0);
    int v = -1;
    posExecCmd("rtpResetSapStatis", &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(sap().rxStat[4].load(), 0);
}

TEST_F(RtpTask, FinishTakesInEveryPacketThatArrived)
{
    // The far end's last packets are still held by the jitter delay when the
    // call ends: finishing the reception counts them (not played), and
    // nothing is counted after it.
    conContext().payloadType = 0;
    conContext().RxCnt = 0;
    conContext().RxUnplayedCnt = 0;
    SvcVoiceConfig cfg;
    cfg.audio = markedAudio(50);
    cfg.streamAfterFirstPacket = true;
    SvcVoice far(cfg);
    const int port = far.start();
    ASSERT_GT(port, 0);
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0);
    uint8_t silence[160];
    std::memset(silence, 0xFF, sizeof silence);
    ASSERT_EQ(rtpTxVoiceReq(0, silence, 160), 0);
    ASSERT_TRUE(waitUntil([&] { return far.streamingDone(); }, 10000));
    ASSERT_EQ(far.sentCount(), 50);
    const int32_t taken = rtpSapFinishRx(500);
    EXPECT_GE(taken, 1);
    EXPECT_EQ(conContext().RxCnt.load() + conContext().RxUnplayedCnt.load(), 50)
        << "played " << conContext().RxCnt.load() << ", taken in at the end " << taken;
    EXPECT_TRUE(waitSapIdle());
    EXPECT_EQ(rtpSapFinishRx(100), -1);   // no reception runs
    EXPECT_EQ(conContext().RxCnt.load() + conContext().RxUnplayedCnt.load(), 50);
}

TEST_F(RtpTask, StopWhileSendingNeverUsesAnEndedSession)
{
    // Sends keep coming while the receive thread ends the session: each send
    // either goes out on the live session or is dropped, never touches the
    // ended one (the address sanitizer build watches this).
    SvcVoice far;
    const int port = far.start();
    ASSERT_GT(port, 0);
    uint8_t payload[160];
    std::memset(payload, 0x55, sizeof payload);
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(port)), 0) << round;
        for (int i = 0; i < 30; ++i) rtpTxVoiceReq(0, payload, 160);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * round));
        rtpSapStop();
        for (int i = 0; i < 30; ++i) rtpTxVoiceReq(0, payload, 160);
        ASSERT_TRUE(waitSapIdle(3000)) << round;
    }
    EXPECT_TRUE(waitUntil([&] { return posQueueCount(sap().entity.queue) == 0; }, 5000));
    EXPECT_EQ(sap().session, nullptr);
}

// Voice is taken only from the far end the set-up named: its address, and
// the port of the first packet from there, which may differ from the port
// the set-up named (a far end behind a port-changing NAT). A second host
// and a second port of the far end's host are refused, also when they copy
// the far end's SSRC, sequence numbers and timestamps; the refused packets
// are counted and logged once, at the end of the call.
TEST_F(RtpTask, VoiceIsTakenOnlyFromTheFarEndOfTheSetUp)
{
    conContext().payloadType = 0;
    UdpPeer named("127.0.0.1");        // the set-up's port: gets the echoes
    UdpPeer far("127.0.0.1");          // where the far end really sends from
    UdpPeer otherPort("127.0.0.1");
    UdpPeer otherHost("127.0.0.2");
    ASSERT_GT(named.port(), 0);
    ASSERT_GT(far.port(), 0);
    ASSERT_GT(otherPort.port(), 0);
    ASSERT_GT(otherHost.port(), 0) << "no second loopback address";
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(named.port())), 0);
    const int to = sap().localPort;

    // A stranger before the far end's first packet does not take its place.
    ASSERT_TRUE(otherHost.sendRtp(to, 0, 0, 0, 0x1234, std::vector<uint8_t>(160, 0xE0)));
    constexpr int frames = 40;
    for (int k = 0; k < frames; ++k) {
        const auto seq = static_cast<uint16_t>(k);
        const auto ts = static_cast<uint32_t>(160 * k);
        ASSERT_TRUE(far.sendRtp(to, 0, seq, ts, 0x1234, std::vector<uint8_t>(160, static_cast<uint8_t>(0x10 + k))));
        if (k == 0) {
            ASSERT_TRUE(waitUntil([&] { return sap().farEnd.port.load() != 0; }, 3000));
        }
        ASSERT_TRUE(otherPort.sendRtp(to, 0, seq, ts, 0x1234, std::vector<uint8_t>(160, 0xD0)));
        ASSERT_TRUE(otherHost.sendRtp(to, 0, static_cast<uint16_t>(seq + 1), ts + 160, 0x1234,
                                      std::vector<uint8_t>(160, 0xE0)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the far end's pace
    }
    EXPECT_EQ(ntohs(sap().farEnd.port.load()), far.port());

    // Every payload handed on is echoed to the set-up's port (no microphone
    // here): all of them are the far end's, in order.
    const auto echoes = named.receivePayloads(1000);
    EXPECT_GE(echoes.size(), static_cast<size_t>(frames - 3));
    int last = -1;
    for (const auto& e : echoes) {
        ASSERT_EQ(e.size(), 160u);
        ASSERT_GE(e[0], 0x10) << "a stranger's payload was played";
        ASSERT_LT(e[0], 0x10 + frames) << "a stranger's payload was played";
        EXPECT_GT(e[0] - 0x10, last);
        last = e[0] - 0x10;
    }
    EXPECT_EQ(sap().farEnd.dropped.load(), 2 * frames + 1);
    EXPECT_EQ(log.countPrefix("RTP:0] Dropped"), 0) << "logged before the call ended";
    rtpSapStop();
    ASSERT_TRUE(waitSapIdle());
    const std::string line = "RTP:0] Dropped " + std::to_string(2 * frames + 1) +
                             " packets not from the far end 127.0.0.1 (first from 127.0.0.2:" +
                             std::to_string(otherHost.port()) + ")\n";
    EXPECT_TRUE(log.waitFor(line)) << line;
    EXPECT_EQ(log.countPrefix("RTP:0] Dropped"), 1);

    // The next call starts its own count, and a call without strangers logs
    // nothing.
    ASSERT_EQ(rtpSapAlloc(1, 0, 3, "127.0.0.1", static_cast<uint16_t>(named.port())), 0);
    EXPECT_EQ(sap().farEnd.dropped.load(), 0);
    EXPECT_EQ(sap().farEnd.port.load(), 0);
    ASSERT_TRUE(far.sendRtp(sap().localPort, 0, 0, 0, 0x99, std::vector<uint8_t>(160, 0x10)));
    EXPECT_EQ(named.receivePayloads(1000).size(), 1u);
    rtpSapStop();
    ASSERT_TRUE(waitSapIdle());
    EXPECT_EQ(log.countPrefix("RTP:0] Dropped"), 1);
}
