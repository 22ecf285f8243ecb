// Practice scoring: word normalisation, word-level edit distance with its
// alignment, caption word arrival times, percentiles, timing files.
#include "practicescore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

bool isWordByte(unsigned char c) { return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits text into normalised words; for each word also the index of the
// byte that ended it (its last byte), so callers can map words back to
// the input.
void splitWords(const std::string& text, std::vector<std::string>* words, std::vector<size_t>* lastByte)
{
    std::string cur;
    size_t last = 0;
    auto flush = [&] {
        if (cur.empty()) return;
        words->push_back(cur);
        if (lastByte) lastByte->push_back(last);
        cur.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\'') continue;  // "don't" and "dont" are the same word
        if (!isWordByte(c)) {
            flush();
            continue;
        }
        cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        last = i;
    }
    flush();
}

}  // namespace

std::vector<std::string> practiceWords(const std::string& text)
{
    std::vector<std::string> out;
    splitWords(text, &out, nullptr);
    return out;
}

PracticeAlignment practiceAlign(const std::vector<std::string>& ref, const std::vector<std::string>& hypIn)
{
    PracticeAlignment a;
    // Only the first practiceMaxCaptionWords hypothesis words enter the cost table; any words past
    // that cap skip the table and are counted later as trailing insertions, so the table never
    // grows with a long caption stream.
    const size_t m = hypIn.size() > static_cast<size_t>(practiceMaxCaptionWords)
                         ? static_cast<size_t>(practiceMaxCaptionWords) : hypIn.size();
    // Number of hypothesis words past the cap; zero when the caption fits.
    const int extra = static_cast<int>(hypIn.size() - m);
    const size_t n = ref.size();
    // Full cost table for the backtrace; (n+1) x (m+1) ints stays small for
    // passages of a few hundred words and the caption cap above.
    std::vector<int> d((n + 1) * (m + 1));
    auto at = [&](size_t i, size_t j) -> int& { return d[i * (m + 1) + j]; };
    // Edge cells: reaching an empty hypothesis costs i deletions, and building j words from an
    // empty passage costs j insertions.
    for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const int diag = at(i - 1, j - 1) + (ref[i - 1] == hypIn[j - 1] ? 0 : 1);
            // Example: ref "a b" and hyp "a c" give at(1,1)=0, then at(2,2)=at(1,1)+1=1, which is
            // one substitution.
            at(i, j) = std::min({diag, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    // Backtrace from the end; prefers the diagonal so that equal words pair up.
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        // Ties are taken diagonal first, then deletion, then insertion, which fixes which of
        // several equal-cost alignments is reported; the three counts always add up to at(n,m).
        if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + (ref[i - 1] == hypIn[j - 1] ? 0 : 1)) {
            const bool same = ref[i - 1] == hypIn[j - 1];
            if (same) a.matches.emplace_back(static_cast<int>(i - 1), static_cast<int>(j - 1));
            else ++a.substitutions;
            a.steps.push_back({same ? 'm' : 's', static_cast<int>(i - 1), static_cast<int>(j - 1)});
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            ++a.deletions;
            a.steps.push_back({'d', static_cast<int>(i - 1), -1});
            --i;
        } else {
            // Reaching here implies j>0: when neither diagonal nor deletion matches the cell, the
            // insertion term must have set it, and with i==0 the loop condition forces j>0.
            ++a.insertions;
            a.steps.push_back({'i', -1, static_cast<int>(j - 1)});
            --j;
        }
    }
    // The backtrace runs from the end, so reversing puts matches and steps in rising passage and
    // caption order, which practiceMarkWords needs to track nextRef.
    std::reverse(a.matches.begin(), a.matches.end());
    std::reverse(a.steps.begin(), a.steps.end());
    // Capped-off words become extra steps with caption indices m, m+1 and so on, so every
    // hypothesis word appears in exactly one step.
    for (int k = 0; k < extra; ++k) a.steps.push_back({'i', -1, static_cast<int>(m) + k});
    a.insertions += extra;
    return a;
}

std::vector<PracticeCaptionWord> practiceCaptionWords(const std::vector<PracticeCaptionChunk>& chunks)
{
    // The caption stream with, for each byte, the chunk it came in.
    std::string text;
    std::vector<size_t> from;
    for (size_t k = 0; k < chunks.size(); ++k) {
        for (char ch : chunks[k].text) {
            // A backspace removes the last byte from both text and from, keeping them parallel; it
            // may erase bytes that came in earlier chunks, and on empty text it is dropped.
            if (ch == '\b') {
                if (!text.empty()) {
                    text.pop_back();
                    from.pop_back();
                }
                continue;
            }
            text.push_back(ch);
            from.push_back(k);
        }
    }
    std::vector<std::string> words;
    std::vector<size_t> lastByte;
    splitWords(text, &words, &lastByte);
    std::vector<PracticeCaptionWord> out;
    out.reserve(words.size());
    // A word takes the atMs of the chunk that delivered its last surviving byte. For example,
    // "hel" at 100 ms followed by "lo " at 250 ms gives "hello" at 250 ms.
    for (size_t w = 0; w < words.size(); ++w) out.push_back({words[w], chunks[from[lastByte[w]]].atMs});
    return out;
}

double practicePercentile(std::vector<double> v, double p)
{
    // With no values the result is 0, so an empty delay list yields zero delay figures.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: the smallest value with at least p% of the values at or below it.
    double rank = std::ceil(p / 100.0 * static_cast<double>(v.size()));
    if (rank < 1) rank = 1;
    // Example: with 10 values, p=90 gives rank 9 and index 8, and p=50 gives the fifth smallest,
    // the lower median for even counts. p=0 is raised to the minimum, and p above 100 is held to
    // the maximum.
    const size_t idx = std::min(v.size(), static_cast<size_t>(rank)) - 1;
    return v[idx];
}

PracticeScore practiceScore(const std::vector<std::string>& ref, const std::vector<int64_t>& refMs,
                            const std::vector<PracticeCaptionWord>& captions)
{
    PracticeScore s;
    std::vector<std::string> hyp;
    hyp.reserve(captions.size());
    for (const auto& c : captions) hyp.push_back(c.word);
    const PracticeAlignment a = practiceAlign(ref, hyp);
    s.wordsSpoken = static_cast<int>(ref.size());
    s.wordsCaptioned = static_cast<int>(hyp.size());
    s.matched = static_cast<int>(a.matches.size());
    s.substitutions = a.substitutions;
    s.deletions = a.deletions;
    s.insertions = a.insertions;
    // The rate can go above 1 when insertions are many; the accuracy line below clamps at 0 for
    // that reason.
    const int errors = a.substitutions + a.deletions + a.insertions;
    // With an empty passage, any caption at all counts as a full error.
    if (ref.empty()) s.wer = hyp.empty() ? 0.0 : 1.0;
    else s.wer = static_cast<double>(errors) / static_cast<double>(ref.size());
    s.accuracy = std::max(0.0, 1.0 - s.wer);
    // Delays are computed only when there is exactly one time per passage word; otherwise the
    // delay fields keep their defaults.
    if (refMs.size() == ref.size()) {
        std::vector<double> delays;
        delays.reserve(a.matches.size());
        // The delay is caption time minus spoken time and is negative when the caption came first;
        // h comes only from capped matches, so it always indexes captions.
        for (const auto& [r, h] : a.matches) delays.push_back(static_cast<double>(captions[h].atMs - refMs[r]));
        s.delayCount = static_cast<int>(delays.size());
        s.delayMedianMs = practicePercentile(delays, 50);
        s.delayP90Ms = practicePercentile(delays, 90);
    }
    return s;
}

const char* practiceWordResultName(PracticeWordMark::Result r)
{
    switch (r) {
    case PracticeWordMark::Ok: return "ok";
    case PracticeWordMark::Missed: return "missed";
    case PracticeWordMark::Wrong: return "wrong";
    case PracticeWordMark::Extra: return "extra";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::vector<PracticeWordMark> practiceMarkWords(const std::vector<std::string>& ref,
                                                const std::vector<int64_t>& refMs,
                                                const std::vector<PracticeCaptionWord>& captions)
{
    std::vector<std::string> hyp;
    hyp.reserve(captions.size());
    for (const auto& c : captions) hyp.push_back(c.word);
    const PracticeAlignment a = practiceAlign(ref, hyp);
    const bool timed = refMs.size() == ref.size();
    std::vector<PracticeWordMark> out;
    out.reserve(a.steps.size());
    // An extra word gets the number of the passage word that follows it: 0 when it comes before
    // any passage word, and ref.size() after the last one.
    int nextRef = 0;  // the passage word the next extra word comes before
    for (const auto& st : a.steps) {
        PracticeWordMark w;
        if (st.ref >= 0) {
            w.wordNo = st.ref;
            w.word = ref[static_cast<size_t>(st.ref)];
            if (timed) w.spokenMs = refMs[static_cast<size_t>(st.ref)];
            nextRef = st.ref + 1;
        } else {
            w.wordNo = nextRef;
        }
        if (st.hyp >= 0) {
            w.caption = captions[static_cast<size_t>(st.hyp)].word;
            w.captionMs = captions[static_cast<size_t>(st.hyp)].atMs;
        }
        w.result = st.op == 'm' ? PracticeWordMark::Ok
                 : st.op == 's' ? PracticeWordMark::Wrong
                 : st.op == 'd' ? PracticeWordMark::Missed
                                : PracticeWordMark::Extra;
        out.push_back(std::move(w));
    }
    return out;
}

bool practiceReadWordTimes(const std::string& path, std::vector<std::string>* words, std::vector<int64_t>* ms,
                           std::string* error)
{
    std::ifstream f(path);
    if (!f) {
        if (error) *error = path + ": cannot open";
        return false;
    }
    // Outputs are cleared only once the file opens; a later bad line leaves the words read so far
    // in them.
    words->clear();
    ms->clear();
    std::string line;
    int no = 0;
    while (std::getline(f, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        char* end = nullptr;
        const long long t = std::strtoll(line.c_str(), &end, 10);
        // The line must start with a non-empty integer that ends exactly at the first tab; times
        // may repeat but never go back.
        if (tab == std::string::npos || end != line.c_str() + tab || tab == 0 || t < 0 ||
            (!ms->empty() && t < ms->back())) {
            if (error) *error = path + ":" + std::to_string(no) + ": expected \"<start ms>\\t<word>\" in time order";
            return false;
        }
        // The text after the tab may hold several words or none; each word gets that line's start
        // time, and a line holding only punctuation adds nothing.
        for (auto& w : practiceWords(line.substr(tab + 1))) {
            words->push_back(std::move(w));
            ms->push_back(t);
        }
    }
    return true;
}

std::vector<int64_t> practiceEstimateWordTimes(const std::vector<std::string>& words,
                                               const std::vector<int16_t>& samples, int rate)
{
    std::vector<int64_t> out;
    if (words.empty() || rate <= 0) return out;
    // Voiced span: first and last sample louder than about -40 dBFS.
    const int threshold = 328;
    size_t first = 0, last = samples.size();
    while (first < samples.size() && std::abs(samples[first]) < threshold) ++first;
    while (last > first && std::abs(samples[last - 1]) < threshold) --last;
    // If no sample reaches the threshold, or there are no samples, the whole buffer serves as the
    // span; with no samples every time comes out as 0.
    if (first >= last) {
        first = 0;
        last = samples.size();
    }
    size_t total = 0;
    // Each word weighs its byte length plus one for the gap, and start times are spread in
    // proportion across the voiced span. For example, "a" and "bcd" give a total of 6; with a span
    // of samples 0 to 6000 at 1000 Hz, "a" starts at 0 ms and "bcd" at 2/6 of 6000 samples, which
    // is 2000 ms.
    for (const auto& w : words) total += w.size() + 1;
    size_t before = 0;
    for (const auto& w : words) {
        const double pos = static_cast<double>(first) +
                           static_cast<double>(last - first) * static_cast<double>(before) / static_cast<double>(total);
        // The sample position is converted to milliseconds through rate and truncated toward zero.
        out.push_back(static_cast<int64_t>(pos * 1000.0 / rate));
        before += w.size() + 1;
    }
    return out;
}
