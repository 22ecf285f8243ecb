// Practice progress report: one self-contained HTML page (report.html) made
// from the practice results folder, with SVG charts drawn here and the
// numbers behind each chart in a table under it.
//   - across calls: word accuracy per call, median and 90th-percentile caption
//     delay per call, each with the agent's best marked;
//   - per call: each passage word's caption delay against the time it was
//     spoken, and the passage text with missed and wrong words marked.
// Reads practice.csv (one row per call) and practice-words.csv (one row per
// passage word or extra caption word, keyed by the call's time and number).
#pragma once

#include <string>
#include <vector>

#include "practicescore.h"

struct PracticeCallResult {
    std::string time;           // local time the call was scored, "YYYY-MM-DD HH:MM:SS"
    int call = 0;               // call number within its simulator run
    std::string passage;
    int wordsSpoken = 0, wordsCaptioned = 0, wordsMatched = 0;
    bool hasAccuracy = false;   // false: the recording had no text
    double accuracyPct = 0;
    bool hasDelay = false;      // false: no matched word had a time
    double delayMedianS = 0, delayP90S = 0;
    std::string ended;
    bool hasWords = false;      // per-word rows were recorded for this call
    std::vector<PracticeWordMark> words;
};

// Header line of practice-words.csv.
extern const char* const practiceWordsCsvHeader;
// The practice-words.csv rows of one call (each ending in a line feed).
std::string practiceWordsCsvRows(const std::string& time, int call, const std::vector<PracticeWordMark>& marks);

// Reads DIR/practice.csv and, when present, DIR/practice-words.csv. Columns
// are found by their header names, so files with added columns still read.
// False with a reason when practice.csv cannot be read or holds no call.
bool practiceReadResults(const std::string& dir, std::vector<PracticeCallResult>* calls, std::string* error);

// The same from the two files' contents; csvPath names practice.csv in reasons.
bool practiceParseResults(const std::string& csvText, const std::string& wordsText, const std::string& csvPath,
                          std::vector<PracticeCallResult>* calls, std::string* error);

// The whole page. generatedAt is shown as the time the page was made.
std::string practiceReportHtml(const std::vector<PracticeCallResult>& calls, const std::string& generatedAt);

// DIR/report.html
std::string practiceReportPath(const std::string& dir);

// Reads the results of dir and writes its report (to a temporary file in the
// same folder, then renamed over report.html, so a reader never sees half a
// page). False with a reason (file and system error) when anything fails.
bool practiceWriteReport(const std::string& dir, std::string* error);
