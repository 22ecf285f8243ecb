// Start-up and shutdown of the runtime: its identity (node id and name, start
// time), sleeping and the one process end, posInit (which starts the log
// task), the console start, posDown and posReboot. The log and the debug file
// are in poslog.cpp, hex dumps in posdump.cpp, the console client's send side
// in posconclient.cpp and the shell runner in posshell.cpp.
#include "posinternal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int g_posNodeId = -1;
char g_posNodeName[32];
char g_posStartTime[32];
std::atomic<int> g_posConsoleUp{0};

// ---- sleeping and process end ------------------------------------------------------

int posMsecSleep(int ms) {
    if (ms < 0) ms = 0;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

static std::atomic<int> s_exitClaimed{0};
static thread_local bool t_ownsExit = false;

bool posClaimExit() {
    if (t_ownsExit) return true;
    int expected = 0;
    if (s_exitClaimed.compare_exchange_strong(expected, 1)) {
        t_ownsExit = true;
        return true;
    }
    return false;
}

[[noreturn]] static void parkForever() {
    for (;;) pause();
}

void posExit(int code) {
    if (!posClaimExit()) parkForever();
    posConRemoveToken();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

void posAssertFail(const char* file, int line) {
    posDebugLog(POS_DEBUG_ASSRT, file, line, "0");
    posMsecSleep(1000);
    posExit(-1);
}

// ---- start-up ---------------------------------------------------------------------

// Descriptors 0-2 must be open so that no socket ever gets one of them.
static void keepStdDescriptorsOpen() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

void posLocalTimeNow(struct tm* tmOut) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    localtime_r(&secs, tmOut);
}

int posInit(int nodeId) {
    keepStdDescriptorsOpen();
    signal(SIGPIPE, SIG_IGN);

    // The console stores the real node name; until then debug lines use the
    // name this system forms from the node id.
    snprintf(g_posNodeName, sizeof g_posNodeName, "QLAG%02d", nodeId);
    if (nodeId < 0) {
        posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, "Wrong Node Id");
        posDown(POS_DOWN_RUNTIME);
        return -1;
    }

    posNodeTableClear();
    posCmdTablesClear();
    posPoolsInit();
    posUsrMemInit();
    posLogSwitchesOff();
    posBindingKeyCreate();
    posTaskTablesClear();
    g_posConsoleUp.store(0);
    g_posStartTime[0] = '\0';
    posSetLastErr("%s", "");
    posGatesCloseAll();

    g_posNodeId = nodeId;

    int err = 0;
    posCreateTask(posLogTask, "POS-LOG", POS_LOG_TASK_ID, 255, POS_LOG_QUEUE_LIMIT, 0, 25000, &err);
    posMsecSleep(1);
    // The banner goes through the log task: give it a moment to come up.
    for (int i = 0; i < 1000 && g_posLogTaskId.load() == 0; i++) posMsecSleep(1);

    struct tm tmv;
    posLocalTimeNow(&tmv);
    posLogPrint("\n");
    posLogPrint(" [%4d/%02d/%02d %02d:%02d:%02d] ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    posLogPrint("\nPOS init OK(NodeId: %d-Ver.%s (%s)):RELEASE\n     OS:%s(%s:Min:%d-Max:%d)\n",
                nodeId, POS_VERSION_TEXT, POS_BUILD_DATE, POS_OS_NAME, POS_SCHED_NAME,
                posRrPriorityMin(), posRrPriorityMax());
    char started[80];
    snprintf(started, sizeof started, "%4d/%02d/%02d %02d:%02d:%02d", tmv.tm_year + 1900,
             tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    snprintf(g_posStartTime, sizeof g_posStartTime, "%.31s", started);
    posMsecSleep(1);
    return 0;
}

void posStartConsole(const char* nodeName, const char* scriptFile, int scriptDelayMs,
                     int release) {
    posMsecSleep(200);
    if (release) posGatesOpenAll();
    g_posConsoleUp.store(1);
    // Other threads may read the name (debug file) at any time: write it only
    // when it really changes.
    if (nodeName && strncmp(g_posNodeName, nodeName, sizeof g_posNodeName - 1) != 0)
        snprintf(g_posNodeName, sizeof g_posNodeName, "%s", nodeName);
    if (scriptFile) {
        g_posScriptDelayMs = scriptDelayMs;
        snprintf(g_posScriptFile, sizeof g_posScriptFile, "%s", scriptFile);
        int err = 0;
        posCreateTask(posScriptTask, "POS-SCR", POS_SCRIPT_TASK_ID, 240, 0xFFFF, 0, 25000, &err);
    }
    posConsole(nodeName ? nodeName : g_posNodeName);
}

// ---- shutdown ---------------------------------------------------------------------

static bool downCodeValid(int code) {
    return code == POS_DOWN_APP || code == POS_DOWN_RUNTIME || code == POS_DOWN_SPARE;
}

int posDown(int code) {
    if (!downCodeValid(code)) {
        char text[64];
        snprintf(text, sizeof text, "POS try down failure(Code:%d)", code);
        posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, text);
        posLogPrint("Wrong Magic Number\n");
        return -1;
    }
    if (!posClaimExit()) parkForever();
    posNodeDownBroadcast();
    char text[64];
    snprintf(text, sizeof text, "POS down(Code:%d)", code);
    posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, text);
    g_posLogTaskId.store(0);
    posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, "Clear POS System(Command: Bye)");
    posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, "END OF POS SYSTEM");
    posMsecSleep(100);
    posExit(1);
}

int posReboot(int code) {
    if (!posShellAllowed()) {
        posLogPrint("POS# posReboot is off in this program\n");
        return -1;
    }
    if (code != POS_DOWN_APP) {
        posLogPrint("Wrong Magic Number\n");
        return -1;
    }
    if (!posClaimExit()) parkForever();
    posNodeDownBroadcast();
    posRunShell("reboot");
    posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, "END OF POS SYSTEM");
    posExit(1);
}
