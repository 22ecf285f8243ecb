// Practice progress report: per-word marks of a call, the page made from a
// recorded results folder (its charts plot the recorded numbers, its tables
// show them), and a write that fails is reported.
// g++ 12 with AddressSanitizer warns falsely inside std::regex's automaton
// (a std::function it copies "may be used uninitialized").
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "practicereport.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A fresh copy of the recorded results in its own folder.
std::string copyFixture()
{
    char tmpl[] = "/tmp/practicereportXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    for (const char* f : {"practice.csv", "practice-words.csv"})
        fs::copy_file(fs::path(PRACTICE_FIXTURE_DIR) / f, fs::path(dir) / f);
    return dir;
}

// The SVG element with this id, or "".
std::string svgById(const std::string& page, const std::string& id)
{
    const size_t at = page.find("<svg id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    const size_t end = page.find("</svg>", at);
    return page.substr(at, end - at);
}

// The plotted points "x,y" of one series of a chart (y empty for marks on the axis).
std::vector<std::string> points(const std::string& svg, const std::string& series)
{
    std::vector<std::string> out;
    const size_t at = svg.find("data-series=\"" + series + "\"");
    if (at == std::string::npos) return out;
    const size_t end = svg.find("data-series=", at + 1);
    const std::string part = svg.substr(at, end == std::string::npos ? std::string::npos : end - at);
    static const std::regex pt("data-x=\"([^\"]*)\"(?: data-y=\"([^\"]*)\")?");
    for (std::sregex_iterator it(part.begin(), part.end(), pt), e; it != e; ++it)
        out.push_back((*it)[1].str() + "," + (*it)[2].str());
    return out;
}

std::string section(const std::string& page, const std::string& id)
{
    const size_t at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    const size_t end = page.find("<h3", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

using V = std::vector<std::string>;

}  // namespace

TEST(PracticeReport, MarksEachPassageWord)
{
    const auto ref = practiceWords("please call me back this afternoon");
    const std::vector<int64_t> refMs = {0, 400, 800, 1000, 1400, 1700};
    const std::vector<PracticeCaptionChunk> chunks = {
        {"uh please call ", 1500}, {"back this ", 3200}, {"evening", 3900}};
    const auto marks = practiceMarkWords(ref, refMs, practiceCaptionWords(chunks));
    struct Want {
        PracticeWordMark::Result result;
        int wordNo;
        const char* word;
        int64_t spokenMs;
        const char* caption;
        int64_t captionMs;
    };
    const Want want[] = {
        {PracticeWordMark::Extra, 0, "", -1, "uh", 1500},
        {PracticeWordMark::Ok, 0, "please", 0, "please", 1500},
        {PracticeWordMark::Ok, 1, "call", 400, "call", 1500},
        {PracticeWordMark::Missed, 2, "me", 800, "", -1},
        {PracticeWordMark::Ok, 3, "back", 1000, "back", 3200},
        {PracticeWordMark::Ok, 4, "this", 1400, "this", 3200},
        {PracticeWordMark::Wrong, 5, "afternoon", 1700, "evening", 3900},
    };
    ASSERT_EQ(marks.size(), std::size(want));
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marks[i].result, want[i].result);
        EXPECT_EQ(marks[i].wordNo, want[i].wordNo);
        EXPECT_EQ(marks[i].word, want[i].word);
        EXPECT_EQ(marks[i].spokenMs, want[i].spokenMs);
        EXPECT_EQ(marks[i].caption, want[i].caption);
        EXPECT_EQ(marks[i].captionMs, want[i].captionMs);
    }
    // The marks agree with the score of the same call.
    const auto s = practiceScore(ref, refMs, practiceCaptionWords(chunks));
    EXPECT_EQ(s.matched, 4);
    EXPECT_EQ(s.substitutions + s.deletions + s.insertions, 3);

    // Written as rows and read back through the results reader.
    char tmpl[] = "/tmp/practicewordsrtXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/practice.csv") << "time,call,passage,ended\n2026-12-02 09:30:00,4,p,\"a, b\"\n";
    std::ofstream(dir + "/practice-words.csv")
        << practiceWordsCsvHeader << practiceWordsCsvRows("2026-12-02 09:30:00", 4, marks)
        << practiceWordsCsvRows("2026-12-02 09:30:00", 5, marks);   // another call: not this one's
    std::vector<PracticeCallResult> calls;
    std::string err;
    ASSERT_TRUE(practiceReadResults(dir, &calls, &err)) << err;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ended, "a, b");
    ASSERT_TRUE(calls[0].hasWords);
    ASSERT_EQ(calls[0].words.size(), marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(calls[0].words[i].result, marks[i].result);
        EXPECT_EQ(calls[0].words[i].captionMs, marks[i].captionMs);
        EXPECT_EQ(calls[0].words[i].spokenMs, marks[i].spokenMs);
    }
    fs::remove_all(dir);
}

TEST(PracticeReport, PageFromRecordedResults)
{
    const std::string dir = copyFixture();
    std::string err;
    ASSERT_TRUE(practiceWriteReport(dir, &err)) << err;
    const std::string page = readFile(practiceReportPath(dir));
    ASSERT_FALSE(page.empty());

    // Self-contained: nothing is fetched when the page is viewed.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href=\"http"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);

    // Across calls: accuracy per call in the order taken; the call without
    // text has no point; the best is marked.
    const std::string acc = svgById(page, "chart-accuracy");
    ASSERT_FALSE(acc.empty());
    EXPECT_EQ(points(acc, "word accuracy"), (V{"1,70", "2,50", "4,95"}));
    EXPECT_NE(acc.find("best 95.0 % (call 4)"), std::string::npos);

    const std::string del = svgById(page, "chart-delay");
    ASSERT_FALSE(del.empty());
    EXPECT_EQ(points(del, "median"), (V{"1,2.4", "2,1.5", "4,1.2"}));
    EXPECT_EQ(points(del, "90th percentile"), (V{"1,3.9", "2,1.8", "4,2"}));
    EXPECT_NE(del.find("best median 1.20 s (call 4)"), std::string::npos);

    // The numbers under the charts: one row per call, the best highlighted.
    const std::regex accRow("<tr( class=\"best\")?><td>(\\d)</td><td class=\"t\">[^<]*</td><td class=\"t\">[^<]*</td>"
                            "<td>(\\d+)</td><td>(\\d+)</td><td>([-0-9.]+)</td></tr>");
    std::vector<std::string> rows;
    for (std::sregex_iterator it(page.begin(), page.end(), accRow), e; it != e; ++it)
        rows.push_back((*it)[2].str() + ":" + (*it)[5].str() + ((*it)[1].matched ? " best" : ""));
    EXPECT_EQ(rows, (V{"1:70.0", "2:50.0", "3:-", "4:95.0 best"}));
    EXPECT_NE(page.find("<td>2.40</td><td>3.90</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>1.20</td><td>2.00</td>"), std::string::npos);

    // Per call: the call with per-word rows has its delay chart, each matched
    // word at (spoken s, delay s), the wrong word apart, the missed word on
    // the time axis, and the passage with its marks.
    const std::string call2 = section(page, "call-2");
    ASSERT_FALSE(call2.empty());
    const std::string c2 = svgById(page, "chart-call-2");
    ASSERT_FALSE(c2.empty());
    EXPECT_EQ(points(c2, "matched word"), (V{"0,1.5", "0.4,1.5", "1,1.6", "1.4,1.8"}));
    EXPECT_EQ(points(c2, "wrong word"), (V{"1.7,2.2"}));
    EXPECT_EQ(points(c2, "missed word"), (V{"0.8,"}));
    EXPECT_NE(call2.find("please call <del class=\"missed\" title=\"missed\">me</del> back this "
                         "<span class=\"wrong\" title=\"captioned as evening\">afternoon</span>"
                         "<ins class=\"got\">evening</ins> <ins class=\"extra\""),
              std::string::npos);
    EXPECT_NE(call2.find("<td>3</td><td class=\"t\">me</td><td>0.80</td><td class=\"t\"></td><td></td><td></td>"
                         "<td class=\"t\">missed</td>"),
              std::string::npos);
    EXPECT_NE(call2.find("<td>6</td><td class=\"t\">afternoon</td><td>1.70</td><td class=\"t\">evening</td>"
                         "<td>3.90</td><td>2.20</td><td class=\"t\">wrong</td>"),
              std::string::npos);

    // Calls without per-word rows say so and draw no chart of their own.
    EXPECT_TRUE(svgById(page, "chart-call-1").empty());
    const std::string call1 = section(page, "call-1");
    EXPECT_NE(call1.find("No per-word results"), std::string::npos);
    EXPECT_NE(call1.find("Ended: agent link closed, scored so far."), std::string::npos);
    // Newest call first.
    EXPECT_LT(page.find("id=\"call-4\""), page.find("id=\"call-1\""));
    fs::remove_all(dir);
}

TEST(PracticeReport, TextFromTheFilesIsEscapedAndWhole)
{
    char tmpl[] = "/tmp/practicereportescXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // A passage name far longer than any line of the page stays whole.
    const std::string longName(3000, 'n');
    std::ofstream(dir + "/practice.csv")
        << "time,call,passage,word_accuracy_pct\n2026-12-02 09:30:00,1,\"<script>alert(1)</script>\",80\n"
        << "2026-12-02 09:31:00,2," << longName << ",90\n";
    std::string err;
    ASSERT_TRUE(practiceWriteReport(dir, &err)) << err;
    const std::string page = readFile(practiceReportPath(dir));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<h3 id=\"call-2\">Call 2: " + longName + ", 2026-12-02 09:31:00</h3>"), std::string::npos);
    fs::remove_all(dir);
}

TEST(PracticeReport, FailuresAreReported)
{
    std::string err;
    // No results at all, and results without a call.
    char tmpl[] = "/tmp/practicereportfailXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    EXPECT_FALSE(practiceWriteReport(dir, &err));
    EXPECT_NE(err.find("practice.csv"), std::string::npos) << err;
    std::ofstream(dir + "/practice.csv") << "time,call,passage\n";
    EXPECT_FALSE(practiceWriteReport(dir, &err));
    EXPECT_NE(err.find("no practice call"), std::string::npos) << err;

    // The page cannot replace what stands at its name (a folder): the reason
    // names the file, and no temporary file is left behind.
    std::ofstream(dir + "/practice.csv", std::ios::app) << "2026-12-02 09:30:00,1,p\n";
    fs::create_directories(dir + "/report.html/keep");
    EXPECT_FALSE(practiceWriteReport(dir, &err));
    EXPECT_NE(err.find("cannot write " + dir + "/report.html"), std::string::npos) << err;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);

    // The program: a non-zero status and the reason on standard error.
    const std::string cmd = std::string(SVCSIM_PATH) + " --practice-report --practice-out " + dir + " 2>" + dir +
                            "/err.txt >/dev/null";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(readFile(dir + "/err.txt").find("svcsim: cannot write " + dir + "/report.html"), std::string::npos);

    // And once it can write, it prints where the page is and ends with 0.
    fs::remove_all(dir + "/report.html");
    const int ok = std::system((std::string(SVCSIM_PATH) + " --practice-report --practice-out " + dir + " >" + dir +
                                "/out.txt").c_str());
    ASSERT_TRUE(WIFEXITED(ok));
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    EXPECT_EQ(readFile(dir + "/out.txt"), dir + "/report.html\n");
    EXPECT_TRUE(fs::is_regular_file(dir + "/report.html"));
    fs::remove_all(dir);
}
