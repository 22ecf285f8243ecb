// QuillonAgent: the captioning agent's desk program.
#include "mainwindow/cdariduruapp.h"
#include "mainwindow/commandline.h"
#include "ground/earlylog.h"
#include "pos.h"
#include "settings/settingsstore.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // PortAudio probes JACK; never let that start a server of its own.
    setenv("JACK_NO_START_SERVER", "1", 0);

    // --help and --version answer without a display.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    CommandLine cl = parseCommandLine(args);
    switch (cl.action) {
    case CommandLine::Help:
        std::printf("%s", qPrintable(helpText()));
        return 0;
    case CommandLine::Version:
        std::printf("%s\n", qPrintable(versionText()));
        return 0;
    case CommandLine::Refuse:
        std::fprintf(stderr, "QuillonAgent: %s\n%s\n", qPrintable(cl.error), qPrintable(usageLine()));
        return 2;
    case CommandLine::Run:
        break;
    }

    // The console's shell commands and posReboot reach the workstation
    // itself: only when asked for at start.
    posConAllowShell(cl.consoleShell ? 1 : 0);
    // A desktop launch has no terminal: the log also goes to a file.
    posLogFileStart("QuillonAgent.log", 0);

    CDarIduruApp app(argc, argv);
    if (!cl.configFile.isEmpty()) {
        const QString warning = settings::setStorePath(cl.configFile);
        if (!warning.isEmpty())
            earlyLog("CONF] " + warning.toUtf8());
    }
    const int status = app.StartApplication();
    // The runtime's threads live for the whole process: leave without
    // running destructors under them.
    std::fflush(nullptr);
    _exit(status);
}
