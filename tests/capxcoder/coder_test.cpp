// Encode and decode of every layout, the DATA adjustment, the link-key layer
// and the coder's handling of short, long and hostile frames.
#include "capxmsgcoder.h"
#include "golden_frames.h"
#include "capxtesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Collects log output for assertions. write is the callback that a CapxLogSink calls, with ctx set
// to the Captured that sink() registered, so each logged string is appended to text in the order
// it arrives.
struct Captured {
    std::string text;
    static void write(void* ctx, const char* t) { static_cast<Captured*>(ctx)->text += t; }
    CapxLogSink sink() { return CapxLogSink{&Captured::write, this}; }
};

// Encodes into a stack buffer of the largest frame size and returns only the bytes written. Any
// result of 0 or below gives an empty vector, so tests can compare the result with expected bytes
// directly. Log lines go to the caller's Captured if one is given, otherwise to a local one that
// is dropped on return.
std::vector<uint8_t> encode(const CapxMsg& m, Captured* log = nullptr)
{
    uint8_t buf[CAPX_MAX_FRAME_LEN];
    Captured local;
    CapxLogSink s = (log ? log : &local)->sink();
    int n = capxEncodeMsgEx(&m, buf, sizeof buf, 0, 0, &s);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>();
}

// The whole vector is passed as the held length, so a test can give the decoder fewer bytes than
// the length field claims. lenOut receives the length the decoder reports, and the return value is
// the decoder's id, which is -1 when there is no id byte.
int decode(const std::vector<uint8_t>& frame, CapxMsg& m, Captured* log = nullptr, int* lenOut = nullptr)
{
    Captured local;
    CapxLogSink s = (log ? log : &local)->sink();
    int len = 0;
    int id = capxDecodeMsgEx(&m, frame.data(), int(frame.size()), &len, 0, 0, &s);
    if (lenOut)
        *lenOut = len;
    return id;
}

// buf is static, so its contents are copied into the returned string before any later call reuses
// it. A negative count becomes "<no text>", so comparisons still print something readable.
std::string text(const CapxMsg& m)
{
    static char buf[CAPX_TEXT_MAX];
    int n = capxMsgToText(&m, buf, sizeof buf);
    return n < 0 ? std::string("<no text>") : std::string(buf, size_t(n));
}

// Every byte, padding included, starts at 0, so memcmp over whole records compares only what
// encode, decode or the text parser actually wrote.
CapxMsg zeroed()
{
    CapxMsg m;
    std::memset(&m, 0, sizeof m);
    return m;
}

// Prefixes a body with its length as two big-endian bytes: a 5-byte body gives 00 05 followed by
// the body. The length bytes do not count themselves.
std::vector<uint8_t> frameOf(std::vector<uint8_t> body)
{
    std::vector<uint8_t> f(body.size() + 2);
    f[0] = uint8_t(body.size() >> 8);
    f[1] = uint8_t(body.size());
    std::copy(body.begin(), body.end(), f.begin() + 2);
    return f;
}

// Appends the low width bytes of x, most significant first. For example putBe(v, 0x0102, 2)
// appends 01 02, and any higher bits are dropped.
void putBe(std::vector<uint8_t>& v, uint64_t x, int width)
{
    for (int i = width - 1; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// ---- catalogue ------------------------------------------------------------------

TEST(CapxCatalogue, NamesAndUnknownIds)
{
    EXPECT_STREQ(capxMsgName(0), "NULL_MSG");
    EXPECT_STREQ(capxMsgName(1), "BROADCAST");
    EXPECT_STREQ(capxMsgName(21), "CONTROL_AGENT_ADD_ACK");
    EXPECT_STREQ(capxMsgName(36), "CT_ITEM_LIST_GET_RESULT");
    EXPECT_STREQ(capxMsgName(51), "CALL_REPORT");
    // Ids past the last catalogued one, and ids far outside the byte range, all share the name
    // "UNKNOWN".
    for (int id : {52, 60, 200, 254, 255, 1000})
        EXPECT_STREQ(capxMsgName(id), "UNKNOWN") << id;
    // Name lookup must invert capxMsgName for every catalogued id. Strings that are not catalogue
    // names give -1, and so does "UNKNOWN" itself.
    for (int id = 0; id <= CAPX_MSG_ID_LAST; ++id)
        EXPECT_EQ(capxMsgIdFromName(capxMsgName(id)), id);
    EXPECT_EQ(capxMsgIdFromName("UNKNOWN"), -1);
    EXPECT_EQ(capxMsgIdFromName("data"), -1);
}

TEST(CapxCatalogue, LayoutsExistForAllButZeroAnd21)
{
    for (int id = 0; id < 256; ++id) {
        // Only ids 1 to 51 have layouts, and 21 is excluded. Ids 0 and 21 have names but no
        // layout, so the coder treats them as wrong ids.
        bool expected = id >= 1 && id <= 51 && id != 21;
        EXPECT_EQ(capxMsgHasLayout(id), expected ? 1 : 0) << id;
    }
}

// ---- golden frames ----------------------------------------------------------------

TEST(CapxGolden, TableCoversEveryLayout)
{
    // covered collects the id of every golden record. The second loop then requires each id that
    // has a layout to appear at least once, so a new layout fails here until a golden frame is
    // added for it.
    std::set<int> covered;
    for (const GoldenFrame& g : goldenFrames()) {
        CapxMsg m = goldenRecord(g);
        EXPECT_STREQ(capxMsgName(m.msgId), g.name);
        covered.insert(m.msgId);
    }
    for (int id = 0; id < 256; ++id)
        if (capxMsgHasLayout(id)) {
            EXPECT_TRUE(covered.count(id)) << "no golden frame for " << capxMsgName(id);
        }
}

TEST(CapxGolden, EncodeGivesExactlyTheGoldenBytes)
{
    for (const GoldenFrame& g : goldenFrames()) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> want = hexBytes(g.hex);
        // Checks the fixture itself: the first two bytes give the body length without counting
        // themselves, so the total size is that value plus 2.
        ASSERT_EQ(size_t((want[0] << 8 | want[1]) + 2), want.size()) << "golden length field";
        CapxMsg m = goldenRecord(g);
        EXPECT_EQ(encode(m), want);
    }
}

TEST(CapxGolden, DecodeGivesTheGoldenFields)
{
    for (const GoldenFrame& g : goldenFrames()) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> frame = hexBytes(g.hex);
        CapxMsg want = goldenRecord(g);
        CapxMsg got;
        // Because the record is pre-filled, the decoder must write every byte that text() and
        // encode() later read. Any byte left over from the fill would make the comparisons differ.
        std::memset(&got, 0xA5, sizeof got);     // stale bytes must not survive
        int len = -1;
        EXPECT_EQ(decode(frame, got, nullptr, &len), want.msgId);
        // The reported length is the body length, which is the frame size minus the two length
        // bytes.
        EXPECT_EQ(len, int(frame.size()) - 2);
        EXPECT_EQ(text(got), text(want));
        // Encoding the decoded record must reproduce the exact golden bytes, which closes the
        // decode and encode loop.
        EXPECT_EQ(encode(got), frame);
    }
}

TEST(CapxGolden, PlainEntryPointsMatchTheBoundedOnes)
{
    for (const GoldenFrame& g : goldenFrames()) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> frame = hexBytes(g.hex);
        CapxMsg m = goldenRecord(g);
        uint8_t buf[CAPX_MAX_FRAME_LEN];
        // The plain encoder takes no buffer size, so this relies on the golden frame fitting in
        // CAPX_MAX_FRAME_LEN. The plain decoder takes no held length and works from the frame's
        // own length field.
        ASSERT_EQ(capxEncodeMsg(&m, buf, 0, 0), int(frame.size()));
        EXPECT_EQ(0, std::memcmp(buf, frame.data(), frame.size()));
        CapxMsg d;
        int len = 0;
        EXPECT_EQ(capxDecodeMsg(&d, frame.data(), &len, 0, 0), m.msgId);
        EXPECT_EQ(len, int(frame.size()) - 2);
        EXPECT_EQ(text(d), text(m));
    }
}

TEST(CapxGolden, DecodedFieldsReadThroughTheRecord)
{
    // A few fields checked by name, independent of the text form.
    CapxMsg m;
    // The bars only group bytes for the reader. The body is id 01, two 16-bit counts and a 32-bit
    // callIdx, all big-endian (01 02 reads as 0x0102), giving a length of 1 + 2 + 2 + 4 = 9.
    decode(hexBytes("00 09 | 01 | 01 02 | 03 04 | 0A 0B 0C 0D"), m);
    EXPECT_EQ(m.broadcast.availCallCount1st, 0x0102);
    EXPECT_EQ(m.broadcast.availCallCount2nd, 0x0304);
    EXPECT_EQ(m.broadcast.callIdx, 0x0A0B0C0Du);

    decode(hexBytes(goldenNamed("LOGIN_ACK").hex), m);    // LOGIN_ACK
    ASSERT_EQ(m.msgId, CAPX_LOGIN_ACK);
    EXPECT_EQ(m.loginAck.agentId, 0x1001u);
    EXPECT_STREQ(m.loginAck.phoneNumber, "8005550100");
    EXPECT_EQ(m.loginAck.groupId, 0x0102);
    EXPECT_STREQ(m.loginAck.msg, "Hi");
    EXPECT_EQ(m.loginAck.eValue, 0x2A);

    // Scans the table by name rather than calling goldenNamed, so a name missing from the table
    // simply skips its checks.
    for (const GoldenFrame& g : goldenFrames())
        if (std::string(g.name) == "GET_AGENT_INFO_ACK") {
            decode(hexBytes(g.hex), m);
            EXPECT_EQ(m.getAgentInfoAck.stateShift, 4);
            EXPECT_EQ(m.getAgentInfoAck.pausedDurationSec, 0x0708);
            EXPECT_EQ(m.getAgentInfoAck.loginTimeStamp, 0x01020304u);
            EXPECT_STREQ(m.getAgentInfoAck.agentName, "Ann");
        } else if (std::string(g.name) == "PERIODIC_REPORT") {
            decode(hexBytes(g.hex), m);
            EXPECT_EQ(m.periodicReport.groupNum, 2);
            EXPECT_EQ(m.periodicReport.group[0].readySec, 11u);
            EXPECT_EQ(m.periodicReport.group[1].serviceCnt, 0x01020304u);
            EXPECT_EQ(m.periodicReport.group[1].readySec, 0xFFFFFFFFu);
        }
}

// ---- round trips with every field set ---------------------------------------------

// Fills every field of a layout with random values that the wire can carry.
void randomFill(const capx::FieldDesc* f, int count, uint8_t* rec, std::mt19937& rng)
{
    using capx::FieldKind;
    // Writes n bytes from 1 to 255 into a field that the caller has zeroed. The text therefore
    // ends at the first untouched 0, and when n equals maxLen the field is full with no terminator
    // inside it. Full fields are drawn at least a quarter of the time.
    auto randText = [&](uint8_t* p, int maxLen) {
        int n = int(rng() % uint32_t(maxLen + 1));
        if (rng() % 4 == 0)
            n = maxLen;                       // full fields are the interesting ones
        for (int i = 0; i < n; ++i)
            p[i] = uint8_t(1 + rng() % 255);
    };
    for (int i = 0; i < count; ++i, ++f) {
        uint8_t* p = rec + f->recOff;
        switch (f->kind) {
        case FieldKind::Int: {
            // msgId is left as the caller set it, because a random value would change which layout
            // applies.
            if (std::strcmp(f->name, "msgId") == 0)
                break;
            // Two 32-bit draws form 64 bits, masked to the bytes the wire carries. With wireSize 4
            // only the low 32 bits survive, so a field that is wider in the record still round
            // trips exactly.
            uint64_t v = (uint64_t(rng()) << 32 | rng());
            if (f->wireSize < 8)
                v &= (uint64_t(1) << (8 * f->wireSize)) - 1;
            capx::storeInt(p, f->recSize, v);
            break;
        }
        case FieldKind::ShortStr:
            // A non-zero lenOff marks a short string with its own length byte in the record.
            // Offset 0 holds msgId, so 0 can serve as the "none" marker. About a third of these
            // bytes are 0, and the stored length is what lets the decoder restore every one of
            // them.
            if (f->lenOff != 0) {
                // Credential bytes: any value, 0 included; the length field counts them.
                int n = int(rng() % uint32_t(f->cap + 1));
                for (int k = 0; k < n; ++k)
                    p[k] = uint8_t(rng() % 3 == 0 ? 0 : rng());
                rec[f->lenOff] = uint8_t(n);
                break;
            }
            randText(p, f->cap);
            break;
        case FieldKind::LongStr:
            randText(p, f->cap);
            break;
        case FieldKind::Fixed:
            randText(p, f->wireSize);
            break;
        case FieldKind::Raw: {
            // Raw fields get n arbitrary bytes, and n is stored as a 16-bit value at lenOff.
            int n = int(rng() % uint32_t(f->cap + 1));
            for (int k = 0; k < n; ++k)
                p[k] = uint8_t(rng());
            capx::storeInt(rec + f->lenOff, 2, uint64_t(n));
            break;
        }
        case FieldKind::Group: {
            const capx::GroupDesc* g = f->group;
            // Picks an entry count from 0 to max, forcing max a quarter of the time. Each entry is
            // filled recursively at its stride offset, using the group's own field list.
            int n = int(rng() % uint32_t(g->max + 1));
            if (rng() % 4 == 0)
                n = g->max;
            rec[g->countOff] = uint8_t(n);
            for (int e = 0; e < n; ++e)
                randomFill(g->fields, g->fieldCount, p + e * g->stride, rng);
            break;
        }
        }
    }
}

TEST(CapxRoundTrip, EveryLayoutWithRandomFields)
{
    // The fixed seed makes every run draw the same records, so any failure repeats.
    std::mt19937 rng(20261210);
    for (int id = 0; id < 256; ++id) {
        const capx::MsgLayout* layout = capx::layoutOf(id);
        if (!layout)
            continue;
        SCOPED_TRACE(capxMsgName(id));
        for (int round = 0; round < 40; ++round) {
            CapxMsg m = zeroed();
            m.msgId = uint8_t(id);
            // Fills through m.raw because the descriptors' recOff values are byte offsets into the
            // record.
            randomFill(layout->fields, layout->fieldCount, m.raw, rng);
            std::vector<uint8_t> frame = encode(m);
            ASSERT_FALSE(frame.empty());
            ASSERT_EQ(size_t((frame[0] << 8 | frame[1]) + 2), frame.size());
            CapxMsg d;
            // The pre-fill differs from the zeroed source, so any byte within recSize that the
            // decoder does not write makes the memcmp fail.
            std::memset(&d, 0x5A, sizeof d);
            ASSERT_EQ(decode(frame, d), id);
            // Only recSize bytes are compared here. Bytes past the layout's part of the record are
            // not checked on the binary path.
            ASSERT_EQ(0, std::memcmp(&m, &d, layout->recSize)) << text(m) << "\n" << text(d);

            // The text form carries every field as well.
            CapxMsg t;
            char err[200];
            ASSERT_EQ(capxMsgFromText(text(m).c_str(), &t, err, sizeof err), 0) << err;
            // This comparison covers the whole record, so capxMsgFromText must also leave every
            // byte past the layout at 0, matching the zeroed source.
            ASSERT_EQ(0, std::memcmp(&m, &t, sizeof m)) << text(m);
        }
    }
}

// ---- ids without a layout ------------------------------------------------------------

TEST(CapxWrongId, EncodeWritesNothingAndLogs)
{
    // Mixes ids that have a name but no layout (0, 21) with ids that are not catalogued at all.
    for (int id : {0, 21, 52, 60, 254, 255}) {
        SCOPED_TRACE(id);
        CapxMsg m = zeroed();
        m.msgId = uint8_t(id);
        uint8_t buf[16];
        std::memset(buf, 0xEE, sizeof buf);
        Captured log;
        CapxLogSink s = log.sink();
        // The encoder returns 0, the 0xEE sentinel bytes show nothing was written, and exactly one
        // log line is produced. The line gives the id in decimal and then in two-digit hex, so id
        // 21 logs "Wrong MsgID(21.15)".
        EXPECT_EQ(capxEncodeMsgEx(&m, buf, sizeof buf, 2, 1, &s), 0);
        for (uint8_t b : buf)
            EXPECT_EQ(b, 0xEE);
        char line[64];
        std::snprintf(line, sizeof line, "CAPX] Wrong MsgID(%d.%02X)\n", id, id);
        EXPECT_EQ(log.text, line);
    }
}

TEST(CapxWrongId, DecodeReturnsTheIdWithAnEmptyRecord)
{
    for (int id : {0, 21, 52, 60, 254, 255}) {
        SCOPED_TRACE(id);
        CapxMsg m;
        std::memset(&m, 0x77, sizeof m);
        Captured log;
        // The body is the id followed by four bytes. The decoder still returns the id and reports
        // a length of 5, but despite the 0x77 fill every record byte after msgId must come back as
        // 0.
        std::vector<uint8_t> frame = frameOf({uint8_t(id), 1, 2, 3, 4});
        int len = 0;
        EXPECT_EQ(decode(frame, m, &log, &len), id);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(m.msgId, id);
        for (int i = 1; i < CAPX_MSG_SIZE; ++i)
            ASSERT_EQ(m.raw[i], 0) << "byte " << i;
        char line[64];
        std::snprintf(line, sizeof line, "CAPX] Wrong MsgID(%d.%02X)\n", id, id);
        EXPECT_EQ(log.text, line);
    }
}

TEST(CapxWrongId, FrameWithoutIdByte)
{
    CapxMsg m;
    int len = -1;
    // With a length field of 0, the decoder returns -1 and sets len and msgId to 0, even though a
    // third byte is held. The later calls cover a length field that claims 3 bytes with only 2
    // bytes held, and a null frame. A null log sink is accepted throughout.
    std::vector<uint8_t> empty = {0x00, 0x00, 0x05};
    EXPECT_EQ(capxDecodeMsgEx(&m, empty.data(), 3, &len, 0, 0, nullptr), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(m.msgId, 0);
    std::vector<uint8_t> shortFrame = {0x00, 0x03};
    EXPECT_EQ(capxDecodeMsgEx(&m, shortFrame.data(), 2, &len, 0, 0, nullptr), -1);
    EXPECT_EQ(capxDecodeMsgEx(&m, nullptr, 0, &len, 0, 0, nullptr), -1);
}

// ---- DATA adjustment -------------------------------------------------------------------

CapxMsg dataMsg(const std::string& s)
{
    // The caller must keep s within the size of the data field, since memcpy here does no bounds
    // check.
    CapxMsg m = zeroed();
    m.msgId = CAPX_DATA;
    m.data.dataLen = uint16_t(s.size());
    std::memcpy(m.data.data, s.data(), s.size());
    return m;
}

TEST(CapxDataAdjust, ValuePerBodyLength)
{
    // The value depends only on the body length. Lengths 3 and 6 give themselves, 23 gives 5 and
    // 66 gives 12. For 4096 the test expects 409 + 6 reduced to a byte.
    EXPECT_EQ(capxDataAdjustValue(3), 3);
    EXPECT_EQ(capxDataAdjustValue(6), 6);
    EXPECT_EQ(capxDataAdjustValue(23), 5);
    EXPECT_EQ(capxDataAdjustValue(66), 12);
    EXPECT_EQ(capxDataAdjustValue(4096), uint8_t(409 + 6));
}

TEST(CapxDataAdjust, EmptyTextHasNoAdjustedByte)
{
    // The body is id 06 plus dataLen 00 00, so its length is 3. The adjusted range runs from
    // offset 3 up to two bytes before the end, and in a 5-byte frame that range is empty, so
    // nothing changes.
    EXPECT_EQ(encode(dataMsg("")), hexBytes("00 03 06 00 00"));
    CapxMsg d;
    EXPECT_EQ(decode(hexBytes("00 03 06 00 00"), d), CAPX_DATA);
    EXPECT_EQ(d.data.dataLen, 0);
}

TEST(CapxDataAdjust, AbcExample)
{
    // Body length 6 gives value 6. Offsets 3 to 5 get 6 added: dataLen 00 03 becomes 06 09 and 'a'
    // (0x61) becomes 0x67. The last two bytes, 62 63, stay as they are.
    EXPECT_EQ(encode(dataMsg("abc")), hexBytes("00 06 06 06 09 67 62 63"));
}

TEST(CapxDataAdjust, TwentyCharactersAddFiveUpToTwoBytesBeforeTheEnd)
{
    // The body length is 1 + 2 + 20 = 23. Offsets 3 to 22 get 5 added, while the final two bytes
    // at offsets 23 and 24 keep 'S' and 'T' unchanged.
    std::string s = "ABCDEFGHIJKLMNOPQRST";      // c = 23, value 2 + 3 = 5
    std::vector<uint8_t> f = encode(dataMsg(s));
    ASSERT_EQ(f.size(), 25u);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 23);
    EXPECT_EQ(f[2], CAPX_DATA);
    EXPECT_EQ(f[3], 0 + 5);
    EXPECT_EQ(f[4], 20 + 5);
    for (int i = 5; i <= 22; ++i)
        EXPECT_EQ(f[size_t(i)], uint8_t(s[size_t(i - 5)] + 5)) << i;
    EXPECT_EQ(f[23], uint8_t('S'));
    EXPECT_EQ(f[24], uint8_t('T'));
    CapxMsg d;
    decode(f, d);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data.data), d.data.dataLen), s);
}

TEST(CapxDataAdjust, SixtyThreeBytesGiveBodyLength66AndWrapModulo256)
{
    // The body length is 1 + 2 + 63 = 66, which gives value 12. 0xFA + 12 = 0x106, which is stored
    // as 0x06 in the text byte at offset 10, and decoding must undo the wrap.
    std::string s(63, char(0xFA));                // 0xFA + 12 wraps
    std::vector<uint8_t> f = encode(dataMsg(s));
    ASSERT_EQ(f.size(), 68u);
    EXPECT_EQ(f[0] << 8 | f[1], 66);
    EXPECT_EQ(f[10], uint8_t(0xFA + 12));
    CapxMsg d;
    decode(f, d);
    ASSERT_EQ(d.data.dataLen, 63);
    EXPECT_EQ(0, std::memcmp(d.data.data, s.data(), 63));
}

TEST(CapxDataAdjust, DecodeLeavesTheCallersFrameAlone)
{
    // The decoder must undo the adjustment on its own copy, because the caller's bytes are
    // compared afterwards and must be unchanged.
    std::vector<uint8_t> f = hexBytes("00 06 06 06 09 67 62 63");
    std::vector<uint8_t> copy = f;
    CapxMsg d;
    decode(f, d);
    EXPECT_EQ(f, copy);
}

// ---- link key ------------------------------------------------------------------------

TEST(CapxLinkKey, SendSubtractsAndReceiveAddsFromOffsetThree)
{
    // With key 0x10, sending subtracts 0x10 from every byte from offset 3 onward: 06 wraps to F6,
    // 09 becomes F9 and 67 becomes 57. The length bytes and the id stay unchanged, and receiving
    // adds the key back. Both calls return 1 when they change the frame.
    std::vector<uint8_t> f = hexBytes("00 06 06 06 09 67 62 63");
    EXPECT_EQ(capxLinkKeyTx(f.data(), int(f.size()), 0x10), 1);
    EXPECT_EQ(f, hexBytes("00 06 06 F6 F9 57 52 53"));
    EXPECT_EQ(capxLinkKeyRx(f.data(), int(f.size()), 0x10), 1);
    EXPECT_EQ(f, hexBytes("00 06 06 06 09 67 62 63"));
}

TEST(CapxLinkKey, EveryGoldenFrameSurvivesBothDirections)
{
    for (const GoldenFrame& g : goldenFrames()) {
        SCOPED_TRACE(g.name);
        // Tx paired with SvrRx covers client to service, and SvrTx paired with Rx covers the
        // reverse. Bytes 0 to 2 must never change. LOGIN, and any frame of 5 bytes or fewer, must
        // pass Tx unchanged. Each round trip must be exact for all three keys.
        const std::vector<uint8_t> plain = hexBytes(g.hex);
        for (uint8_t key : {uint8_t(1), uint8_t(0x5F), uint8_t(0xFF)}) {
            // client -> service
            std::vector<uint8_t> f = plain;
            capxLinkKeyTx(f.data(), int(f.size()), key);
            EXPECT_EQ(f[0], plain[0]);
            EXPECT_EQ(f[1], plain[1]);
            EXPECT_EQ(f[2], plain[2]);
            if (plain[2] == CAPX_LOGIN || plain.size() <= 5) {
                EXPECT_EQ(f, plain);
            } else {
                EXPECT_NE(f, plain);
            }
            capxLinkKeySvrRx(f.data(), int(f.size()), key);
            EXPECT_EQ(f, plain);
            // service -> client
            f = plain;
            capxLinkKeySvrTx(f.data(), int(f.size()), key);
            // Only the unchanged cases are asserted for SvrTx. In every case, the Rx that follows
            // must restore the original frame.
            if (plain[2] == CAPX_LOGIN_ACK || plain.size() <= 5) {
                EXPECT_EQ(f, plain);
            }
            capxLinkKeyRx(f.data(), int(f.size()), key);
            EXPECT_EQ(f, plain);
        }
    }
}

TEST(CapxLinkKey, LoginAndLoginAckTravelUnscrambled)
{
    std::vector<uint8_t> login = hexBytes(goldenNamed("LOGIN").hex);
    std::vector<uint8_t> ack = hexBytes(goldenNamed("LOGIN_ACK").hex);
    ASSERT_EQ(login[2], CAPX_LOGIN);
    ASSERT_EQ(ack[2], CAPX_LOGIN_ACK);
    std::vector<uint8_t> l = login, a = ack;
    // Tx leaves LOGIN alone and Rx leaves LOGIN_ACK alone, and both return 0. Run in the opposite
    // direction, each frame is keyed and the call returns 1, so the exemption depends on
    // direction, not only on the id.
    EXPECT_EQ(capxLinkKeyTx(l.data(), int(l.size()), 0x33), 0);
    EXPECT_EQ(capxLinkKeyRx(a.data(), int(a.size()), 0x33), 0);
    EXPECT_EQ(l, login);
    EXPECT_EQ(a, ack);
    // The other direction of each is keyed like any message.
    EXPECT_EQ(capxLinkKeyRx(l.data(), int(l.size()), 0x33), 1);
    EXPECT_EQ(capxLinkKeyTx(a.data(), int(a.size()), 0x33), 1);
}

TEST(CapxLinkKey, ShortFramesAndKeyZeroAreNeverChanged)
{
    // The frames are 5, 4, 3, 3 and 5 bytes long, all too short to be keyed. The inner loop leaves
    // them unchanged for every key, with both calls returning 0.
    for (const char* hex : {"00 03 05 0B 00", "00 02 07 03", "00 01 08", "00 01 FE", "00 03 21 07 00"}) {
        std::vector<uint8_t> f = hexBytes(hex), orig = f;
        for (int key = 0; key < 256; ++key) {
            EXPECT_EQ(capxLinkKeyTx(f.data(), int(f.size()), uint8_t(key)), 0);
            EXPECT_EQ(capxLinkKeyRx(f.data(), int(f.size()), uint8_t(key)), 0);
        }
        EXPECT_EQ(f, orig) << hex;
    }
    // A frame long enough to be keyed is still left alone by key 0, and both calls return 0.
    std::vector<uint8_t> f = hexBytes(goldenNamed("KEEP_ALIVE").hex), orig = f;   // KEEP_ALIVE
    EXPECT_EQ(capxLinkKeyTx(f.data(), int(f.size()), 0), 0);
    EXPECT_EQ(capxLinkKeyRx(f.data(), int(f.size()), 0), 0);
    EXPECT_EQ(f, orig);
}

TEST(CapxLinkKey, StaysInsideTheGivenBuffer)
{
    // Length field claims more than the caller holds: only the held bytes change.
    std::vector<uint8_t> f = {0x00, 0x40, 0x06, 0x10, 0x10, 0x10};
    // The length field claims 0x40 body bytes, but only 6 bytes are held, so only offsets 3 to 5
    // change. A held length of 2, or a null buffer, changes nothing and returns 0.
    EXPECT_EQ(capxLinkKeyRx(f.data(), int(f.size()), 1), 1);
    EXPECT_EQ(f, (std::vector<uint8_t>{0x00, 0x40, 0x06, 0x11, 0x11, 0x11}));
    EXPECT_EQ(capxLinkKeyRx(f.data(), 2, 1), 0);
    EXPECT_EQ(capxLinkKeyRx(nullptr, 10, 1), 0);
}

// ---- short bodies ------------------------------------------------------------------------

TEST(CapxShortBody, KeepAliveEndingAfterTheTimeStamp)
{
    CapxMsg m;
    std::memset(&m, 0xCC, sizeof m);
    // The body ends after the two 32-bit stamps. The later fields read 0 despite the 0xCC fill, so
    // the decoder zeroes any field the body does not reach.
    EXPECT_EQ(decode(hexBytes("00 09 | 0E | 00 00 00 64 | 00 00 00 C8"), m), CAPX_KEEP_ALIVE);
    EXPECT_EQ(m.keepAlive.svrTxStampSec, 100u);
    EXPECT_EQ(m.keepAlive.svrTxStampUsec, 200u);
    EXPECT_EQ(m.keepAlive.curCaCount, 0);
    EXPECT_EQ(m.keepAlive.caState, 0);
    EXPECT_EQ(m.keepAlive.doNotPause, 0);
}

TEST(CapxShortBody, KeepAliveWithStateZeroTakesDoNotPauseFromTheLastByte)
{
    CapxMsg m;
    // With caState 0, the single byte after it is taken as doNotPause, here 1. curCaCount reads as
    // 00 03, which is 3.
    decode(hexBytes("00 0D | 0E | 00 00 00 01 | 00 00 00 02 | 00 03 | 00 | 01"), m);
    EXPECT_EQ(m.keepAlive.curCaCount, 3);
    EXPECT_EQ(m.keepAlive.caState, 0);
    EXPECT_EQ(m.keepAlive.doNotPause, 1);
}

TEST(CapxShortBody, PartialIntegerIsNotRead)
{
    CapxMsg m;
    // KEEP_ALIVE whose body ends one byte into curCaCount.
    decode(hexBytes("00 0A | 0E | 00 00 00 01 | 00 00 00 02 | 07"), m);
    EXPECT_EQ(m.keepAlive.svrTxStampUsec, 2u);
    EXPECT_EQ(m.keepAlive.curCaCount, 0);
}

TEST(CapxShortBody, LoginAckWithoutEValue)
{
    CapxMsg m;
    // Drops eValue and lowers the length field's low byte to match. eValue then falls back to 0,
    // while the fields before it keep their decoded values.
    std::vector<uint8_t> f = hexBytes(goldenNamed("LOGIN_ACK").hex);
    f.pop_back();                 // drop eValue
    f[1] -= 1;
    EXPECT_EQ(decode(f, m), CAPX_LOGIN_ACK);
    EXPECT_STREQ(m.loginAck.msg, "Hi");
    EXPECT_EQ(m.loginAck.eValue, 0);
    EXPECT_EQ(m.loginAck.dataLogFlag, 1);
}

TEST(CapxShortBody, FixedFieldCutByTheBodyIsLeftEmpty)
{
    CapxMsg m;
    // Only nine text bytes follow the id, which is fewer than the fixed field's width. The field
    // is left empty rather than partly filled, and portId, which lies beyond the body, stays 0.
    decode(hexBytes("00 0A | 10 | 31 39 32 2E 31 36 38 2E 31"), m);
    EXPECT_EQ(m.msgId, CAPX_VOIP_SETUP);
    EXPECT_STREQ(m.voipSetup.ipAddr, "");
    EXPECT_EQ(m.voipSetup.portId, 0);
}

TEST(CapxShortBody, PeriodicReportEndingInsideTheSecondGroup)
{
    // Each group is 2 + 4 * 4 + 2 + 2 + 1 + 1 + 4 + 4 = 32 bytes, after a 6-byte head of id,
    // timestamp and count. The second group keeps 19 bytes: groupId, the four counts, and one byte
    // of curAgentCnt. Every field from curAgentCnt on stays 0, while groupNum stays 2.
    std::vector<uint8_t> body = {CAPX_PERIODIC_REPORT};
    putBe(body, 77, 4);
    body.push_back(2);
    for (int g = 0; g < 2; ++g) {
        putBe(body, 0x100 + g, 2);
        putBe(body, 10 + g, 4);
        putBe(body, 20 + g, 4);
        putBe(body, 30 + g, 4);
        putBe(body, 40 + g, 4);
        putBe(body, 50 + g, 2);
        putBe(body, 60 + g, 2);
        body.push_back(uint8_t(70 + g));
        body.push_back(uint8_t(80 + g));
        putBe(body, 90 + g, 4);
        putBe(body, 99 + g, 4);
    }
    body.resize(6 + 32 + 19);    // second group: through missedCnt and one byte of curAgentCnt
    CapxMsg m;
    ASSERT_EQ(decode(frameOf(body), m), CAPX_PERIODIC_REPORT);
    const CapxPeriodicReport& p = m.periodicReport;
    EXPECT_EQ(p.timeStamp, 77u);
    EXPECT_EQ(p.groupNum, 2);
    EXPECT_EQ(p.group[0].groupId, 0x100);
    EXPECT_EQ(p.group[0].readySec, 99u);
    EXPECT_EQ(p.group[1].groupId, 0x101);
    EXPECT_EQ(p.group[1].serviceCnt, 11u);
    EXPECT_EQ(p.group[1].attemptCnt, 21u);
    EXPECT_EQ(p.group[1].unavailCnt, 31u);
    EXPECT_EQ(p.group[1].missedCnt, 41u);
    EXPECT_EQ(p.group[1].curAgentCnt, 0);
    EXPECT_EQ(p.group[1].busyAgentCnt, 0);
    EXPECT_EQ(p.group[1].readySec, 0u);
}

TEST(CapxShortBody, ExtraBytesAfterTheLastFieldAreIgnored)
{
    CapxMsg m;
    // CONTROL reads only its control and result bytes. The two trailing 0x99 bytes are skipped
    // without any error.
    EXPECT_EQ(decode(hexBytes("00 05 | 05 | 0B | 00 | 99 99"), m), CAPX_CONTROL);
    EXPECT_EQ(m.control.control, 11);
    EXPECT_EQ(m.control.result, 0);
}

TEST(CapxShortBody, BodyCutToTheBytesTheCallerHolds)
{
    // L says 13 but only the first 9 body bytes are present.
    std::vector<uint8_t> f = hexBytes("00 0D | 0E | 00 00 00 01 | 00 00 00 02");
    CapxMsg m;
    int len = 0;
    EXPECT_EQ(decode(f, m, nullptr, &len), CAPX_KEEP_ALIVE);
    EXPECT_EQ(len, 13);
    EXPECT_EQ(m.keepAlive.svrTxStampUsec, 2u);
    EXPECT_EQ(m.keepAlive.curCaCount, 0);
}

// ---- particular fields -----------------------------------------------------------------

TEST(CapxFields, LoginWithAnEmptyPasswordAndNoPhoneNumber)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_LOGIN;
    setText(m.login.userId, "ab");
    m.login.versionLen = 3;
    m.login.stenoFormat = 5;
    // Layout: id, userId as a length byte plus bytes, passwd length 0, a 16-byte reqPhoneNumber of
    // zeros, 00 03 with three zero bytes, stenoFormat, then a 2-byte msg length of 0. That adds up
    // to 1 + 3 + 1 + 16 + 5 + 1 + 2 = 29 (0x1D).
    std::vector<uint8_t> f = encode(m);
    // 00 L | 09 | 02 'a' 'b' | 00 | 16 x 00 | 00 03 00 00 00 | 05 | 00 00
    EXPECT_EQ(f, hexBytes("00 1D | 09 | 02 61 62 | 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                          " | 00 03 00 00 00 | 05 | 00 00"));
}

TEST(CapxFields, SixteenDigitPhoneNumberFillsTheField)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_ASSIGN_COMPLETE;
    // Sixteen digits fill the fixed field with no terminator. They start at frame offset 7, which
    // is two length bytes, the id and four bytes before them. After decoding, the record still
    // holds them as a terminated string.
    setText(m.assignComplete.cuPhoneNumber, "1234567890123456");
    m.assignComplete.callIdx = 1;
    std::vector<uint8_t> f = encode(m);
    ASSERT_EQ(f.size(), 29u);
    EXPECT_EQ(0, std::memcmp(&f[7], "1234567890123456", 16));
    CapxMsg d;
    decode(f, d);
    EXPECT_STREQ(d.assignComplete.cuPhoneNumber, "1234567890123456");
    EXPECT_EQ(d.assignComplete.callIdx, 1u);
}

TEST(CapxFields, CallIdxSendsItsLowThirtyTwoBitsAndDecodesZeroExtended)
{
    CapxMsg m = zeroed();
    // Aggregate initialisation sets msgId and a 64-bit callIdx. Only the low 32 bits, 9A BC DE F0,
    // are sent. Decoding FF FF FF FF gives 0xFFFFFFFF with the upper bits cleared, despite the
    // 0xFF fill.
    m.assignReq = {CAPX_ASSIGN_REQ, 0x123456789ABCDEF0ull};
    EXPECT_EQ(encode(m), hexBytes("00 05 02 9A BC DE F0"));
    CapxMsg d;
    std::memset(&d, 0xFF, sizeof d);
    decode(hexBytes("00 05 02 FF FF FF FF"), d);
    EXPECT_EQ(d.assignReq.callIdx, 0xFFFFFFFFull);
}

TEST(CapxFields, AgentInfoAckWithAnEmptyName)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_GET_AGENT_INFO_ACK;
    m.getAgentInfoAck.loginMode = 0x42;
    m.getAgentInfoAck.pausedDurationSec = 0xBEEF;
    std::vector<uint8_t> f = encode(m);
    // At body offset 62 the agentName length is 0 and no name bytes follow. loginMode therefore
    // comes straight after at offset 63, and pausedDurationSec is written big-endian at offsets 69
    // and 70.
    ASSERT_EQ(f[0] << 8 | f[1], 71);
    EXPECT_EQ(f[2 + 62], 0);         // agentName length
    EXPECT_EQ(f[2 + 63], 0x42);      // loginMode
    EXPECT_EQ(f[2 + 69], 0xBE);
    EXPECT_EQ(f[2 + 70], 0xEF);
}

TEST(CapxFields, AgentDelCarriesSixteenBitsOfItsAgentId)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_CONTROL_AGENT_DEL;
    m.controlAgentDel.agentId = 0x00ABCDEF;
    // From agentId 0x00ABCDEF only CD EF are sent, followed by a zero byte.
    EXPECT_EQ(encode(m), hexBytes("00 04 18 CD EF 00"));
}

// ---- repeated groups -------------------------------------------------------------------

TEST(CapxGroups, ItemListOf40DecodesAs32)
{
    // The body is the id, listNum 40 and listEndFlag 1, then 40 entries of 1 + 2 + 8 + 32 = 43
    // bytes each. The record holds 32 entries, so listNum is capped at 32 and the entries beyond
    // are ignored. wordPerMinF3 is the last of the eight bytes, which is i + 7.
    std::vector<uint8_t> body = {CAPX_CT_ITEM_LIST_GET_RESULT, 40, 1};
    for (int i = 0; i < 40; ++i) {
        body.push_back(uint8_t(i));
        putBe(body, 1000 + i, 2);
        for (int k = 0; k < 8; ++k)
            body.push_back(uint8_t(i + k));
        std::string title = "item " + std::to_string(i);
        title.resize(32, '\0');
        body.insert(body.end(), title.begin(), title.end());
    }
    CapxMsg m;
    ASSERT_EQ(decode(frameOf(body), m), CAPX_CT_ITEM_LIST_GET_RESULT);
    const CapxCtItemListGetResult& r = m.ctItemListGetResult;
    EXPECT_EQ(r.listNum, 32);
    EXPECT_EQ(r.listEndFlag, 1);
    EXPECT_EQ(r.info[31].itemId, 31);
    EXPECT_EQ(r.info[31].wordCount, 1031);
    EXPECT_EQ(r.info[31].wordPerMinF3, 31 + 7);
    EXPECT_STREQ(r.info[31].title, "item 31");
}

TEST(CapxGroups, PeriodicReportOf100GroupsDecodesAs64)
{
    // Each group is a 2-byte id plus 30 bytes of g, 32 bytes in all. Group 63's readySec is
    // therefore four bytes of 0x3F.
    std::vector<uint8_t> body = {CAPX_PERIODIC_REPORT};
    putBe(body, 5, 4);
    body.push_back(100);
    for (int g = 0; g < 100; ++g) {
        putBe(body, uint64_t(g), 2);
        for (int k = 0; k < 30; ++k)
            body.push_back(uint8_t(g));
    }
    ASSERT_EQ(body.size(), 6u + 3200u);
    CapxMsg m;
    ASSERT_EQ(decode(frameOf(body), m), CAPX_PERIODIC_REPORT);
    EXPECT_EQ(m.periodicReport.groupNum, 64);
    EXPECT_EQ(m.periodicReport.group[63].groupId, 63);
    EXPECT_EQ(m.periodicReport.group[63].readySec, 0x3F3F3F3Fu);
}

TEST(CapxGroups, CountIsKeptToTheRecordWhenTheBodyEndsBeforeTheEntries)
{
    CapxMsg m;
    // Counts above the record's capacity are capped even when no entries follow them: 58 becomes
    // 32 and 200 becomes 64.
    ASSERT_EQ(decode(hexBytes("00 02 | 24 | 3A"), m), CAPX_CT_ITEM_LIST_GET_RESULT);   // listNum 58
    EXPECT_EQ(m.ctItemListGetResult.listNum, 32);
    ASSERT_EQ(decode(hexBytes("00 06 | 1D | 00 00 00 01 | C8"), m), CAPX_PERIODIC_REPORT);  // groupNum 200
    EXPECT_EQ(m.periodicReport.groupNum, 64);
}

TEST(CapxGroups, EncoderKeepsToWhatTheRecordHolds)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_PERIODIC_REPORT;
    // A groupNum of 100 produces 64 groups and a count byte of 64. Group 63's id appears at its
    // 32-byte slot.
    m.periodicReport.groupNum = 100;
    m.periodicReport.group[63].groupId = 0x6363;
    std::vector<uint8_t> f = encode(m);
    ASSERT_EQ(f.size(), 2u + 6u + 64u * 32u);
    EXPECT_EQ(f[2 + 5], 64);                      // the count matches the groups written
    EXPECT_EQ(f[2 + 6 + 63 * 32], 0x63);

    m = zeroed();
    m.msgId = CAPX_CT_ITEM_LIST_GET_RESULT;
    // For the item list, only 32 entries of 43 bytes are written, but listNum still goes out as
    // 40.
    m.ctItemListGetResult.listNum = 40;
    f = encode(m);
    ASSERT_EQ(f.size(), 2u + 3u + 32u * 43u);
    EXPECT_EQ(f[2 + 1], 40);                      // listNum goes out as held
}

// ---- hostile input -----------------------------------------------------------------------

TEST(CapxHostile, LongStringLength65535InAShortFrame)
{
    CapxMsg m;
    // LOGOUT_ACK: result, then msg claiming 65535 bytes with 5 present.
    EXPECT_EQ(decode(hexBytes("00 09 | 0C | 01 | FF FF 68 65 6C 6C 6F"), m), CAPX_LOGOUT_ACK);
    EXPECT_EQ(m.logoutAck.result, 1);
    EXPECT_STREQ(m.logoutAck.msg, "hello");
    // LOGIN_ACK with the same msg: eValue lies beyond the body and stays 0.
    std::vector<uint8_t> body = {CAPX_LOGIN_ACK};
    body.resize(29, 0x31);
    body.push_back(0xFF);
    body.push_back(0xFF);
    body.insert(body.end(), 300, 'z');
    ASSERT_EQ(decode(frameOf(body), m), CAPX_LOGIN_ACK);
    EXPECT_EQ(std::strlen(m.loginAck.msg), 256u);
    EXPECT_EQ(m.loginAck.eValue, 0);
}

TEST(CapxHostile, ShortStringLongerThanTheFieldIsCutAndSkipped)
{
    // A userId length of 200 is larger than the 64-byte field. The first 64 bytes are kept, but
    // the cursor moves past all 200, so the passwd length 2 and "pw" are read next.
    std::vector<uint8_t> body = {CAPX_LOGIN, 200};
    body.insert(body.end(), 200, 'u');
    body.push_back(2);
    body.push_back('p');
    body.push_back('w');
    CapxMsg m;
    ASSERT_EQ(decode(frameOf(body), m), CAPX_LOGIN);
    EXPECT_EQ(std::string(m.login.userId), std::string(64, 'u'));
    EXPECT_STREQ(m.login.passwd, "pw");       // the cursor moved past all 200 bytes
}

TEST(CapxCredentials, ZeroBytesTravelWithTheirLength)
{
    // Scrambled credentials can hold 0 bytes: the length fields carry them
    // through encode, decode and the text form; a length of 0 means the text
    // ends at its NUL.
    CapxMsg m = zeroed();
    // passwd holds a 0 at index 1, so passwdLen 5 is what carries all five bytes. userIdLen is
    // left at 0, so "ab" is sent up to its NUL with a length byte of 2. The text form writes
    // non-printing bytes as \xHH escapes.
    m.msgId = CAPX_LOGIN;
    std::memcpy(m.login.userId, "ab", 2);
    std::memcpy(m.login.passwd, "\x61\x00\xA0\xCA\x96", 5);
    m.login.passwdLen = 5;
    std::vector<uint8_t> f = encode(m);
    ASSERT_GE(f.size(), 12u);
    const std::vector<uint8_t> head(f.begin() + 2, f.begin() + 12);
    EXPECT_EQ(head, (std::vector<uint8_t>{CAPX_LOGIN, 2, 'a', 'b', 5, 0x61, 0x00, 0xA0, 0xCA, 0x96}));
    CapxMsg d;
    ASSERT_EQ(decode(f, d), CAPX_LOGIN);
    EXPECT_EQ(d.login.userIdLen, 2);
    EXPECT_EQ(d.login.passwdLen, 5);
    EXPECT_EQ(0, std::memcmp(d.login.passwd, "\x61\x00\xA0\xCA\x96", 5));
    EXPECT_EQ(encode(d), f);
    EXPECT_NE(text(d).find("passwd=\"a\\x00\\xA0\\xCA\\x96\""), std::string::npos) << text(d);
    CapxMsg t;
    char err[200];
    ASSERT_EQ(capxMsgFromText(text(d).c_str(), &t, err, sizeof err), 0) << err;
    EXPECT_EQ(encode(t), f);

    // CHANGE_PASSWD and LOGOUT carry their credentials the same way; a length
    // above the field is cut to the field.
    m = zeroed();
    m.msgId = CAPX_CHANGE_PASSWD;
    // userIdLen 200 is cut to the field, so f[3] is 64. The passwd length byte follows at 2 + 1 +
    // 1 + 64 = 68.
    m.changePasswd.userIdLen = 200;
    std::memset(m.changePasswd.userId, 0, sizeof m.changePasswd.userId);
    m.changePasswd.passwdLen = 1;
    f = encode(m);
    ASSERT_EQ(f.size(), 2u + 1u + 1u + 64u + 1u + 1u);
    EXPECT_EQ(f[3], 64);
    EXPECT_EQ(f[68], 1);
    m = zeroed();
    m.msgId = CAPX_LOGOUT;
    m.logout.userIdLen = 3;
    // With an explicit length of 3, the bytes 'a', 0 and 'b' are all sent.
    std::memcpy(m.logout.userId, "a\0b", 3);
    EXPECT_EQ(encode(m), (std::vector<uint8_t>{0, 5, CAPX_LOGOUT, 3, 'a', 0, 'b'}));
}

TEST(CapxHostile, DataLength4000)
{
    // Whole frame present: 4000 bytes of text, kept to 512.
    std::vector<uint8_t> body = {CAPX_DATA};
    putBe(body, 4000, 2);
    for (int i = 0; i < 4000; ++i)
        body.push_back(uint8_t('a' + i % 26));
    std::vector<uint8_t> f = frameOf(body);
    uint8_t v = capxDataAdjustValue(int(body.size()));
    for (size_t i = 3; i + 2 < f.size(); ++i)
        f[i] = uint8_t(f[i] + v);
    CapxMsg m;
    ASSERT_EQ(decode(f, m), CAPX_DATA);
    EXPECT_EQ(m.data.dataLen, CAPX_DATA_MAX);
    for (int i = 0; i < CAPX_DATA_MAX; ++i)
        ASSERT_EQ(m.data.data[i], uint8_t('a' + i % 26)) << i;

    // Claimed 4000, 10 present.
    f = frameOf({CAPX_DATA, 0x0F, 0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(decode(f, m), CAPX_DATA);
    EXPECT_EQ(m.data.dataLen, 10);
}

TEST(CapxHostile, EncoderNeverWritesMoreThanAFieldHolds)
{
    CapxMsg m = zeroed();
    m.msgId = CAPX_LOGIN;
    // None of these fields is terminated, and versionLen claims 100. The encoder cuts userId to
    // 64, the fixed reqPhoneNumber to 16, the version to 16 and msg to 256, and the remaining
    // fields take 24 bytes.
    std::memset(m.login.userId, 'A', sizeof m.login.userId);          // no terminator
    std::memset(m.login.reqPhoneNumber, '9', sizeof m.login.reqPhoneNumber);
    m.login.versionLen = 100;
    std::memset(m.login.msg, 'M', sizeof m.login.msg);
    std::vector<uint8_t> f = encode(m);
    // 24 + 64 (userId) + 0 + 16 (version) + 256 (msg)
    ASSERT_EQ(f.size(), 2u + 24u + 64u + 16u + 256u);
    EXPECT_EQ(f[3], 64);
    CapxMsg d;
    decode(f, d);
    EXPECT_EQ(std::string(d.login.userId), std::string(64, 'A'));
    EXPECT_EQ(std::string(d.login.reqPhoneNumber), std::string(16, '9'));
    EXPECT_EQ(d.login.versionLen, 16);
    EXPECT_EQ(std::strlen(d.login.msg), 256u);

    m = zeroed();
    m.msgId = CAPX_DATA;
    // dataLen 4000 is cut to 512 bytes, giving a body of 3 + 512.
    m.data.dataLen = 4000;
    f = encode(m);
    EXPECT_EQ(f.size(), 2u + 3u + 512u);
}

TEST(CapxHostile, SmallOutputBufferIsRefusedWithoutWritingPastIt)
{
    // A 20-byte buffer is too small for this 37-byte frame, so the encoder returns -1 and leaves
    // everything from byte 20 on as 0xEE. A buffer of exactly 37 bytes is enough.
    CapxMsg m = goldenRecord(goldenNamed("LOGIN"));    // LOGIN, 37 bytes
    uint8_t buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(capxEncodeMsgEx(&m, buf, 20, 0, 0, nullptr), -1);
    for (int i = 20; i < 64; ++i)
        EXPECT_EQ(buf[i], 0xEE);
    EXPECT_EQ(capxEncodeMsgEx(&m, buf, 37, 0, 0, nullptr), 37);
}

TEST(CapxHostile, EveryPrefixOfEveryGoldenFrame)
{
    // Decoding each truncation reads nothing beyond it (checked by the
    // sanitizers on an exactly sized heap copy) and never fails.
    for (const GoldenFrame& g : goldenFrames()) {
        std::vector<uint8_t> full = hexBytes(g.hex);
        // Every prefix from 3 bytes (length plus id) up is tried. The first decode keeps the full
        // frame's length field, so the decoder must stop at the held bytes. The second decode
        // rewrites the length field to match the prefix. Both must return the id.
        for (size_t n = 3; n <= full.size(); ++n) {
            std::vector<uint8_t> part(full.begin(), full.begin() + long(n));
            CapxMsg m;
            int len = 0;
            EXPECT_EQ(capxDecodeMsgEx(&m, part.data(), int(n), &len, 0, 0, nullptr), full[2]);
            int bodyLen = int(n) - 2;
            part[0] = uint8_t(bodyLen >> 8);
            part[1] = uint8_t(bodyLen);
            CapxMsg m2;
            EXPECT_EQ(decode(part, m2), full[2]);
            // DATA's adjustment value comes from the length field, so the two decodes undo
            // different values and their text forms can differ.
            if (full[2] != CAPX_DATA) {   // the DATA adjustment depends on L itself
                EXPECT_EQ(text(m), text(m2)) << g.name << " prefix " << n;
            }
        }
    }
}

}  // namespace
