// Every line the runtime's log task takes, recorded through the log observer
// (pos.h: posLogSetObserver) for the tests to look for, count and wait on.
// One class for every suite: whole lines (exact text, prefix, count) and the
// running text of the console (a piece of text anywhere, the text up to a
// marker line).
#pragma once

#include "pos.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    struct Line {
        uint32_t sender;
        std::string text;
    };

    // Observes the log from construction to destruction when `observe` is
    // set (a capture made later takes over; the end of any leaves none).
    // A capture that lives as long as the process (the log task may still
    // hand it a line while the process exits) is made without observing and
    // attached with listen() once the test is under way.
    explicit LogCapture(bool observe = true)
    {
        if (observe) listen();
    }
    ~LogCapture()
    {
        if (listening_) posLogSetObserver(nullptr, nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void listen()
    {
        listening_ = true;
        posLogSetObserver(&LogCapture::observe, this);
    }

    void add(uint32_t sender, const char* text)
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.push_back({sender, text ? text : ""});
        cv_.notify_all();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

    std::vector<Line> lines()
    {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    // The texts of the lines, in order.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        out.reserve(lines_.size());
        for (auto& l : lines_) out.push_back(l.text);
        return out;
    }
    // Everything taken so far as one text.
    std::string text()
    {
        std::lock_guard<std::mutex> g(mu_);
        return joined();
    }

    // Lines equal to `line`.
    bool has(const std::string& line) { return count(line) > 0; }
    int count(const std::string& line)
    {
        std::lock_guard<std::mutex> g(mu_);
        return countLocked(line);
    }
    int countPrefix(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (auto& l : lines_) n += l.text.rfind(prefix, 0) == 0;
        return n;
    }

    // Bounded waits: false if the condition still does not hold when the
    // time is up.
    bool waitFor(const std::string& line, int timeoutMs = 5000)
    {
        return wait(timeoutMs, [&] { return countLocked(line) > 0; });
    }
    bool waitForPrefix(const std::string& prefix, int timeoutMs = 5000)
    {
        return wait(timeoutMs, [&] {
            for (auto& l : lines_)
                if (l.text.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    bool waitForCount(size_t n, int timeoutMs = 5000)
    {
        return wait(timeoutMs, [&] { return lines_.size() >= n; });
    }
    // Waits until the text taken so far contains `what` (within or across lines).
    bool waitForText(const std::string& what, int timeoutMs = 5000)
    {
        return wait(timeoutMs, [&] { return joined().find(what) != std::string::npos; });
    }

    // Waits until every line logged before the call has passed the log task
    // (its observer, and also its routing to the terminal, the client and the
    // debug file, which the log task finishes before it takes the next
    // line): a marker line of its own goes the same way after them. The
    // marker stays in the capture.
    bool barrier(int timeoutMs = 5000)
    {
        static std::atomic<int> serial{0};
        const std::string marker = "-- log barrier " + std::to_string(++serial) + " --\n";
        posLogPrint("%s", marker.c_str());
        return waitFor(marker, timeoutMs);
    }

    // Removes and returns the text before `marker`, dropping the marker and
    // keeping whatever came after it; empty when the marker is not there.
    std::string takeUntil(const std::string& marker)
    {
        std::lock_guard<std::mutex> g(mu_);
        const std::string all = joined();
        const size_t p = all.find(marker);
        if (p == std::string::npos) return std::string();
        std::string rest = all.substr(p + marker.size());
        lines_.clear();
        if (!rest.empty()) lines_.push_back({0, std::move(rest)});
        return all.substr(0, p);
    }

private:
    static void observe(uint32_t sender, const char* text, void* ctx)
    {
        static_cast<LogCapture*>(ctx)->add(sender, text);
    }
    template <typename Pred>
    bool wait(int timeoutMs, Pred pred)
    {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
    }
    int countLocked(const std::string& line) const
    {
        int n = 0;
        for (auto& l : lines_) n += l.text == line;
        return n;
    }
    std::string joined() const
    {
        std::string s;
        for (auto& l : lines_) s += l.text;
        return s;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Line> lines_;
    bool listening_ = false;
};

}  // namespace testsupport
