// Practice progress report: results files in, one HTML page with inline SVG
// charts out. The charts are drawn here as SVG text so that the page needs no
// library, no script and no network when it is viewed.
#include "practicereport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

// Reads a per-call results CSV and an optional per-word CSV from a directory, joins each word row
// to its call by the pair of time and call number, and turns the result into one self-contained
// HTML page. practiceReadResults loads the two files and hands their text to practiceParseResults.
// practiceReportHtml then writes a section across all calls (acrossCalls), followed by per-call
// sections (oneCall) for the most recent calls. Each chart is filled in as a Chart value and
// rendered to SVG text by drawChart on a fixed canvas. practiceWriteReport runs the whole chain
// and replaces report.html through a temporary file and a rename; practiceWordsCsvRows writes
// per-word rows in the column order of practiceWordsCsvHeader, the same column names the parser
// looks up.
const char* const practiceWordsCsvHeader = "time,call,word_no,word,result,spoken_ms,caption,caption_ms\n";

namespace {

// The format attribute lets the compiler check each call's arguments against its format string.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// printf into a string of any length: text from the results files is
// never cut, so no element is left half written.
std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    // The first pass uses a 512-byte stack buffer; n is the full length the output needs, without
    // the terminator. A result of 600 therefore goes on to the second pass.
    const int n = std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // The string gets n+1 bytes so that vsnprintf has room for its terminating zero, which the
    // resize below then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first va_list was used up by the first vsnprintf, so it must be started again before the
    // second pass.
    va_start(ap, f);
    std::vsnprintf(out.data(), out.size(), f, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string csvField(const std::string& s)
{
    // Quotes a field only when it holds a comma, a quote, CR or LF. Inner quotes are doubled, so
    // a"b is written as "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Splits CSV text into records of fields (quoted fields may hold commas,
// quotes and line breaks).
std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // any records that the current record has seen a quote, a comma or a character. A line holding
    // only "" or a lone comma still yields a record, while a blank line yields none.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, a doubled quote is one literal quote. A single quote only ends
                // the quoting, and any characters after it are added to the same field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is taken as one break, so files with CRLF line ends do not produce a skipped
            // empty line between records.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.empty()) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // The last record is kept even when the text has no trailing line break.
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool readFile(const std::string& path, std::string* out)
{
    // Reads the whole file as bytes. It returns false when the file cannot be opened or when a
    // read error sets badbit; *out is assigned before that check.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return !f.bad();
}

bool toDouble(const std::string& s, double* v)
{
    // Accepts only a string that strtod consumes entirely, with no range error and a finite
    // result. "1.5" gives 1.5, while "1.5x", "nan" and "" return false and leave *v unchanged.
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(d)) return false;
    *v = d;
    return true;
}

long long toInt(const std::string& s, long long fallback)
{
    // The same whole-string rule applies, in base 10. Empty text, trailing characters or an
    // out-of-range value give the caller's fallback instead of an error.
    if (s.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    return (errno != 0 || *end != '\0') ? fallback : v;
}

// Column lookup by header name.
struct Columns {
    // Maps each header name to its column position. If a name appears twice in the header, the
    // later column wins.
    std::map<std::string, size_t> index;
    explicit Columns(const std::vector<std::string>& header)
    {
        for (size_t i = 0; i < header.size(); ++i) index[header[i]] = i;
    }
    // Returns an empty string for an unknown column or for a row shorter than the header, so
    // missing values reach the callers' fallbacks.
    std::string get(const std::vector<std::string>& row, const char* name) const
    {
        const auto it = index.find(name);
        return it != index.end() && it->second < row.size() ? row[it->second] : std::string();
    }
    bool has(const char* name) const { return index.count(name) != 0; }
};

std::string esc(const std::string& s)
{
    // Escapes all five HTML-special characters, so the result can go both inside elements and
    // inside quoted attributes.
    std::string o;
    o.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default:
            // Control bytes from a damaged file are shown as nothing.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') o += c;
        }
    }
    return o;
}

// ---- SVG charts ---------------------------------------------------------------------------

// A step of about range/5 on the 1-2-5 scale.
double niceStep(double range)
{
    // A range of 0, a negative range or NaN gives a step of 1. For a range of 100: raw is 20, mag
    // is 10, f is 2, so the step is 20. For a range of 37: raw is 7.4, mag is 1, f is 7.4, so the
    // step is 10.
    if (!(range > 0)) return 1;
    const double raw = range / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
}

std::string num(double v)
{
    // Three decimals with trailing zeros and a bare dot removed: 2.500 becomes "2.5" and 3.000
    // becomes "3". A tiny negative value prints as "-0.000", which is cut to "-0" and returned as
    // "0".
    std::string s = fmt("%.3f", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

struct Series {
    std::string name;
    std::string color;
    char shape = 'o';                    // 'o' circle, 's' square, 'x' cross, 't' triangle
    bool line = true;                    // join consecutive points
    // xs, ys, present and tips are parallel vectors with one entry per point. drawChart indexes
    // present and tips by the position in xs, so all four must have the same length.
    std::vector<double> xs, ys;
    std::vector<bool> present;           // false: a gap at this x
    std::vector<std::string> tips;       // tooltip per point
};

struct Chart {
    std::string id;
    std::string title;
    std::string xLabel, yLabel;
    // Axis ranges are in data units. drawChart clamps y values into yMin..yMax but does not clamp
    // x.
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    bool integerX = false;
    std::vector<Series> series;
    // A dashed horizontal line marking a value (the agent's best).
    bool hasMark = false;
    double markY = 0;
    std::string markLabel;
    // Marks along the x axis (missed words): x values and tooltips.
    std::vector<double> axisMarks;
    std::vector<std::string> axisTips;
    std::string axisMarkName;
};

// Canvas size and margins are in SVG units. The plot area is 720-64-16 = 640 wide and 300-34-52 =
// 214 high.
constexpr int kW = 720, kH = 300, kL = 64, kR = 16, kT = 34, kB = 52;

std::string shapeAt(char shape, double x, double y, const std::string& color)
{
    // Each marker is centred on (x, y) and is about 8 units across. Any shape letter not handled
    // here is drawn as a circle.
    switch (shape) {
    case 's':
        return fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"7\" height=\"7\" fill=\"%s\"/>", x - 3.5, y - 3.5,
                   color.c_str());
    case 't':
        return fmt("<path d=\"M%.1f %.1fl4.5 8h-9z\" fill=\"%s\"/>", x, y - 5, color.c_str());
    case 'x':
        return fmt("<path d=\"M%.1f %.1fl8 8m0 -8l-8 8\" stroke=\"%s\" stroke-width=\"2\"/>", x - 4, y - 4,
                   color.c_str());
    default:
        return fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>", x, y, color.c_str());
    }
}

std::string drawChart(const Chart& c)
{
    const double pw = kW - kL - kR, ph = kH - kT - kB;
    // An empty or reversed range is replaced by 1, so the scaling lambdas never divide by zero.
    const double xr = c.xMax > c.xMin ? c.xMax - c.xMin : 1;
    const double yr = c.yMax > c.yMin ? c.yMax - c.yMin : 1;
    // X keeps 10 units clear inside each side of the plot: xMin maps to 74 and xMax maps to
    // 64+10+620 = 694. Y is flipped, so yMin maps to the axis at 248 and yMax maps to 34.
    auto X = [&](double x) { return kL + 10 + (x - c.xMin) / xr * (pw - 20); };
    auto Y = [&](double y) { return kT + ph - (std::clamp(y, c.yMin, c.yMax) - c.yMin) / yr * ph; };

    std::string s = fmt("<svg id=\"%s\" class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" "
                        "width=\"%d\" height=\"%d\" role=\"img\" aria-labelledby=\"%s-title\" "
                        "font-family=\"sans-serif\" font-size=\"12\" fill=\"#333\">\n",
                        esc(c.id).c_str(), kW, kH, kW, kH, esc(c.id).c_str());
    s += fmt("<title id=\"%s-title\">%s</title>\n", esc(c.id).c_str(), esc(c.title).c_str());
    s += fmt("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n", kW, kH);
    s += fmt("<text x=\"%d\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", kL, esc(c.title).c_str());

    // Grid and y ticks.
    const double ys = niceStep(yr);
    // Ticks start at the first multiple of the step at or above yMin. The 1e-6 step tolerance
    // keeps the top tick when repeated addition lands just above yMax. For a range of 0..100 the
    // ticks are 0, 20, 40, 60, 80 and 100.
    for (double v = std::ceil(c.yMin / ys) * ys; v <= c.yMax + ys * 1e-6; v += ys) {
        s += fmt("<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#e6e6e6\"/>", kL, kW - kR, Y(v), Y(v));
        s += fmt("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kL - 6, Y(v) + 4, num(v).c_str());
    }
    // x ticks.
    double xs = niceStep(xr);
    // For call numbers the step is rounded to a whole number, at least 1. With 3 calls, xr is 3,
    // so raw is 0.6 and the step is 1; ceil(0.5) gives ticks at 1, 2 and 3.
    if (c.integerX) xs = std::max(1.0, std::round(xs));
    for (double v = std::ceil(c.xMin / xs) * xs; v <= c.xMax + xs * 1e-6; v += xs) {
        s += fmt("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>", X(v), X(v), kT + ph,
                 kT + ph + 5);
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", X(v), kT + ph + 18, num(v).c_str());
    }
    s += fmt("<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>", kL, kW - kR, kT + ph, kT + ph);
    s += fmt("<line x1=\"%d\" x2=\"%d\" y1=\"%d\" y2=\"%.1f\" stroke=\"#888\"/>\n", kL, kL, kT, kT + ph);
    s += fmt("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", kL + pw / 2, kH - 8, esc(c.xLabel).c_str());
    s += fmt("<text transform=\"translate(14 %.1f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n", kT + ph / 2,
             esc(c.yLabel).c_str());

    // Series: lines (broken at gaps), then points with their values.
    for (const auto& se : c.series) {
        s += fmt("<g class=\"series\" data-series=\"%s\">", esc(se.name).c_str());
        if (se.line) {
            std::string pts;
            auto flush = [&] {
                // A polyline is written only when pts holds a space, that is, at least two points.
                // A lone point between gaps still gets its marker in the loop below.
                if (pts.find(' ') != std::string::npos)
                    s += fmt("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" points=\"%s\"/>",
                             se.color.c_str(), pts.c_str());
                pts.clear();
            };
            for (size_t i = 0; i < se.xs.size(); ++i) {
                // A point with present false ends the current run, so the line is broken instead
                // of joined across the gap.
                if (!se.present[i]) {
                    flush();
                    continue;
                }
                if (!pts.empty()) pts += ' ';
                pts += fmt("%.1f,%.1f", X(se.xs[i]), Y(se.ys[i]));
            }
            flush();
        }
        s += "\n";
        for (size_t i = 0; i < se.xs.size(); ++i) {
            if (!se.present[i]) continue;
            // data-x and data-y carry the unscaled values for each point, and the title element
            // gives the tooltip that appears on hover.
            s += fmt("<g class=\"pt\" data-x=\"%s\" data-y=\"%s\"><title>%s</title>%s</g>\n", num(se.xs[i]).c_str(),
                     num(se.ys[i]).c_str(), esc(se.tips[i]).c_str(),
                     shapeAt(se.shape, X(se.xs[i]), Y(se.ys[i]), se.color).c_str());
        }
        s += "</g>\n";
    }
    if (!c.axisMarks.empty()) {
        s += fmt("<g class=\"series\" data-series=\"%s\">\n", esc(c.axisMarkName).c_str());
        // Axis marks sit 6 units above the x axis whatever the y range is, drawn as crosses in the
        // same colour the legend entry below uses.
        for (size_t i = 0; i < c.axisMarks.size(); ++i)
            s += fmt("<g class=\"pt\" data-x=\"%s\"><title>%s</title>%s</g>\n", num(c.axisMarks[i]).c_str(),
                     esc(c.axisTips[i]).c_str(), shapeAt('x', X(c.axisMarks[i]), kT + ph - 6, "#c62828").c_str());
        s += "</g>\n";
    }

    // The mark goes over the points, so its label stays readable.
    if (c.hasMark) {
        s += fmt("<g class=\"best\"><line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#2e7d32\" "
                 "stroke-dasharray=\"6 4\"/><text x=\"%d\" y=\"%.1f\" fill=\"#2e7d32\" stroke=\"#fff\" stroke-width=\"4\" "
                 "paint-order=\"stroke\">%s</text></g>\n",
                 kL, kW - kR, Y(c.markY), Y(c.markY), kL + 6, Y(c.markY) - 5, esc(c.markLabel).c_str());
    }

    // Legend, top right.
    std::vector<std::pair<std::string, std::pair<char, std::string>>> legend;
    for (const auto& se : c.series) legend.push_back({se.name, {se.shape, se.color}});
    if (!c.axisMarks.empty()) legend.push_back({c.axisMarkName, {'x', "#c62828"}});
    // Legend entries are placed right to left from the right edge. Each takes 28 units plus an
    // estimated 7 per character of its name. They are walked in reverse so that the first series
    // ends up leftmost.
    double lx = kW - kR;
    std::string lg;
    for (auto it = legend.rbegin(); it != legend.rend(); ++it) {
        lx -= 14 + 7.0 * static_cast<double>(it->first.size()) + 14;
        lg += shapeAt(it->second.first, lx + 5, 16, it->second.second);
        lg += fmt("<text x=\"%.1f\" y=\"20\" >%s</text>", lx + 14, esc(it->first).c_str());
    }
    s += "<g class=\"legend\">" + lg + "</g>\n</svg>\n";
    return s;
}

// ---- page ---------------------------------------------------------------------------------

const char* kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222;max-width:60em}
h1{font-size:1.5em}h2{font-size:1.25em;margin-top:2em}h3{font-size:1.05em;margin-top:1.6em}
svg.chart{max-width:100%;height:auto;border:1px solid #ddd}
table{border-collapse:collapse;margin:.5em 0 1em}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}
th{background:#f4f4f4}td.t{text-align:left}tr.best td{font-weight:bold;background:#eef7ee}
p.passage{line-height:1.9;max-width:48em}
.missed{color:#c62828;text-decoration:line-through;background:#fdecea}
.wrong{color:#8a4b00;background:#fff3d6;border-bottom:2px solid #e08a00}
.got{font-size:.8em;color:#8a4b00;vertical-align:super;text-decoration:none}
.extra{font-size:.85em;color:#555;background:#eee;text-decoration:none}
.note{color:#555}
)";

// pct gives one decimal for percentages and sec gives two decimals for seconds; both are used for
// labels, tips and tables.
std::string pct(double v) { return fmt("%.1f", v); }
std::string sec(double v) { return fmt("%.2f", v); }

// The call's label in the charts across calls: its place in the list.
std::string callName(const PracticeCallResult& c, size_t i)
{
    // Uses the position in the list plus one, not c.call, so the label matches the x position in
    // the charts and the first table column.
    return fmt("call %zu (%s, %s)", i + 1, c.time.c_str(), c.passage.c_str());
}

std::string acrossCalls(const std::vector<PracticeCallResult>& calls)
{
    std::string h = "<h2>Progress across calls</h2>\n";
    const double n = static_cast<double>(calls.size());

    // Word accuracy; the best is the highest.
    Chart acc;
    acc.id = "chart-accuracy";
    acc.title = "Word accuracy per call";
    acc.xLabel = "call (in the order taken)";
    acc.yLabel = "word accuracy (%)";
    acc.xMin = 0.5;
    acc.xMax = n + 0.5;
    acc.integerX = true;
    acc.yMin = 0;
    acc.yMax = 100;
    Series sa{"word accuracy", "#1565c0", 'o', true, {}, {}, {}, {}};
    // -1 means no call has an accuracy value yet. Because the comparison is a strict greater-than,
    // the earliest of several equal best calls is the one marked.
    int bestAcc = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        sa.xs.push_back(static_cast<double>(i + 1));
        sa.ys.push_back(calls[i].accuracyPct);
        sa.present.push_back(calls[i].hasAccuracy);
        sa.tips.push_back(callName(calls[i], i) + ": " + pct(calls[i].accuracyPct) + " %");
        if (calls[i].hasAccuracy && (bestAcc < 0 || calls[i].accuracyPct > calls[size_t(bestAcc)].accuracyPct))
            bestAcc = static_cast<int>(i);
    }
    acc.series.push_back(std::move(sa));
    if (bestAcc >= 0) {
        acc.hasMark = true;
        acc.markY = calls[size_t(bestAcc)].accuracyPct;
        acc.markLabel = fmt("best %s %% (call %d)", pct(acc.markY).c_str(), bestAcc + 1);
    }

    // Delay; the best is the lowest median.
    Chart del;
    del.id = "chart-delay";
    del.title = "Caption delay per call";
    del.xLabel = acc.xLabel;
    del.yLabel = "delay (s)";
    del.xMin = acc.xMin;
    del.xMax = acc.xMax;
    del.integerX = true;
    // top tracks the largest median or 90th percentile among calls that have delays; it sets the
    // top of the y axis.
    double top = 0;
    int bestDelay = -1;
    Series med{"median", "#1565c0", 'o', true, {}, {}, {}, {}};
    Series p90{"90th percentile", "#e65100", 's', true, {}, {}, {}, {}};
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        const double x = static_cast<double>(i + 1);
        med.xs.push_back(x);
        med.ys.push_back(c.delayMedianS);
        med.present.push_back(c.hasDelay);
        med.tips.push_back(callName(c, i) + ": median " + sec(c.delayMedianS) + " s");
        p90.xs.push_back(x);
        p90.ys.push_back(c.delayP90S);
        p90.present.push_back(c.hasDelay);
        p90.tips.push_back(callName(c, i) + ": 90th percentile " + sec(c.delayP90S) + " s");
        if (c.hasDelay) {
            top = std::max({top, c.delayMedianS, c.delayP90S});
            // The strict less-than keeps the earliest call among equal lowest medians.
            if (bestDelay < 0 || c.delayMedianS < calls[size_t(bestDelay)].delayMedianS) bestDelay = static_cast<int>(i);
        }
    }
    // yMin stays 0 unless some call's median is negative, in which case it becomes the lowest
    // median; 90th percentile values do not lower it.
    del.yMin = std::min(0.0, [&] {
        double lo = 0;
        for (const auto& c : calls)
            if (c.hasDelay) lo = std::min(lo, c.delayMedianS);
        return lo;
    }());
    // Adds 10 % headroom above the largest value. With no delay values at all, the axis runs from
    // 0 to 1.
    del.yMax = top > 0 ? top * 1.1 : 1;
    del.series.push_back(std::move(med));
    del.series.push_back(std::move(p90));
    if (bestDelay >= 0) {
        del.hasMark = true;
        del.markY = calls[size_t(bestDelay)].delayMedianS;
        del.markLabel = fmt("best median %s s (call %d)", sec(del.markY).c_str(), bestDelay + 1);
    }

    auto table = [&](bool accuracy) {
        std::string t = "<table class=\"numbers\">\n<tr><th>call</th><th>time</th><th>passage</th>";
        t += accuracy ? "<th>words spoken</th><th>words matched</th><th>word accuracy (%)</th>"
                      : "<th>median delay (s)</th><th>90th percentile (s)</th>";
        t += "</tr>\n";
        // best is a row index, or -1 when no call qualified; -1 matches no row, so no row is
        // highlighted.
        const int best = accuracy ? bestAcc : bestDelay;
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& c = calls[i];
            t += fmt("<tr%s><td>%zu</td><td class=\"t\">%s</td><td class=\"t\">%s</td>",
                     static_cast<int>(i) == best ? " class=\"best\"" : "", i + 1, esc(c.time).c_str(),
                     esc(c.passage).c_str());
            if (accuracy)
                t += fmt("<td>%d</td><td>%d</td><td>%s</td>", c.wordsSpoken, c.wordsMatched,
                         c.hasAccuracy ? pct(c.accuracyPct).c_str() : "-");
            else
                t += fmt("<td>%s</td><td>%s</td>", c.hasDelay ? sec(c.delayMedianS).c_str() : "-",
                         c.hasDelay ? sec(c.delayP90S).c_str() : "-");
            t += "</tr>\n";
        }
        return t + "</table>\n";
    };
    h += drawChart(acc) + table(true);
    h += drawChart(del) + table(false);
    return h;
}

std::string oneCall(const PracticeCallResult& c, size_t i)
{
    std::string h = fmt("<h3 id=\"call-%zu\">Call %zu: %s, %s</h3>\n", i + 1, i + 1, esc(c.passage).c_str(),
                        esc(c.time).c_str());
    // Pointers from c_str() on temporary strings stay valid here, because temporaries last until
    // fmt returns at the end of the full expression. An ended value that is empty or "released"
    // adds nothing to the line.
    h += fmt("<p>Words spoken %d, captioned %d, matched %d; word accuracy %s; delay median %s, 90th percentile "
             "%s.%s</p>\n",
             c.wordsSpoken, c.wordsCaptioned, c.wordsMatched,
             c.hasAccuracy ? (pct(c.accuracyPct) + " %").c_str() : "-",
             c.hasDelay ? (sec(c.delayMedianS) + " s").c_str() : "-",
             c.hasDelay ? (sec(c.delayP90S) + " s").c_str() : "-",
             c.ended.empty() || c.ended == "released" ? "" : (" Ended: " + esc(c.ended) + ".").c_str());
    // Without per-word rows only the summary line is shown, with no chart, passage or word table.
    if (!c.hasWords) {
        h += "<p class=\"note\">No per-word results were recorded for this call.</p>\n";
        return h;
    }

    // Caption delay over the passage: matched words as points, wrong words
    // at their caption's delay, missed words marked on the time axis.
    Chart ch;
    ch.id = fmt("chart-call-%zu", i + 1);
    ch.title = fmt("Call %zu: caption delay over the passage", i + 1);
    ch.xLabel = "word spoken at (s into the passage)";
    ch.yLabel = "delay (s)";
    Series ok{"matched word", "#1565c0", 'o', false, {}, {}, {}, {}};
    Series wrong{"wrong word", "#e08a00", 't', false, {}, {}, {}, {}};
    double xMax = 0, yMax = 0, yMin = 0;
    for (const auto& w : c.words) {
        // Words without a spoken time are left out entirely: they are not plotted and do not
        // extend xMax.
        if (w.spokenMs < 0) continue;
        const double x = static_cast<double>(w.spokenMs) / 1000;
        xMax = std::max(xMax, x);
        // Missed words have no caption delay, so they are shown only as marks on the time axis at
        // the time they were spoken.
        if (w.result == PracticeWordMark::Missed) {
            ch.axisMarks.push_back(x);
            ch.axisTips.push_back(fmt("\"%s\" at %s s: missed", w.word.c_str(), sec(x).c_str()));
            continue;
        }
        if (w.captionMs < 0) continue;
        // Spoken at 12000 ms and captioned at 13500 ms gives x = 12 and a delay of 1.5 s. A
        // caption time earlier than the spoken time gives a negative delay, which yMin tracks.
        const double d = static_cast<double>(w.captionMs - w.spokenMs) / 1000;
        yMax = std::max(yMax, d);
        yMin = std::min(yMin, d);
        Series& s = w.result == PracticeWordMark::Ok ? ok : wrong;
        s.xs.push_back(x);
        s.ys.push_back(d);
        s.present.push_back(true);
        s.tips.push_back(w.result == PracticeWordMark::Ok
                             ? fmt("\"%s\" at %s s: delay %s s", w.word.c_str(), sec(x).c_str(), sec(d).c_str())
                             : fmt("\"%s\" at %s s captioned as \"%s\" after %s s", w.word.c_str(), sec(x).c_str(),
                                   w.caption.c_str(), sec(d).c_str()));
    }
    ch.axisMarkName = "missed word";
    ch.xMin = 0;
    // The x axis runs 2 % past the last word so its marker is not on the edge, and the y axis gets
    // 10 % headroom above the largest delay.
    ch.xMax = xMax > 0 ? xMax * 1.02 : 1;
    ch.yMin = yMin;
    ch.yMax = yMax > 0 ? yMax * 1.1 : 1;
    ch.series.push_back(std::move(ok));
    // The matched series is always added, so it always has a legend entry; the wrong-word series
    // is added only when it has points.
    if (!wrong.xs.empty()) ch.series.push_back(std::move(wrong));
    if (c.hasDelay) {
        ch.hasMark = true;
        ch.markY = c.delayMedianS;
        ch.markLabel = "median " + sec(c.delayMedianS) + " s";
    }
    // The delay chart is drawn only when at least one word has a spoken time; otherwise a note is
    // shown instead.
    const bool timed = std::any_of(c.words.begin(), c.words.end(), [](const PracticeWordMark& w) { return w.spokenMs >= 0; });
    if (timed) h += drawChart(ch);
    else h += "<p class=\"note\">The recording had no word times: no delay chart.</p>\n";

    // The passage with its marks.
    h += "<p class=\"passage\">";
    // Each word is written with its mark followed by a space, so the passage reads in order with
    // wrong captions and extra captioned words inline.
    for (const auto& w : c.words) {
        switch (w.result) {
        case PracticeWordMark::Ok: h += esc(w.word); break;
        case PracticeWordMark::Missed: h += "<del class=\"missed\" title=\"missed\">" + esc(w.word) + "</del>"; break;
        case PracticeWordMark::Wrong:
            h += "<span class=\"wrong\" title=\"captioned as " + esc(w.caption) + "\">" + esc(w.word) +
                 "</span><ins class=\"got\">" + esc(w.caption) + "</ins>";
            break;
        case PracticeWordMark::Extra:
            h += "<ins class=\"extra\" title=\"captioned, not spoken\">+" + esc(w.caption) + "</ins>";
            break;
        }
        h += ' ';
    }
    h += "</p>\n<p class=\"note\">Marks: <del class=\"missed\">missed</del> "
         "<span class=\"wrong\">wrong</span><ins class=\"got\">captioned as</ins> "
         "<ins class=\"extra\">+extra</ins></p>\n";

    // The numbers behind the chart.
    h += "<details><summary>The numbers for each word</summary>\n<table class=\"numbers\">\n"
         "<tr><th>word</th><th>passage word</th><th>spoken at (s)</th><th>captioned</th><th>caption at (s)</th>"
         "<th>delay (s)</th><th>result</th></tr>\n";
    for (const auto& w : c.words) {
        // A delay is shown only when both times are present and the row is not an extra word,
        // which has no passage word to time from.
        const bool hasDelay = w.spokenMs >= 0 && w.captionMs >= 0 && w.result != PracticeWordMark::Extra;
        h += fmt("<tr><td>%s</td><td class=\"t\">%s</td><td>%s</td><td class=\"t\">%s</td><td>%s</td><td>%s</td>"
                 "<td class=\"t\">%s</td></tr>\n",
                 w.result == PracticeWordMark::Extra ? "" : std::to_string(w.wordNo + 1).c_str(), esc(w.word).c_str(),
                 w.spokenMs >= 0 ? sec(static_cast<double>(w.spokenMs) / 1000).c_str() : "",
                 esc(w.caption).c_str(), w.captionMs >= 0 ? sec(static_cast<double>(w.captionMs) / 1000).c_str() : "",
                 hasDelay ? sec(static_cast<double>(w.captionMs - w.spokenMs) / 1000).c_str() : "",
                 practiceWordResultName(w.result));
    }
    h += "</table></details>\n";
    return h;
}

// Limits the per-call sections only; the tables across calls still list every call.
constexpr size_t kCallsShown = 30;   // per-call sections: the most recent calls

}  // namespace

std::string practiceWordsCsvRows(const std::string& time, int call, const std::vector<PracticeWordMark>& marks)
{
    // Writes one line per mark in the column order of practiceWordsCsvHeader. A negative time is
    // written as an empty field, which the parser reads back as -1 through its toInt fallback.
    // wordNo is written zero-based.
    std::string out;
    for (const auto& w : marks) {
        out += csvField(time) + "," + std::to_string(call) + "," + std::to_string(w.wordNo) + "," +
               csvField(w.word) + "," + practiceWordResultName(w.result) + "," +
               (w.spokenMs >= 0 ? std::to_string(w.spokenMs) : "") + "," + csvField(w.caption) + "," +
               (w.captionMs >= 0 ? std::to_string(w.captionMs) : "") + "\n";
    }
    return out;
}

bool practiceReadResults(const std::string& dir, std::vector<PracticeCallResult>* calls, std::string* error)
{
    // calls is cleared first, so the caller never sees results from an earlier run after a
    // failure.
    calls->clear();
    const std::string csvPath = dir + "/practice.csv";
    std::string text;
    if (!readFile(csvPath, &text)) {
        // If opening the file failed without setting errno, the message uses the text for ENOENT.
        if (error) *error = "cannot read " + csvPath + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    // Results of older programs have no per-word file.
    std::string words;
    // A missing or unreadable per-word file is not an error: words is left empty, and the parser
    // then attaches no word rows.
    if (!readFile(dir + "/practice-words.csv", &words)) words.clear();
    return practiceParseResults(text, words, csvPath, calls, error);
}

bool practiceParseResults(const std::string& text, const std::string& words, const std::string& csvPath,
                          std::vector<PracticeCallResult>* calls, std::string* error)
{
    // The first record is the header and must name a call column. Each later record becomes one
    // call, except records identical to the header, which are skipped.
    calls->clear();
    const auto rows = parseCsv(text);
    if (rows.empty() || !Columns(rows[0]).has("call")) {
        if (error) *error = csvPath + ": no practice results (the header line is missing)";
        return false;
    }
    const Columns col(rows[0]);
    std::map<std::pair<std::string, int>, size_t> byKey;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        if (row.size() == rows[0].size() && row == rows[0]) continue;  // a repeated header
        PracticeCallResult c;
        c.time = col.get(row, "time");
        // Unparsable or missing counts become 0, while the has-flags below record whether accuracy
        // and delay were actually present.
        c.call = static_cast<int>(toInt(col.get(row, "call"), 0));
        c.passage = col.get(row, "passage");
        c.wordsSpoken = static_cast<int>(toInt(col.get(row, "words_spoken"), 0));
        c.wordsCaptioned = static_cast<int>(toInt(col.get(row, "words_captioned"), 0));
        c.wordsMatched = static_cast<int>(toInt(col.get(row, "words_matched"), 0));
        c.hasAccuracy = toDouble(col.get(row, "word_accuracy_pct"), &c.accuracyPct);
        // hasDelay needs both the median and the 90th percentile; if only the median parses, the
        // call is treated as having no delay.
        c.hasDelay = toDouble(col.get(row, "delay_median_s"), &c.delayMedianS) &&
                     toDouble(col.get(row, "delay_p90_s"), &c.delayP90S);
        c.ended = col.get(row, "ended");
        // byKey maps (time, call) to a position in calls. If the same key appears twice, it points
        // to the later row, so word rows attach only to that call.
        byKey[{c.time, c.call}] = calls->size();
        calls->push_back(std::move(c));
    }
    // A file holding a header but no call rows is reported as an error, so an empty page is never
    // written.
    if (calls->empty()) {
        if (error) *error = csvPath + ": no practice call recorded yet";
        return false;
    }

    // Per-word rows, when recorded.
    {
        const auto wrows = parseCsv(words);
        if (!wrows.empty()) {
            const Columns wc(wrows[0]);
            for (size_t r = 1; r < wrows.size(); ++r) {
                const auto& row = wrows[r];
                // Word rows are joined by the same (time, call) key. Rows for unknown calls and
                // rows with an unknown result name are skipped.
                const auto it = byKey.find({wc.get(row, "time"), static_cast<int>(toInt(wc.get(row, "call"), 0))});
                if (it == byKey.end()) continue;
                PracticeWordMark w;
                const std::string res = wc.get(row, "result");
                if (res == "ok") w.result = PracticeWordMark::Ok;
                else if (res == "missed") w.result = PracticeWordMark::Missed;
                else if (res == "wrong") w.result = PracticeWordMark::Wrong;
                else if (res == "extra") w.result = PracticeWordMark::Extra;
                else continue;
                w.wordNo = static_cast<int>(toInt(wc.get(row, "word_no"), 0));
                w.word = wc.get(row, "word");
                // A missing or unparsable time becomes -1, the value that means "no time"
                // everywhere in the drawing and table code.
                w.spokenMs = toInt(wc.get(row, "spoken_ms"), -1);
                w.caption = wc.get(row, "caption");
                w.captionMs = toInt(wc.get(row, "caption_ms"), -1);
                PracticeCallResult& c = (*calls)[it->second];
                c.hasWords = true;
                c.words.push_back(std::move(w));
            }
        }
    }
    return true;
}

std::string practiceReportHtml(const std::vector<PracticeCallResult>& calls, const std::string& generatedAt)
{
    // The page needs no external files: the stylesheet is inlined and every chart is inline SVG.
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>Practice progress</title>\n<style>\n";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n<h1>Practice progress</h1>\n";
    h += fmt("<p class=\"note\">%zu practice call(s); page made %s. Point at a mark in a chart for its "
             "value; the numbers are in the table under each chart.</p>\n",
             calls.size(), esc(generatedAt).c_str());
    h += acrossCalls(calls);
    h += "<h2>Each call</h2>\n";
    // With 45 calls, first is 15, so the sections cover list positions 44 down to 15. With 30
    // calls or fewer, first is 0 and every call is shown.
    const size_t first = calls.size() > kCallsShown ? calls.size() - kCallsShown : 0;
    if (first > 0)
        h += fmt("<p class=\"note\">The %zu most recent calls, newest first; earlier calls are in the tables "
                 "above and in practice.csv.</p>\n",
                 kCallsShown);
    // The condition tests i and then decrements it, so the loop runs newest first and stops after
    // position first without wrapping below zero.
    for (size_t i = calls.size(); i-- > first;) h += oneCall(calls[i], i);
    h += "</body>\n</html>\n";
    return h;
}

std::string practiceReportPath(const std::string& dir) { return dir + "/report.html"; }

bool practiceWriteReport(const std::string& dir, std::string* error)
{
    std::vector<PracticeCallResult> calls;
    if (!practiceReadResults(dir, &calls, error)) return false;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The stamp uses local time; localtime_r fills tm without shared static state.
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const std::string page = practiceReportHtml(calls, stamp);

    const std::string path = practiceReportPath(dir);
    // The temporary file is in the same directory as the report, so the rename below replaces the
    // report on the same file system.
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in tmp in place, so tmp then holds the real temporary name used
    // by unlink and rename.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // fail closes the descriptor, removes the temporary file and reports err; the report itself is
    // not touched.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    };
    size_t done = 0;
    // Loops until every byte is written. Partial writes continue from where they stopped, EINTR
    // retries, and a zero return is reported as EIO so the loop cannot spin forever.
    while (done < page.size()) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file 0600: the page stays the agent's own.
    if (::fsync(fd) != 0) return fail(errno);
    // A failed close is reported too, because a late write error can surface there.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    }
    // rename swaps the new page in for any existing report in one step, so a reader sees either
    // the old page or the new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    }
    return true;
}
