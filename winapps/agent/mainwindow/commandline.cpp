/*
 * Turns the program's arguments into one CommandLine that main acts on, and supplies the usage,
 * help and version texts it prints. parseCommandLine reads the arguments left to right. Help beats
 * Version in either order. The first unknown option, or a --config without a file name, stops the
 * scan with Refuse and a message. helpText starts with usageLine, so the two always show the same
 * option list.
 */
#include "mainwindow/commandline.h"

#include "quillon_version.h"

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine cl;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            cl.action = CommandLine::Help;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
            // Version only replaces Run, so "-h -v" stays Help, while "-v -h" still ends as Help
            // through the branch above.
            if (cl.action == CommandLine::Run)
                cl.action = CommandLine::Version;
        } else if (a == QLatin1String("--console-shell")) {
            cl.consoleShell = true;
        } else if (a == QLatin1String("--config") || a.startsWith(QLatin1String("--config="))) {
            QString file;
            if (a == QLatin1String("--config")) {
                // "--config" as the last argument has nothing after it to take as the file.
                if (i + 1 >= args.size()) {
                    cl.action = CommandLine::Refuse;
                    cl.error = QStringLiteral("--config needs a file name");
                    return cl;
                }
                // The next argument is taken as the file name whatever it is, so "--config --help"
                // reads a file named "--help" and skips it as an option.
                file = args[++i];
            } else {
                // sizeof counts the terminating zero (10), so mid(9) drops exactly the prefix:
                // "--config=a.ini" gives "a.ini".
                file = a.mid(int(sizeof "--config=") - 1);
            }
            // Catches "--config=" with nothing after it and "--config" followed by an empty
            // argument.
            if (file.isEmpty()) {
                cl.action = CommandLine::Refuse;
                cl.error = QStringLiteral("--config needs a file name");
                return cl;
            }
            // A later --config replaces an earlier one.
            cl.configFile = file;
        } else {
            // Positional arguments are refused too; arguments after the first refused one are not
            // looked at.
            cl.action = CommandLine::Refuse;
            cl.error = QStringLiteral("unknown option: %1").arg(a);
            return cl;
        }
    }
    // An empty list gives Run with no config file and no shell.
    return cl;
}

QString usageLine()
{
    return QStringLiteral("usage: QuillonAgent [--config FILE] [--console-shell] [--help] [--version]");
}

QString helpText()
{
    return usageLine() + QStringLiteral(
        "\n"
        "The captioning agent's desk program: logs in to the captioning service, takes\n"
        "calls, plays the caller's voice and sends captions typed in the window or\n"
        "streamed by a stenography program on local TCP port 3321.\n"
        "\n"
        "  --config FILE   use the settings in FILE (INI) instead of the per-user file\n"
        "  --console-shell let the remote console run the shell commands (ls, ls -al,\n"
        "                  pwd, date) and posReboot; off unless given\n"
        "  -h, --help      show this text\n"
        "  -v, --version   show the version\n"
        "\n"
        "Settings:    $XDG_CONFIG_HOME/Quillon/QuillonAgent.ini (default ~/.config/...)\n"
        "Program log: standard output, or the remote console client while one is\n"
        "             connected (poscon, 127.0.0.1:7599), and always the log file\n"
        "             $XDG_STATE_HOME/quillon-agent/QuillonAgent.log (default\n"
        "             ~/.local/state/...; 1 MB, then QuillonAgent.log.1)\n"
        "Debug file:  posDebug-QLAG99.txt in $POS_DEBUG_DIR (default\n"
        "             $XDG_STATE_HOME/quillon-agent): fatal events and the reason of\n"
        "             every shutdown\n"
        "Console:     only for this user: clients send the token that the program\n"
        "             writes to $XDG_RUNTIME_DIR/posConsole-7599.token (poscon does)\n"
        "Environment: POS_DEBUG_DIR, POS_CONSOLE_BIND (console address, default\n"
        "             127.0.0.1), QUILLON_AUDIO (portaudio, portaudio-output-only, none)\n");
}

QString versionText()
{
    return QStringLiteral("QuillonAgent %1").arg(QStringLiteral(QUILLON_VERSION_TEXT));
}
