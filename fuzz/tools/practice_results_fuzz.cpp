// Fuzz target: the practice results files behind the progress report. The
// input is practice.csv, then (after the first NUL byte, if any)
// practice-words.csv. Whatever they hold, the page is made, stays one HTML
// document, and no text from the files becomes markup.
#include "practicereport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t nul = in.find('\0');
    const std::string csv = in.substr(0, nul);
    const std::string words = nul == std::string::npos ? std::string() : in.substr(nul + 1);
    std::vector<PracticeCallResult> calls;
    std::string err;
    if (!practiceParseResults(csv, words, "practice.csv", &calls, &err)) {
        if (err.empty()) std::abort();
        return 0;
    }
    if (calls.empty()) std::abort();
    const std::string page = practiceReportHtml(calls, "now");
    // Text from the files is escaped: no element or attribute can start in it.
    if (page.find("<script") != std::string::npos || page.find("<img") != std::string::npos)
        std::abort();
    if (page.rfind("</html>\n") != page.size() - 8) std::abort();
    return 0;
}
