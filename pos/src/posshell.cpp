// The shell runner (posRunShell: /bin/sh -c, replaceable by tests) and the
// switch that turns the shell commands and posReboot off in a program.
#include "posinternal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

static std::atomic<int> s_shellAllowed{1};
void posConAllowShell(int on) { s_shellAllowed.store(on ? 1 : 0); }
int posShellAllowed() { return s_shellAllowed.load(); }

// ---- shell runner -----------------------------------------------------------------

static int defaultShellRunner(const char* command) {
    if (!command) return -1;
    pid_t pid;
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(command), nullptr};
    fflush(stdout);
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::atomic<PosShellRunner> s_shellRunner{defaultShellRunner};

void posSetShellRunner(PosShellRunner runner) {
    s_shellRunner.store(runner ? runner : defaultShellRunner);
}

int posRunShell(const char* command) { return s_shellRunner.load()(command); }
