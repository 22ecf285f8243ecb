// capxdump as people and scripts use it: decoding hexadecimal lines and raw
// streams, removing a link key, encoding the text form, and bad input.
#include "capxmsgcoder.h"
#include "golden_frames.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Outcome of one capxdump run: status is the exit code, or -1 when the process did not exit
// normally; out and err are the full captured stdout and stderr.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Each test gets its own fresh temporary directory, in which run() places the files in, out and
// err; the shell redirects to and from them.
class CapxDump : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/capxdumpXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // Only the three files that run() and writeInput() create are removed, which leaves the
        // directory empty for rmdir.
        for (const char* f : {"in", "out", "err"})
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }

    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    void writeInput(const std::string& data)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the command starts.
        std::ofstream(dir_ + "/in", std::ios::binary) << data;
    }

    // Runs capxdump with args (already shell-quoted) and the input file.
    RunResult run(const std::string& args, const std::string& input)
    {
        writeInput(input);
        std::string cmd = std::string(CAPXDUMP_PATH) + " " + args + " < " + dir_ + "/in > " + dir_ + "/out 2> " +
                          dir_ + "/err";
        int rc = std::system(cmd.c_str());
        return RunResult{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir_ + "/out"), slurp(dir_ + "/err")};
    }

    static std::string hexLine(const std::vector<uint8_t>& b)
    {
        std::string s;
        char h[4];
        for (size_t i = 0; i < b.size(); ++i) {
            // The first byte has no leading space, so {0x00, 0x03} gives "00 03"; h[4] holds " XX"
            // and its terminating NUL.
            std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
            s += h;
        }
        return s;
    }

    static std::string textOf(const GoldenFrame& g)
    {
        CapxMsg m = goldenRecord(g);
        // The static buffer is overwritten on every call, but its text is copied into the returned
        // std::string first; a failed conversion yields "".
        static char buf[CAPX_TEXT_MAX];
        return capxMsgToText(&m, buf, sizeof buf) >= 0 ? buf : "";
    }

    std::string dir_;
};

TEST_F(CapxDump, EncodesEveryGoldenMessageFromItsTextForm)
{
    std::string input, want;
    for (const GoldenFrame& g : goldenFrames()) {
        input += textOf(g) + "\n";
        want += hexLine(hexBytes(g.hex)) + "\n";
    }
    // The comment line and the blank line must yield no output, because want holds exactly one hex
    // line per golden message.
    RunResult r = run("--encode", "# one message per line\n\n" + input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
}

TEST_F(CapxDump, EncodesFromTheCommandLine)
{
    RunResult r = run("--encode CONTROL control=11 result=0", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00 03 05 0B 00\n");
    r = run("--encode DATA 'data=\"abc\"'", "");
    EXPECT_EQ(r.out, "00 06 06 06 09 67 62 63\n");
    r = run("--encode --key 16 DATA 'data=\"abc\"'", "");
    EXPECT_EQ(r.out, "00 06 06 F6 F9 57 52 53\n");
}

TEST_F(CapxDump, DecodesEveryGoldenFrameInOrder)
{
    std::string input;
    for (const GoldenFrame& g : goldenFrames())
        input += std::string(g.hex) + "\n";
    // '|' is not hexadecimal: blank out the field separators of the table.
    for (char& c : input)
        if (c == '|')
            c = ' ';
    // With no options, capxdump reads hexadecimal lines and prints a numbered trace.
    RunResult r = run("", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int tag = 0;
    size_t at = 0;
    for (const GoldenFrame& g : goldenFrames()) {
        ++tag;
        CapxMsg m = goldenRecord(g);
        if (m.msgId == CAPX_KEEP_ALIVE || m.msgId == CAPX_KEEP_ALIVE_ACK) {
            char line[64];
            std::snprintf(line, sizeof line, "%5d (not traced) %s ", tag, g.name);
            // Searching from the previous match also checks order. Keep-alive messages show only
            // as a "(not traced)" line.
            at = r.out.find(line, at);
        } else {
            char line[80];
            std::snprintf(line, sizeof line, "%5d Rx %20s(%2d)\n", tag, g.name, m.msgId);
            at = r.out.find(line, at);
        }
        ASSERT_NE(at, std::string::npos) << g.name;
    }
    // Credentials show as stars, as many as their bytes.
    EXPECT_NE(r.out.find(" [userId] L(0x6, 6)\n 2A 2A 2A 2A 2A 2A"), std::string::npos);
    // The golden login ID's bytes must not appear anywhere in the trace.
    EXPECT_EQ(r.out.find("61 67 65 6E 74 37"), std::string::npos) << "a login ID was printed";
}

// The text form prints credentials as stars too (lengths kept); every other
// field as it came.
TEST_F(CapxDump, TextFormMasksCredentials)
{
    std::string input;
    for (const char* name : {"LOGIN", "CHANGE_PASSWD"}) {
        input += goldenNamed(name).hex;
        input += "\n";
    }
    for (char& c : input)
        if (c == '|')
            c = ' ';
    RunResult r = run("--text", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "LOGIN userId=\"******\" passwd=\"**\" reqPhoneNumber=\"\" version=\"\\x02\\x08\\x04\" stenoFormat=2 msg=\"\"\n"
              "CHANGE_PASSWD userId=\"**\" passwd=\"***\"\n");
}

TEST_F(CapxDump, RawStreamWithALinkKey)
{
    // CONTROL, LOGIN_ACK (never keyed) and DATA, as the service sends them with key 0x21.
    std::string stream;
    for (const char* name : {"CONTROL", "LOGIN_ACK", "DATA"}) {
        std::vector<uint8_t> f = hexBytes(goldenNamed(name).hex);
        // Applies the key in place as the sending service would, so --key must undo it for the
        // text to match the unkeyed golden records.
        capxLinkKeySvrTx(f.data(), int(f.size()), 0x21);
        stream.append(f.begin(), f.end());
    }
    RunResult r = run("--raw --text --key 0x21", stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, textOf(goldenNamed("CONTROL")) + "\n" + textOf(goldenNamed("LOGIN_ACK")) + "\n" +
                         textOf(goldenNamed("DATA")) + "\n");
}

TEST_F(CapxDump, LevelOneAndAFileArgument)
{
    // The input is passed as a file argument here instead of on stdin.
    writeInput("00 03 05 0B 00\n");
    std::string cmd = std::string(CAPXDUMP_PATH) + " --level 1 " + dir_ + "/in > " + dir_ + "/out 2> " + dir_ +
                      "/err";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    std::string out = slurp(dir_ + "/out");
    const std::string summary = "    1 Rx              CONTROL( 5)\n";
    // The timestamp prefix counts 1+1+10+1+8+1+1 = 23 characters, so only the summary after it is
    // compared exactly.
    ASSERT_EQ(out.size(), 23u + summary.size()) << out;   // " [yyyy/mm/dd hh:mm:ss] " + summary
    EXPECT_EQ(out.substr(0, 2), " [");
    EXPECT_EQ(out.substr(23), summary);
}

TEST_F(CapxDump, BadInputGetsOneLineEachAndTheRestIsStillDecoded)
{
    RunResult r = run("--text",
                "00 03 05 0B 00\n"
                "00 03 05 0B 0\n"            // odd digits
                "00 10 05 01\n"              // truncated
                "00 03 05 zz 00\n"           // not hexadecimal
                "00 00\n"                    // too short
                "00 03 05 01 00 FF\n"        // one byte too many: still decoded
                "00 02 07 03\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "CONTROL control=11 result=0\nCONTROL control=1 result=0\nRELEASE cause=3\n");
    EXPECT_EQ(r.err,
              "capxdump: line 2: odd number of hexadecimal digits\n"
              "capxdump: line 3: truncated frame: length 16, only 2 bytes present\n"
              "capxdump: line 4: not a hexadecimal digit: 'z'\n"
              "capxdump: line 5: truncated frame: 2 bytes, a frame has at least 3\n"
              "capxdump: line 6: 1 byte after the frame of length 3 ignored\n");

    // The first four bytes form a whole frame (a length of 2 plus two bytes). At offset 4, a
    // length of 9 is followed by just one byte.
    r = run("--raw --text", std::string("\x00\x02\x07\x03\x00\x09\x01", 7));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "RELEASE cause=3\n");
    EXPECT_EQ(r.err, "capxdump: offset 4: truncated frame: length 9, only 1 byte present\n");

    r = run("--encode", "CONTROL control=1\nCONTROL bogus=2\nCONTROL_AGENT_ADD_ACK\nRELEASE cause=9\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "00 03 05 01 00\n00 02 07 09\n");
    EXPECT_NE(r.err.find("capxdump: line 2: unknown field name 'bogus' for CONTROL\n"), std::string::npos);
    EXPECT_NE(r.err.find("capxdump: line 3: CONTROL_AGENT_ADD_ACK has no layout and cannot be encoded\n"),
              std::string::npos);
}

TEST_F(CapxDump, UsageErrors)
{
    // Exit status 2 marks a rejected option or value, 1 an unreadable input file, and 0 --help,
    // which prints usage to stdout.
    EXPECT_EQ(run("--key 300", "").status, 2);
    EXPECT_EQ(run("--level 3", "").status, 2);
    EXPECT_EQ(run("--bogus", "").status, 2);
    EXPECT_EQ(run("/nonexistent/file", "").status, 1);
    RunResult r = run("--help", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: capxdump"), std::string::npos);
}

}  // namespace
