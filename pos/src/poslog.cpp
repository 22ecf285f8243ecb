// The log: standard output under one lock, posLogPrint and the log task that
// writes each line to the console client or standard output (and to the log
// file), the per-task log switches, and the debug file with its level names.
#include "posinternal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

// Formats log text and routes it to the console, standard output, a log file and a debug file.
// posLogPrint checks the sender's switches, packs the sender's global id and the formatted line
// into a stick and queues it to the log task. The log task hands each line to the observer,
// appends it to the log file, and sends it to the console client or to standard output. Nothing is
// logged until the log task publishes its id in g_posLogTaskId. posDebugLog appends timestamped,
// levelled lines to a per-node debug file and falls back to standard output when that fails.
std::atomic<uint32_t> g_posLogTaskId{0};
// Indexed by sender % 1000. A nonzero entry lets that task's lines be queued, written to the log
// file and shown on a connected console client.
std::atomic<int> g_posLogTermSw[POS_MAX_USER_TASK + 1];
// Read only in posLogPrint, where a nonzero entry lets a task's lines be queued even with its
// terminal switch off. The log task itself decides on the file write by the terminal switch.
std::atomic<int> g_posLogFileSw[POS_MAX_USER_TASK + 1];
// When nonzero, console lines from tasks with local ids below 255 get the sender's global id as a
// prefix, padded to five columns.
std::atomic<int> g_posLogDspTaskIdFlag{0};
static std::atomic<int> s_logDspTimeStamp{0};
static std::atomic<int> s_logLevel{0};

// The log task calls the observer under this lock, so that once
// posLogSetObserver returns the old observer is neither running nor called
// again, and its context may go away.
static std::mutex s_logObserverLock;
static PosLogObserver s_logObserver = nullptr;
static void* s_logObserverCtx = nullptr;

// ---- standard output ------------------------------------------------------------

static pthread_mutex_t s_stdoutLock = PTHREAD_MUTEX_INITIALIZER;

// Formats into a 4098-byte buffer. Only the console write is under s_stdoutLock; the file copy is
// made after unlocking.
static void stdoutV(const char* format, va_list ap) {
    char text[4098];
    int n = vsnprintf(text, sizeof text, format, ap);
    if (n < 0) return;
    // vsnprintf returns the untruncated length, so it is clamped. For example, n = 5000 gives len
    // = 4097, the characters actually stored.
    size_t len = n < static_cast<int>(sizeof text) ? static_cast<size_t>(n) : sizeof text - 1;
    pthread_mutex_lock(&s_stdoutLock);
    fwrite(text, 1, len, stdout);
    fflush(stdout);
    pthread_mutex_unlock(&s_stdoutLock);
    posLogFileWrite(text, len);
}

void posStdout(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    stdoutV(format, ap);
    va_end(ap);
}

// Writes no file copy, because the log task has already written the line to the log file before
// calling this.
static void stdoutText(const char* text) {
    pthread_mutex_lock(&s_stdoutLock);
    fputs(text, stdout);
    fflush(stdout);
    pthread_mutex_unlock(&s_stdoutLock);
}

// ---- log --------------------------------------------------------------------------

void posLogSetObserver(PosLogObserver fn, void* ctx) {
    std::lock_guard<std::mutex> g(s_logObserverLock);
    s_logObserver = fn;
    s_logObserverCtx = ctx;
}

void posLogSwitchesOff() {
    for (auto& s : g_posLogTermSw) s.store(0, std::memory_order_relaxed);
    for (auto& s : g_posLogFileSw) s.store(0, std::memory_order_relaxed);
}

// Drops the line if the log task has not started, or if a user sender (local id 1..909) has both
// switches off or lies beyond the switch table. Senders with local ids 910..999 pass the switch
// check. Sender 0 also passes it once the console is up.
void posLogPrint(const char* format, ...) {
    if (!format) return;
    uint32_t logTaskId = g_posLogTaskId.load(std::memory_order_acquire);
    if (logTaskId == 0) return;

    uint32_t sender = static_cast<uint32_t>(posGetMyTaskId());
    // A thread with no task binding, before the console starts, prints directly instead of going
    // through the log task queue.
    if (sender == 0 && g_posConsoleUp.load(std::memory_order_acquire) == 0) {
        va_list ap;
        va_start(ap, format);
        stdoutV(format, ap);
        va_end(ap);
        return;
    }
    // For example, sender 3007 gives local 7, so g_posLogTermSw[7] and g_posLogFileSw[7] decide.
    uint32_t local = sender % 1000;
    if (sender != 0 && local < 910) {
        if (local > POS_MAX_USER_TASK ||
            (g_posLogTermSw[local].load(std::memory_order_relaxed) == 0 &&
             g_posLogFileSw[local].load(std::memory_order_relaxed) == 0))
            return;
    }
    PosTask* logTask = posGetTask(POS_LOG_TASK_ID);
    if (!logTask) return;

    Stick* s = posAllocStick(4098);
    if (!s) return;
    // The payload is the 4-byte sender id followed by the NUL-terminated text, which is the layout
    // posLogTask reads back.
    uint8_t* data = posSetMsgHeader(POS_PRIM_LOG, logTaskId, 0xFFFF, 0xFFFF, s);
    if (!data) {
        posStdout("POS# FATAL: posLogPrint\n");
        posStickRecycle(s);
        return;
    }
    memcpy(data, &sender, sizeof sender);
    va_list ap;
    va_start(ap, format);
    vsnprintf(reinterpret_cast<char*>(data + sizeof sender), 4098, format, ap);
    va_end(ap);
    posTaskQueueAppend(logTask, s, __FILE__, __LINE__);
}

// Registers itself first; its gate is already open, so posResTask returns without waiting. It then
// publishes its global id, which is what enables posLogPrint, and serves one message at a time
// forever.
void posLogTask(PosTask* task) {
    posResTask(task, "KT LAR", "RELEASE", 1, 0, 0, __DATE__, __TIME__);
    posStdout("POS# INFO: LOG Task Init\n");
    // This release store pairs with the acquire load in posLogPrint.
    g_posLogTaskId.store(task->globalId, std::memory_order_release);
    for (;;) {
        Stick* s = nullptr;
        uint32_t src = 0;
        int err = 0;
        uint32_t prim = posRxMsg(&s, &src, &err);
        // A receive that yields no stick is retried. Sticks with other primitives are only freed.
        if (!s) continue;
        if (prim == POS_PRIM_LOG) {
            uint32_t sender;
            memcpy(&sender, s->data, sizeof sender);
            const char* text = reinterpret_cast<const char*>(s->data + sizeof sender);
            {
                // Held across the call so that posLogSetObserver cannot swap the observer or drop
                // its context while it is running.
                std::lock_guard<std::mutex> g(s_logObserverLock);
                if (s_logObserver) s_logObserver(sender, text, s_logObserverCtx);
            }
            // Sender 0 gives local 0 and so follows terminal switch 0. Local ids of 255 and up
            // skip the switch test entirely.
            uint32_t local = sender % 1000;
            int len = static_cast<int>(strlen(text));
            // The log file keeps every line whose task logs, client or not.
            if (local >= 255 || g_posLogTermSw[local].load(std::memory_order_relaxed) != 0)
                posLogFileWrite(text, static_cast<size_t>(len));
            // Lines from local ids 255 and up go to the client if one is connected, else to
            // standard output. Lower ids reach only a connected client and are otherwise kept only
            // in the file.
            if (local >= 255) {
                if (posConHasClient())
                    posConSend(text, len);
                else
                    stdoutText(text);
            } else if (g_posLogTermSw[local].load(std::memory_order_relaxed) != 0 &&
                       posConHasClient()) {
                if (g_posLogDspTaskIdFlag.load(std::memory_order_relaxed)) {
                    char idText[16];
                    // For example, sender 3007 is sent as " 3007:" ahead of the text.
                    int n = snprintf(idText, sizeof idText, "%5d:", sender);
                    posConSend(idText, n);
                }
                posConSend(text, len);
            }
        }
        // Every received stick is freed here, whatever its primitive; a failing free ends the
        // process through posAssertFail.
        if (posFreeStick(&s, __FILE__, __LINE__) != 0) posAssertFail(__FILE__, __LINE__);
    }
}

// A sel above 1 does nothing. Otherwise every terminal switch is set, including index 0 for
// unbound threads. The confirmation line is itself logged under the new switches.
int posLogOn(int sel) {
    if (sel > 1) return 0;
    for (auto& s : g_posLogTermSw) s.store(1, std::memory_order_relaxed);
    posLogPrint("POS# All Task's Terminal Log ON\n");
    return 0;
}

int posLogOff(int sel) {
    if (sel > 1) return 0;
    for (auto& s : g_posLogTermSw) s.store(0, std::memory_order_relaxed);
    posLogPrint("POS# All Task's Terminal Log OFF\n");
    return 0;
}

// Toggles one task's terminal switch and returns the new state (1 on, 0 off). It returns -1 when
// taskId is not positive or its local part is 255 or more. For example, 3007 toggles index 7.
int posLogTerm(int taskId) {
    if (taskId <= 0) return -1;
    int id = taskId % 1000;
    if (id >= 255) return -1;
    int now = g_posLogTermSw[id].load(std::memory_order_relaxed) ? 0 : 1;
    g_posLogTermSw[id].store(now, std::memory_order_relaxed);
    if (now)
        posLogPrint("POS# Task(%d) Term Log ON\n", id);
    else
        posLogPrint("POS# Task(%d) Term Log OFF\n", id);
    return now;
}

// Changes no switch; it only maps a nonzero flag to 0 and a zero flag to -1.
int posLogFile(int flag) { return flag ? 0 : -1; }

int posLogDspTaskId(int flag) {
    g_posLogDspTaskIdFlag.store(flag);
    return flag;
}

int posLogDspTimeStamp(int flag) {
    s_logDspTimeStamp.store(flag);
    return flag;
}

int posLogLevel(int level) {
    s_logLevel.store(level);
    return level;
}

// ---- debug file -------------------------------------------------------------------

void posDebugPath(char* out, int size) {
    // On any failure out stays empty, which posDebugLog takes as no file. The directory comes from
    // POS_DEBUG_DIR, else from posStateDir, and the file name carries the node name.
    if (!out || size <= 0) return;
    out[0] = '\0';
    const char* dir = getenv("POS_DEBUG_DIR");
    char state[512];
    if (!dir || !*dir) {
        if (posStateDir(state, sizeof state) != 0) return;   // no folder: no path
        dir = state;
    }
    snprintf(out, static_cast<size_t>(size), "%s/posDebug-%s.txt", dir, g_posNodeName);
}

static const char* levelName(int level) {
    // Levels below 0 or above 5 are clamped to the first or last name.
    static const char* const names[] = {"  LOG", "  LOW", "  MID", " HIGH", "FATAL", "ASSRT"};
    if (level < 0) level = 0;
    if (level > 5) level = 5;
    return names[level];
}

int posDebugLog(int level, const char* file, int line, const char* text) {
    if (!file) file = "";
    if (!text) text = "";
    char path[512];
    posDebugPath(path, sizeof path);
    // Never through a symbolic link, and readable by this user only.
    int fd = path[0] ? posOpenPrivate(path, O_WRONLY | O_APPEND | O_CREAT) : -1;
    // openErr is ENOENT when no path could be formed, so the logged message still carries an error
    // text.
    int openErr = fd < 0 ? (path[0] ? errno : ENOENT) : 0;

    struct tm tmv;
    posLocalTimeNow(&tmv);
    int year = (tmv.tm_year + 1900) % 2000;
    if (fd >= 0) {
        char buf[1024];
        int n = snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d %03d:%s %s:%d %s\n", year,
                         tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                         g_posNodeId, levelName(level), file, line, text);
        // snprintf reports the full length when it truncates. The line is then cut to 1023 bytes
        // and its last kept character made a newline, so the file still holds whole lines.
        if (n >= static_cast<int>(sizeof buf)) {
            n = sizeof buf - 1;
            buf[n - 1] = '\n';
        }
        // One write per line: concurrent writers append whole lines.
        ssize_t w;
        do {
            w = write(fd, buf, static_cast<size_t>(n));
        } while (w < 0 && errno == EINTR);
        // A short write that sets no errno is reported as ENOSPC.
        int writeErr = w < 0 ? errno : ENOSPC;
        close(fd);
        if (w == n) return 0;
        // A full disk or a failing device: the line goes to standard output
        // as when the file cannot be opened, and the failure is logged.
        posLogPrint("POS# ERR: debug file %s: write failed: %s\n", path, strerror(writeErr));
    } else {
        posLogPrint("POS# ERR: debug file %s: %s\n", path[0] ? path : "(no state folder)", strerror(openErr));
    }
    // Also reached after a failed open. The fallback line pads the file name to 20 columns and the
    // line number to 5 digits.
    posStdout("%02d/%02d/%02d %02d:%02d:%02d %03d:%s %20s:%05d %s\n", year, tmv.tm_mon + 1,
              tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, g_posNodeId, levelName(level),
              file, line, text);
    // Returned whenever the file did not get the whole line.
    return -1;
}
