// The message trace: exact lines at levels 1 and 2, the hex-dump format, the
// messages never printed, and the route through the runtime log.
#include "capxmsgcoder.h"
#include "golden_frames.h"

#include "pos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects everything a CapxLogSink writes. text holds it joined for exact comparison, and pieces
// keeps each write call apart, so a test can check how the output was split into calls.
struct Captured {
    std::string text;
    std::vector<std::string> pieces;
    // Static so it can serve as the sink's plain function pointer. ctx comes back as the Captured
    // whose address sink() put into the sink.
    static void write(void* ctx, const char* t)
    {
        auto* c = static_cast<Captured*>(ctx);
        c->text += t;
        c->pieces.push_back(t);
    }
    // The sink carries this object's address, so the Captured has to outlive every call made
    // through it. Each test keeps both on its own stack for that reason.
    CapxLogSink sink() { return CapxLogSink{&Captured::write, this}; }
};

// The time stamp is the local time; the tests check its shape
// " [yyyy/mm/dd hh:mm:ss] " and replace it.
bool isStampAt(const std::string& s, size_t at)
{
    // Each 'd' stands for one decimal digit, and every other character must match as it is. sizeof
    // counts the closing NUL, so the shape spans 23 characters.
    static const char kShape[] = " [dddd/dd/dd dd:dd:dd] ";
    // The whole shape must fit between at and the end of s, or no stamp can start there.
    if (at + sizeof kShape - 1 > s.size())
        return false;
    for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
        char c = s[at + i];
        if (kShape[i] == 'd' ? !(c >= '0' && c <= '9') : c != kShape[i])
            return false;
    }
    return true;
}

// Tries every start position, so a stamp anywhere in the text counts.
bool hasStamp(const std::string& s)
{
    for (size_t at = 0; at < s.size(); ++at)
        if (isStampAt(s, at))
            return true;
    return false;
}

// Replaces every stamp with " [STAMP] " so the expected text can be written without knowing the
// clock. The leading and trailing spaces of the shape are kept in the replacement.
std::string stamped(const std::string& s)
{
    std::string out;
    for (size_t at = 0; at < s.size();) {
        if (isStampAt(s, at)) {
            out += " [STAMP] ";
            // 23 is the length of " [dddd/dd/dd dd:dd:dd] ", so the scan resumes just past the
            // stamp.
            at += 23;
        } else {
            out += s[at++];
        }
    }
    return out;
}

// Each dumped byte takes three columns (" 41"), so a row of n bytes out of 16 needs pad(16 - n) to
// line up its text column. For example, a 4-byte row gets pad(12), which is 36 spaces.
std::string pad(int missing)
{
    return std::string(size_t(missing) * 3, ' ');
}

// kSep parts a level-2 trace's frame dump from its field listing, and kEnd closes every level-2
// trace in these tests.
const std::string kSep = " - - - - - - - - - - - - - - - - - - - - - - - - - - - - - \n";
const std::string kEnd = "-----------------------------------------------------------\n";
const std::string kF7 = "\xF7";   // any other byte
const std::string kF1 = "\xF1";   // line feed

std::string rep(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Returns what one direct trace call writes. The level goes only into the argument for dir, and
// the other direction's level is 0, so the result shows just that direction. An empty frame passes
// a size of 0, which leaves out the dump and its separator. tag is the number printed right after
// the stamp.
std::string traceOf(const CapxMsg& m, const std::vector<uint8_t>& frame, int dir, int level, int tag)
{
    Captured c;
    CapxLogSink s = c.sink();
    capxTraceMsgTo(&s, &m, frame.data(), int(frame.size()), dir, dir == CAPX_DIR_TX ? level : 0,
                   dir == CAPX_DIR_RX ? level : 0, tag);
    return c.text;
}

// At level 1 a trace is only the heading line. It holds the stamp, the tag right-aligned in five
// columns, the direction, the message name right-aligned, and the id in two columns inside
// parentheses.
TEST(CapxTrace, LevelOneTransmittedControl)
{
    const GoldenFrame& g = goldenNamed("CONTROL");
    Captured c;
    CapxLogSink s = c.sink();
    CapxMsg m = goldenRecord(g);
    uint8_t buf[CAPX_MAX_FRAME_LEN];
    // Traces at level 1 with tag 7 into the sink. The return is the frame's length: 5 bytes here,
    // just as DATA below returns its 8 bytes.
    ASSERT_EQ(capxEncodeMsgEx(&m, buf, sizeof buf, 1, 7, &s), 5);
    ASSERT_TRUE(hasStamp(c.text)) << c.text;
    EXPECT_EQ(stamped(c.text), " [STAMP]     7 Tx              CONTROL( 5)\n");
}

// Level 2 adds several parts after the heading: a hex dump of the frame in rows of 16, the
// separator, each field as hex then decimal, byte fields as their own headed dump, and the closing
// line.
TEST(CapxTrace, LevelTwoReceivedData)
{
    Captured c;
    CapxLogSink s = c.sink();
    std::vector<uint8_t> f = hexBytes("00 06 06 06 09 67 62 63");
    CapxMsg m;
    int len;
    // A successful decode returns the message's id and traces at level 2 with tag 3 as it reads.
    ASSERT_EQ(capxDecodeMsgEx(&m, f.data(), int(f.size()), &len, 2, 3, &s), CAPX_DATA);
    // The eight bytes fill half a row, hence pad(8). The first five are not printable and show as
    // kF7, and the last three show as letters.
    std::string want = " [STAMP]     3 Rx                 DATA( 6)\n"
                       // the dump shows the frame with the adjustment removed
                       " 00 06 06 00 03 61 62 63" + pad(8) + "  " + rep(kF7, 5) + "abc\n" +
                       kSep +
                       "      -msgId: 06(6)\n"
                       "      -dataLen: 03(3)\n"
                       " [data] L(0x3, 3)\n"
                       " 61 62 63" + pad(13) + "  abc\n" +
                       kEnd;
    EXPECT_EQ(stamped(c.text), want);
}

// Compare this with the received case above. On transmit the dump shows the encoded bytes as they
// go out (06 09 67, so 'g'), while the field listing still shows the record's values (03 and
// "abc").
TEST(CapxTrace, LevelTwoTransmittedDataShowsTheWireBytes)
{
    Captured c;
    CapxLogSink s = c.sink();
    CapxMsg m = goldenRecord(goldenNamed("DATA"));
    uint8_t buf[CAPX_MAX_FRAME_LEN];
    ASSERT_EQ(capxEncodeMsgEx(&m, buf, sizeof buf, 2, 12, &s), 8);
    std::string want = " [STAMP]    12 Tx                 DATA( 6)\n"
                       " 00 06 06 06 09 67 62 63" + pad(8) + "  " + rep(kF7, 5) + "gbc\n" +
                       kSep +
                       "      -msgId: 06(6)\n"
                       "      -dataLen: 03(3)\n"
                       " [data] L(0x3, 3)\n"
                       " 61 62 63" + pad(13) + "  abc\n" +
                       kEnd;
    EXPECT_EQ(stamped(c.text), want);
}

TEST(CapxTrace, LevelTwoReceivedLoginAck)
{
    const GoldenFrame& g = goldenNamed("LOGIN_ACK");
    std::string got = traceOf(goldenRecord(g), hexBytes(g.hex), CAPX_DIR_RX, 2, 1);
    // In the frames shown here the first two bytes count the rest: 00 22 is 34, so 36 bytes dump
    // as rows of 16, 16 and 4 (pad(12)). The text column puts a space after its eighth byte, which
    // is why '8' is set apart from 00555010. Multi-byte fields print hex with at least two digits,
    // so agentId 1001 is 4097.
    std::string want =
        " [STAMP]     1 Rx            LOGIN_ACK(10)\n"
        " 00 22 0A 00 00 10 01 38 30 30 35 35 35 30 31 30  " + kF7 + "\"" + kF1 + rep(kF7, 4) + "8 00555010\n"
        " 30 00 00 00 00 00 00 00 02 01 02 01 00 01 01 00  0" + rep(kF7, 7) + " " + rep(kF7, 8) + "\n"
        " 02 48 69 2A" + pad(12) + "  " + kF7 + "Hi*\n" +
        kSep +
        "      -msgId: 0A(10)\n"
        "      -agentId: 1001(4097)\n"
        " [phoneNumber] L(0xA, 10)\n"
        " 38 30 30 35 35 35 30 31 30 30" + pad(6) + "  8005550100\n"
        "      -result: 00(0)\n"
        "      -level: 02(2)\n"
        "      -groupId: 102(258)\n"
        "      -language: 01(1)\n"
        "      -upgradeRequired: 00(0)\n"
        "      -loginMode: 01(1)\n"
        "      -dataLogFlag: 01(1)\n"
        " [msg] L(0x2, 2)\n"
        " 48 69" + pad(14) + "  Hi\n"
        "      -eValue: 2A(42)\n" +
        kEnd;
    EXPECT_EQ(stamped(got), want);
}

// Credentials never reach a trace: the fields and the frame's bytes that
// carry them show as '*', as many as they hold; the version bytes and the
// length bytes stay.
TEST(CapxTrace, LevelTwoLoginShowsTheCredentialsAsStarsWithTheirLengths)
{
    const GoldenFrame& g = goldenNamed("LOGIN");
    std::string got = traceOf(goldenRecord(g), hexBytes(g.hex), CAPX_DIR_TX, 2, 2);
    const std::vector<uint8_t> masked = hexBytes("00 23 | 09 | 06 2A 2A 2A 2A 2A 2A | 02 2A 2A | 00 00 00 00 00 00 00 00"
                                                 " 00 00 00 00 00 00 00 00 | 00 03 02 08 04 | 02 | 00 00");
    char frameDump[CAPX_STREAM_TEXT_MAX];
    // A null name gives the dump with no heading line, which is the form the trace uses for the
    // frame.
    capxFormatStream(nullptr, masked.data(), int(masked.size()), frameDump, sizeof frameDump);
    // An empty field such as reqPhoneNumber prints only its heading with length 0. The version
    // bytes keep their values and show as kF7 because they are not printable.
    std::string want = " [STAMP]     2 Tx                LOGIN( 9)\n" + std::string(frameDump) + kSep +
                       "      -msgId: 09(9)\n"
                       " [userId] L(0x6, 6)\n"
                       " 2A 2A 2A 2A 2A 2A" + pad(10) + "  ******\n"
                       " [passwd] L(0x2, 2)\n"
                       " 2A 2A" + pad(14) + "  **\n"
                       " [reqPhoneNumber] L(0x0, 0)\n"
                       " [version] L(0x3, 3)\n"
                       " 02 08 04" + pad(13) + "  " + rep(kF7, 3) + "\n"
                       "      -stenoFormat: 02(2)\n"
                       " [msg] L(0x0, 0)\n" +
                       kEnd;
    EXPECT_EQ(stamped(got), want);
}

// Every message that carries credentials, traced as it is sent and as it is
// received: neither the text nor the bytes of a credential appear, and the
// stars are as many as the credential's bytes.
TEST(CapxTrace, CredentialsOfEveryMessageAreMaskedInBothDirections)
{
    // The scrambled credentials are raw bytes, one of them 0x00, so masking has to follow the
    // stored lengths rather than a string end. Their lengths, 2 + 5, give this case's 7 stars.
    CapxMsg scrambled{};
    scrambled.msgId = CAPX_LOGIN;
    std::memcpy(scrambled.login.userId, "\x9B\x21", 2);   // as the login dialog scrambles them
    scrambled.login.userIdLen = 2;
    std::memcpy(scrambled.login.passwd, "\x61\x00\xA0\xCA\x96", 5);
    scrambled.login.passwdLen = 5;
    // These credentials are C strings with no length field. Only the password's 6 bytes are
    // counted as stars, and the user id is not among the hidden rows.
    CapxMsg agentAdd{};
    agentAdd.msgId = CAPX_CONTROL_AGENT_ADD;
    std::strcpy(agentAdd.controlAgentAdd.userId, "newagent");
    std::strcpy(agentAdd.controlAgentAdd.passwd, "s3cret");
    struct Case {
        const char* name;
        CapxMsg msg;
        std::vector<std::string> hidden;   // hex rows that must not appear
        int stars;                          // credential bytes in the frame
    };
    // The star counts are the credential lengths added up: LOGIN has 6 + 2 = 8 and CHANGE_PASSWD
    // has 2 + 3 = 5, the same byte counts as their hidden rows.
    const Case cases[] = {
        {"LOGIN", goldenRecord(goldenNamed("LOGIN")), {"61 67 65 6E 74 37", "70 77"}, 8},
        {"LOGIN scrambled", scrambled, {"9B 21", "61 00 A0 CA 96"}, 7},
        {"LOGOUT", goldenRecord(goldenNamed("LOGOUT")), {"61 67 65 6E 74 37"}, 6},
        {"CHANGE_PASSWD", goldenRecord(goldenNamed("CHANGE_PASSWD")), {"61 37", "6E 65 77"}, 5},
        {"CONTROL_AGENT_ADD", agentAdd, {"73 33 63 72 65 74"}, 6},
    };
    for (const Case& k : cases) {
        for (int dir : {CAPX_DIR_TX, CAPX_DIR_RX}) {
            Captured c;
            CapxLogSink s = c.sink();
            CapxMsg m = k.msg;
            uint8_t buf[CAPX_MAX_FRAME_LEN];
            // For TX the encode traces at level 2. For RX it encodes silently at level 0 and the
            // decode below traces at level 2. Either way c.text holds one trace of the same frame.
            int n = capxEncodeMsgEx(&m, buf, sizeof buf, dir == CAPX_DIR_TX ? 2 : 0, 1, &s);
            ASSERT_GT(n, 0) << k.name;
            if (dir == CAPX_DIR_RX) {
                CapxMsg d;
                capxDecodeMsgEx(&d, buf, n, nullptr, 2, 1, &s);
            }
            for (const auto& h : k.hidden) EXPECT_EQ(c.text.find(h), std::string::npos) << k.name << " " << h << "\n" << c.text;
            EXPECT_EQ(c.text.find("agent7"), std::string::npos) << k.name;
            // The frame dump comes before the separator.
            const std::string dump = c.text.substr(0, c.text.find(kSep));
            size_t stars = 0;
            // Each masked byte dumps as " 2A" in the hex column, so counting that string counts
            // the stars.
            for (size_t at = dump.find(" 2A"); at != std::string::npos; at = dump.find(" 2A", at + 1)) ++stars;
            EXPECT_EQ(int(stars), k.stars) << k.name << "\n" << dump;
        }
        // The record itself is masked in place, lengths kept.
        CapxMsg m = k.msg;
        // Masking returns a positive number for each record in the table and 0 for DATA, which
        // carries no credentials.
        EXPECT_GT(capxMaskCredentials(&m), 0) << k.name;
    }
    CapxMsg data = goldenRecord(goldenNamed("DATA"));
    EXPECT_EQ(capxMaskCredentials(&data), 0);
}

TEST(CapxTrace, RepeatedEntriesUseTheEntryNames)
{
    CapxMsg m;
    std::memset(&m, 0, sizeof m);
    m.msgId = CAPX_PERIODIC_REPORT;
    m.periodicReport.timeStamp = 1;
    m.periodicReport.groupNum = 1;
    m.periodicReport.group[0] = {0x10, 2, 3, 4, 5, 6, 7, 8, 9, 300, 11};
    // Entries of a repeated group are named with "[ i ]" rather than their index, and groupNum of
    // them are listed, one here. Values print as hex then decimal: 300 is 12C and the id 29 is 1D.
    std::string got = traceOf(m, {}, CAPX_DIR_RX, 2, 4);
    std::string want = " [STAMP]     4 Rx      PERIODIC_REPORT(29)\n"
                       "      -msgId: 1D(29)\n"
                       "      -timeStamp: 01(1)\n"
                       "      -groupNum: 01(1)\n"
                       "      -group[ i ].groupId: 10(16)\n"
                       "      -group[ i ].serviceCnt: 02(2)\n"
                       "      -group[ i ].attemptCnt: 03(3)\n"
                       "      -group[ i ].unavailCnt: 04(4)\n"
                       "      -group[ i ].missedCnt: 05(5)\n"
                       "      -group[ i ].curAgentCnt: 06(6)\n"
                       "      -group[ i ].busyAgentCnt: 07(7)\n"
                       "      -group[ i ].efficiencyRateH: 08(8)\n"
                       "      -group[ i ].efficiencyRateL: 09(9)\n"
                       "      -group[ i ].serviceSec: 12C(300)\n"
                       "      -group[ i ].readySec: 0B(11)\n" +
                       kEnd;
    EXPECT_EQ(stamped(got), want);   // no frame given: no dump and no dump separator

    // A text field inside an entry prints as a headed dump under the entry's name: "Quiz" with
    // length 4.
    std::memset(&m, 0, sizeof m);
    m.msgId = CAPX_CT_ITEM_LIST_GET_RESULT;
    m.ctItemListGetResult.listNum = 1;
    m.ctItemListGetResult.info[0].itemId = 3;
    setText(m.ctItemListGetResult.info[0].title, "Quiz");
    got = traceOf(m, {}, CAPX_DIR_TX, 2, 4);
    EXPECT_NE(got.find("      -info[ i ].itemId: 03(3)\n"
                       "      -info[ i ].wordCount: 00(0)\n"
                       "      -info[ i ].wordPerMinM0: 00(0)\n"),
              std::string::npos);
    EXPECT_NE(got.find("      -info[ i ].wordPerMinF3: 00(0)\n"
                       " [info[ i ].title] L(0x4, 4)\n"
                       " 51 75 69 7A" + pad(12) + "  Quiz\n" + kEnd),
              std::string::npos);
}

TEST(CapxTrace, SixtyFourGroupsAllPrinted)
{
    CapxMsg m;
    std::memset(&m, 0, sizeof m);
    m.msgId = CAPX_PERIODIC_REPORT;
    m.periodicReport.groupNum = 200;             // more than the record holds: 64 printed
    Captured c;
    CapxLogSink s = c.sink();
    // A null frame of length 0, with only the rx level set, gives the field listing alone.
    capxTraceMsgTo(&s, &m, nullptr, 0, CAPX_DIR_RX, 0, 2, 1);
    size_t count = 0;
    for (size_t at = 0; (at = c.text.find("group[ i ].readySec", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 64u);
    // Each group adds eleven lines of roughly 30 to 45 characters, so 64 groups come to well over
    // 4096 characters. They can pass only as several pieces, each ending at a line's end.
    for (const std::string& p : c.pieces) {
        EXPECT_LT(p.size(), 4097u);               // each piece fits one runtime log line
        EXPECT_EQ(p.back(), '\n');
    }
}

TEST(CapxTrace, CallIdxPrintsItsValueInBothPlaces)
{
    CapxMsg m;
    std::memset(&m, 0, sizeof m);
    // 0x89ABCDEF is 2309737967, above the largest signed 32-bit value, so the decimal in
    // parentheses shows the value taken as unsigned.
    m.broadcast = {CAPX_BROADCAST, 0, 0, 0x89ABCDEF};
    std::string got = traceOf(m, {}, CAPX_DIR_RX, 2, 1);
    EXPECT_NE(got.find("      -callIdx: 89ABCDEF(2309737967)\n"), std::string::npos);
}

TEST(CapxTrace, UnknownIdReceived)
{
    Captured c;
    CapxLogSink s = c.sink();
    std::vector<uint8_t> f = hexBytes("00 01 3C");
    CapxMsg m;
    int len;
    // 60 is 0x3C, an id with no message. The decode returns the id itself and prints the error
    // line before the heading and again where the fields would be. 0x3C is printable, so the text
    // column ends in '<'.
    ASSERT_EQ(capxDecodeMsgEx(&m, f.data(), 3, &len, 2, 1, &s), 60);
    std::string want = "CAPX] Wrong MsgID(60.3C)\n"
                       " [STAMP]     1 Rx              UNKNOWN(60)\n"
                       " 00 01 3C" + pad(13) + "  " + rep(kF7, 2) + "<\n" +
                       kSep +
                       "CAPX] Wrong MsgID(60.3C)\n" +
                       kEnd;
    EXPECT_EQ(stamped(c.text), want);

    c.text.clear();
    // At level 1 the same frame gives only the error line and the heading.
    ASSERT_EQ(capxDecodeMsgEx(&m, f.data(), 3, &len, 1, 1, &s), 60);
    EXPECT_EQ(stamped(c.text), "CAPX] Wrong MsgID(60.3C)\n"
                               " [STAMP]     1 Rx              UNKNOWN(60)\n");
}

TEST(CapxTrace, KeepAliveTrafficIsNeverPrinted)
{
    for (const char* name : {"KEEP_ALIVE", "KEEP_ALIVE_ACK"}) {
        const GoldenFrame& g = goldenNamed(name);
        CapxMsg m = goldenRecord(g);
        std::vector<uint8_t> f = hexBytes(g.hex);
        // Keep-alive ids stay silent at levels 0 to 3, whether encoded, decoded or traced directly
        // with both levels set.
        for (int level = 0; level <= 3; ++level) {
            Captured c;
            CapxLogSink s = c.sink();
            uint8_t buf[CAPX_MAX_FRAME_LEN];
            EXPECT_GT(capxEncodeMsgEx(&m, buf, sizeof buf, level, 1, &s), 0);
            CapxMsg d;
            int len;
            EXPECT_EQ(capxDecodeMsgEx(&d, f.data(), int(f.size()), &len, level, 1, &s), m.msgId);
            capxTraceMsgTo(&s, &m, f.data(), int(f.size()), CAPX_DIR_RX, level, level, 1);
            EXPECT_EQ(c.text, "") << name << " level " << level;
        }
    }
}

TEST(CapxTrace, LevelZeroAndTheOtherDirectionsLevelPrintNothing)
{
    const GoldenFrame& g = goldenNamed("CONTROL");
    CapxMsg m = goldenRecord(g);
    std::vector<uint8_t> f = hexBytes(g.hex);
    Captured c;
    CapxLogSink s = c.sink();
    capxTraceMsgTo(&s, &m, f.data(), int(f.size()), CAPX_DIR_RX, 2, 0, 1);   // tx level only
    capxTraceMsgTo(&s, &m, f.data(), int(f.size()), CAPX_DIR_TX, 0, 2, 1);   // rx level only
    uint8_t buf[CAPX_MAX_FRAME_LEN];
    // Encoding at level 0 prints nothing either.
    capxEncodeMsgEx(&m, buf, sizeof buf, 0, 1, &s);
    EXPECT_EQ(c.text, "");
}

// ---- hex dump --------------------------------------------------------------------

TEST(CapxDump, NamedDumpOfTwentyBytes)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = uint8_t('A' + i);
    // 'A' + i runs from 'A' to 'T'. Bytes 3 and 17 become line feed and carriage return, which the
    // text column shows as \xF1 and \xAB.
    data[3] = 0x0A;
    data[17] = 0x0D;
    char out[CAPX_STREAM_TEXT_MAX];
    // The heading gives the length in hex and decimal: 0x14, 20.
    int n = capxFormatStream("RX", data, 20, out, sizeof out);
    std::string want = " [RX] L(0x14, 20)\n"
                       " 41 42 43 0A 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC\xF1" "EFGH IJKLMNOP\n"
                       " 51 0D 53 54" + pad(12) + "  Q\xAB" "ST\n";
    // The return is the number of characters written, so the string is cut to it.
    EXPECT_EQ(std::string(out, size_t(n)), want);
}

TEST(CapxDump, ShowsAtMost432Bytes)
{
    std::vector<uint8_t> data(1000, 0x20);
    char out[CAPX_STREAM_TEXT_MAX];
    // At most 432 bytes are shown, 27 full rows of 16, while the heading still gives the whole
    // length, 1000 (0x3E8).
    int n = capxFormatStream("BIG", data.data(), 1000, out, sizeof out);
    std::string s(out, size_t(n));
    // rfind from position 0 matches only at the start, so this checks that the heading comes
    // first.
    EXPECT_EQ(s.rfind(" [BIG] L(0x3E8, 1000)\n", 0), 0u);
    size_t rows = 0;
    for (char ch : s)
        rows += ch == '\n';
    // One newline for the heading plus one for each of the 27 rows.
    EXPECT_EQ(rows, 1u + 27u);
}

TEST(CapxDump, CutsToTheCallersBuffer)
{
    uint8_t data[32] = {};
    char out[10];
    // A 10-byte buffer takes 9 characters and the closing NUL. The return counts the 9 written,
    // not the size of the full dump.
    int n = capxFormatStream("X", data, 32, out, sizeof out);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(out[9], 0);
}

// ---- through the runtime log --------------------------------------------------------

TEST(CapxTraceRuntime, WithoutASinkLinesGoToTheRuntimeLog)
{
    ASSERT_EQ(posInit(99), 0);
    // A thread that is not a task writes to standard output once the log
    // task runs; wait for that, bounded.
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        // A fresh capture for each try, up to 200 tries 10 ms apart, bounds the wait to about two
        // seconds.
        testing::internal::CaptureStdout();
        posLogPrint("capx probe\n");
        std::fflush(stdout);
        up = testing::internal::GetCapturedStdout().find("capx probe") != std::string::npos;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up) << "runtime log did not start";

    const GoldenFrame& g = goldenNamed("CONTROL");
    CapxMsg m = goldenRecord(g);
    testing::internal::CaptureStdout();
    uint8_t buf[CAPX_MAX_FRAME_LEN];
    // capxEncodeMsg takes no sink, so its level-1 trace goes through the runtime log to standard
    // output.
    ASSERT_EQ(capxEncodeMsg(&m, buf, 1, 9), 5);
    // 52 (0x34) is not a known id. The encode returns 0, and the only line it prints is the error,
    // with no heading.
    m.msgId = 52;
    EXPECT_EQ(capxEncodeMsg(&m, buf, 1, 9), 0);
    // Flushing before the capture is read puts any buffered output into it.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stamped(out), " [STAMP]     9 Tx              CONTROL( 5)\n"
                            "CAPX] Wrong MsgID(52.34)\n");
}

}  // namespace
