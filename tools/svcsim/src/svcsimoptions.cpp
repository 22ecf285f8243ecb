// svcsim's command line: the help text, and a parser driven by one table of
// options (name, value or none, short letter, what it sets) from which the
// getopt_long list is made, so an option is added in one place.
#include "svcsimoptions.h"

#include <cstdlib>
#include <getopt.h>
#include <vector>

#include "capcport.h"

// The voice and practice lines are printed only in builds with SVCSIM_WITH_VOICE or
// SVCSIM_WITH_PRACTICE.
void svcSimUsage(FILE* out)
{
    std::fprintf(out,
        "usage: svcsim [options]\n"
        "  -p, --port N            listen port (default 33210 + 5 x system type)\n"
        "  -s, --system-type N     system type for the default port (default 0)\n"
        "      --print-port N      print the server port of system type N and exit\n"
        "  -b, --bind ADDR         listen address (default 127.0.0.1)\n"
        "      --result N          LOGIN_ACK result (default 0)\n"
        "      --mode N            LOGIN_ACK login mode (default 0)\n"
        "      --key N             LOGIN_ACK link key eValue (default 0)\n"
        "      --key-reset         start each new connection with link key 0 (default: the\n"
        "                          key of the last accepted login carries over, as in the client)\n"
        "      --message TEXT      LOGIN_ACK message text\n"
        "      --upgrade N         LOGIN_ACK upgradeRequired (default 0)\n"
        "      --user ID           expected login id (plain); with --password\n"
        "      --password PW       expected password (plain); a mismatch answers result 1\n"
        "      --ka-period MS      KEEP_ALIVE period after the login (default 1000, 0 = off)\n"
        "      --ka-count N        KEEP_ALIVE curCaCount (default 1)\n"
        "      --ka-state N        KEEP_ALIVE caState (default 0)\n"
        "      --ka-dnp N          KEEP_ALIVE doNotPause (default 0)\n"
        "      --ack-result N      DATA_ACK result (default 0)\n"
        "      --ack-delay MS      DATA_ACK delay (default 0)\n"
        "      --no-ack            do not acknowledge DATA\n"
        "      --script FILE       scripted call, one step a line:\n"
        "                            at <ms> <MESSAGE TEXT>\n"
        "                            on <MESSAGE NAME> [+<ms>] <MESSAGE TEXT>\n"
        "                            on VOICE_END [+<ms>] <MESSAGE TEXT>  (the voice stream's\n"
        "                            last packet was sent)\n"
        "                          e.g. \"at 2000 BROADCAST availCallCount1st=1\"\n"
        "                               \"on ASSIGN_REQ +100 ASSIGN_COMPLETE cuPhoneNumber=\\\"5551234\\\"\"\n"
        "      --trace FILE        write the received frames to FILE instead of stdout\n"
        "      --trace-times       start each trace line with [<connection> <monotonic ms>]\n"
#ifdef SVCSIM_WITH_VOICE
        "      --voice-wav FILE    on a scripted VOIP_SETUP, stream FILE (8 kHz mono .wav) to the\n"
        "                          client as PCMU or G.729 (the set-up's payload type); the\n"
        "                          set-up carries the voice endpoint's address and port\n"
        "      --voice-record P    at the end write what the client sent: P.wav and P.payloads\n"
        "      --rtp-loss PCT      the voice stream loses PCT %% of its packets\n"
        "      --rtp-reorder PCT   PCT %% of the packets are sent after the packet that follows them\n"
        "      --rtp-dup PCT       PCT %% of the packets are sent twice\n"
        "      --rtp-ts-jump AT:MS from AT ms into the stream, its RTP timestamps run MS ms ahead\n"
        "      --rtp-stop-after MS the stream stops after MS ms; the call goes on\n"
        "      --rtp-seed S        seed of the random losses, reorders and duplicates (default 1)\n"
        "      --rtp-faulty-calls N  only the first N calls' streams are impaired (default: all)\n"
        "                          (with --practice, a line per call gives the stream's figures)\n"
#endif
#ifdef SVCSIM_WITH_PRACTICE
        "      --practice          practice service: accepts any login and, once the agent has\n"
        "                          joined, offers a call every interval while the agent is idle;\n"
        "                          each call plays a practice recording, sends CAP_START when the\n"
        "                          voice starts and RELEASE after it, scores the captions received\n"
        "                          (word accuracy, delay) and prints one line per call\n"
        "      --practice-interval S   seconds between calls (default 20)\n"
        "      --practice-offer S  seconds an offer waits for the answer before it is\n"
        "                          withdrawn (default 8)\n"
        "      --practice-tail S   seconds after the passage before RELEASE (default 3)\n"
        "      --practice-dir DIR  recordings: NAME.wav (8 kHz mono) with NAME.words or NAME.txt\n"
        "                          (default: the recordings made by the build)\n"
        "      --practice-passage NAME  play only the recording NAME\n"
        "      --practice-out DIR  where practice.txt and practice.csv (one line per call),\n"
        "                          practice-words.csv (each word) and report.html go\n"
        "                          (default $XDG_DATA_HOME/quillon-agent/practice-results,\n"
        "                          else ~/.local/share/quillon-agent/practice-results)\n"
        "      --practice-pt N     payload type of the voice: 0 PCMU (default), 18 G.729\n"
        "      --practice-calls N  exit (status 0) once N calls have been scored\n"
        "                          --voice-wav FILE plays FILE instead (its text from FILE's\n"
        "                          .words or .txt beside it, if any)\n"
        "      --practice-report   write report.html (charts of the results) into the\n"
        "                          --practice-out folder, print its path and exit; after\n"
        "                          each practice call it is written anyway\n"
#endif
        "      --garbage N         once the agent has logged in and joined, send N random and\n"
        "                          mutated frames (lengths 0, 1-2, 4096, above 4096, unknown\n"
        "                          ids, truncated, mutated and random-valued messages), with a\n"
        "                          marked KEEP_ALIVE after every 20 that must come back; practice\n"
        "                          calls wait until it is over; prints what was sent\n"
        "      --garbage-seed S    seed of the garbage (default 1)\n"
        "      --stop-reading S    on SIGRTMIN stop reading the client link for S seconds\n"
        "                          (default 20): it ends early when the client ends the link or\n"
        "                          connects again, else it is closed; logs the figures\n"
        "      --rcvbuf BYTES      receive buffer of the client connections (SO_RCVBUF)\n"
        "  -h, --help\n"
        "Signals: SIGUSR1 closes the client connection, SIGUSR2 closes it after half a frame\n"
        "(each logged with the connection number and the monotonic time in ms); SIGRTMIN stops\n"
        "reading it (see --stop-reading).\n");
}

namespace {

int number(const char* s, const char* what)
{
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8. The whole string must
    // parse, else the program exits with status 2.
    const long v = std::strtol(s, &end, 0);
    if (end == s || *end != '\0') {
        std::fprintf(stderr, "svcsim: %s: not a number: %s\n", what, s);
        std::exit(2);
    }
    return static_cast<int>(v);
}

int percent(const char* s, const char* what)
{
    const int v = number(s, what);
    // The range is 0 to 100, both ends included. Out-of-range values exit with status 2, as a bad
    // number does.
    if (v < 0 || v > 100) {
        std::fprintf(stderr, "svcsim: %s: a percentage 0..100, not %s\n", what, s);
        std::exit(2);
    }
    return v;
}

#ifdef SVCSIM_WITH_PRACTICE
int seconds(const char* s, const char* what)
{
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // !(v >= 0) also rejects NaN. The one-day cap keeps the product within int: 86400 s is
    // 86400000 ms.
    if (end == s || *end != '\0' || !(v >= 0) || v > 86400) {
        std::fprintf(stderr, "svcsim: %s: not a number of seconds: %s\n", what, s);
        std::exit(2);
    }
    // Fractions of a second survive: "2.5" gives 2500 ms.
    return static_cast<int>(v * 1000);
}

#endif

// What an option does with its value (nullptr when it takes none): returns
// SVCSIM_OPTIONS_RUN, or the status the program ends with.
using ApplyOption = int (*)(SvcSimOptions& o, const char* v);

// A row of the single option table. svcSimParseOptions builds both getopt_long inputs from these
// rows and dispatches on the same rows.
struct OptionRow {
    const char* name;
    int hasArg;        // no_argument or required_argument
    char shortName;    // 0: long form only
    ApplyOption apply;
};

// The status that tells svcSimParseOptions to go on parsing, and the caller to run.
constexpr int RUN = SVCSIM_OPTIONS_RUN;

#ifndef SVCSIM_WITH_PRACTICE
// Every practice row points here in builds without the practice service. getopt_long still accepts
// the option, and the program ends with status 2.
int noPractice(SvcSimOptions&, const char*)
{
    std::fprintf(stderr, "svcsim: built without the practice service (it needs the voice endpoint)\n");
    return 2;
}
#endif

// "5000:200" gives rtpJumpAt 5000 and rtpJumpMs 200. Only AT is checked for sign, so MS may be
// negative. A part that is not a number exits with status 2 inside number.
int rtpTsJump(SvcSimOptions& o, const char* v)
{
    const std::string text = v;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "svcsim: rtp-ts-jump: AT:MS expected, not %s\n", v);
        return 2;
    }
    o.rtpJumpAt = number(text.substr(0, colon).c_str(), "rtp-ts-jump AT");
    o.rtpJumpMs = number(text.substr(colon + 1).c_str(), "rtp-ts-jump MS");
    if (o.rtpJumpAt < 0) {
        std::fprintf(stderr, "svcsim: rtp-ts-jump: AT must not be negative\n");
        return 2;
    }
    return RUN;
}

// Each --script appends to cfg.script, so two --script options accumulate the steps of both files.
int loadScript(SvcSimOptions& o, const char* v)
{
    std::string err;
    if (svcSimLoadScript(v, &o.cfg.script, &err) != 0) {
        std::fprintf(stderr, "svcsim: %s\n", err.c_str());
        return 2;
    }
    return RUN;
}

#ifdef SVCSIM_WITH_PRACTICE
// With the practice service, the body becomes a lambda that returns RUN. The (void)v in the
// no-argument rows avoids an unused-parameter warning.
#define PRACTICE_OPTION(body) [](SvcSimOptions& o, const char* v) { body; return RUN; }
#else
#define PRACTICE_OPTION(body) noPractice
#endif

// Every option, in the order getopt_long is given them.
const OptionRow kOptions[] = {
    {"port", required_argument, 'p', [](SvcSimOptions& o, const char* v) { o.port = number(v, "port"); return RUN; }},
    {"system-type", required_argument, 's',
     [](SvcSimOptions& o, const char* v) { o.systemType = number(v, "system type"); return RUN; }},
    {"bind", required_argument, 'b', [](SvcSimOptions& o, const char* v) { o.cfg.bindAddress = v; return RUN; }},
    {"result", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.cfg.loginResult = number(v, "result"); return RUN; }},
    {"mode", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.loginMode = number(v, "mode"); return RUN; }},
    {"key", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.linkKey = number(v, "key"); return RUN; }},
    {"message", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.loginMsg = v; return RUN; }},
    {"upgrade", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.cfg.upgradeRequired = number(v, "upgrade"); return RUN; }},
    {"user", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.expectUserId = v; return RUN; }},
    {"password", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.expectPassword = v; return RUN; }},
    {"ka-period", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.cfg.keepAlivePeriodMs = number(v, "ka-period"); return RUN; }},
    {"ka-count", required_argument, 0,
     [](SvcSimOptions& o, const char* v) {
         // Narrowed to 16 bits: 70000 becomes 4464.
         o.cfg.kaCurCaCount = static_cast<uint16_t>(number(v, "ka-count"));
         return RUN;
     }},
    {"ka-state", required_argument, 0,
     [](SvcSimOptions& o, const char* v) {
         // Narrowed to 8 bits: 256 becomes 0.
         o.cfg.kaCaState = static_cast<uint8_t>(number(v, "ka-state"));
         return RUN;
     }},
    {"ka-dnp", required_argument, 0,
     [](SvcSimOptions& o, const char* v) {
         o.cfg.kaDoNotPause = static_cast<uint8_t>(number(v, "ka-dnp"));
         return RUN;
     }},
    {"ack-result", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.cfg.dataAckResult = number(v, "ack-result"); return RUN; }},
    {"ack-delay", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.cfg.dataAckDelayMs = number(v, "ack-delay"); return RUN; }},
    {"no-ack", no_argument, 0, [](SvcSimOptions& o, const char*) { o.cfg.answerData = false; return RUN; }},
    {"script", required_argument, 0, loadScript},
    {"trace", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.traceFile = v; return RUN; }},
    {"help", no_argument, 'h', [](SvcSimOptions&, const char*) { svcSimUsage(stdout); return 0; }},
    {"trace-times", no_argument, 0, [](SvcSimOptions& o, const char*) { o.cfg.traceTimes = true; return RUN; }},
    {"voice-wav", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.voiceWav = v; return RUN; }},
    {"voice-record", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.voiceRecord = v; return RUN; }},
    {"rtp-loss", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.rtpLoss = percent(v, "rtp-loss"); return RUN; }},
    {"rtp-reorder", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.rtpReorder = percent(v, "rtp-reorder"); return RUN; }},
    {"rtp-dup", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.rtpDup = percent(v, "rtp-dup"); return RUN; }},
    {"rtp-ts-jump", required_argument, 0, rtpTsJump},
    {"rtp-stop-after", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.rtpStopAfter = number(v, "rtp-stop-after"); return RUN; }},
    {"rtp-seed", required_argument, 0,
     [](SvcSimOptions& o, const char* v) {
         // "-1" becomes 4294967295 through the unsigned cast.
         o.rtpSeed = static_cast<uint32_t>(number(v, "rtp-seed"));
         return RUN;
     }},
    {"rtp-faulty-calls", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.rtpCalls = number(v, "rtp-faulty-calls"); return RUN; }},
    {"practice", no_argument, 0, PRACTICE_OPTION((void)v; o.practice = true)},
    {"practice-interval", required_argument, 0, PRACTICE_OPTION(o.prInterval = seconds(v, "practice-interval"))},
    {"practice-offer", required_argument, 0, PRACTICE_OPTION(o.prOffer = seconds(v, "practice-offer"))},
    {"practice-tail", required_argument, 0, PRACTICE_OPTION(o.prTail = seconds(v, "practice-tail"))},
    {"practice-dir", required_argument, 0, PRACTICE_OPTION(o.prDir = v)},
    {"practice-passage", required_argument, 0, PRACTICE_OPTION(o.prPassage = v)},
    {"practice-out", required_argument, 0, PRACTICE_OPTION(o.prOut = v)},
    {"practice-pt", required_argument, 0, PRACTICE_OPTION(o.prPt = number(v, "practice-pt"))},
    {"practice-calls", required_argument, 0, PRACTICE_OPTION(o.prCalls = number(v, "practice-calls"))},
    {"practice-report", no_argument, 0, PRACTICE_OPTION((void)v; o.practiceReport = true)},
    {"key-reset", no_argument, 0, [](SvcSimOptions& o, const char*) { o.cfg.resetKeyPerConnection = true; return RUN; }},
    {"garbage", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.garbageFrames = number(v, "garbage"); return RUN; }},
    {"garbage-seed", required_argument, 0,
     [](SvcSimOptions& o, const char* v) {
         // As with --rtp-seed, a negative value wraps to a large unsigned seed.
         o.garbageSeed = static_cast<uint32_t>(number(v, "garbage-seed"));
         return RUN;
     }},
    {"stop-reading", required_argument, 0,
     [](SvcSimOptions& o, const char* v) { o.stallMs = number(v, "stop-reading") * 1000; return RUN; }},
    {"rcvbuf", required_argument, 0, [](SvcSimOptions& o, const char* v) { o.cfg.rcvBuf = number(v, "rcvbuf"); return RUN; }},
    {"print-port", required_argument, 0,
     [](SvcSimOptions&, const char* v) {
         // Returning 0 ends the parse at once with status 0, so any options after --print-port are
         // not applied.
         std::printf("%d\n", capcServerPort(number(v, "print-port")));
         return 0;
     }},
};
// The row count, which is also the end of the indices that optionValue turns into 1000 + index.
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// getopt_long's value of a row: its short letter, or 1000 + its index.
int optionValue(int row)
{
    // "port" gives 'p'. "result" is row 3 with no letter, so it gives 1003. Values of 1000 and up
    // never clash with a letter or with '?'.
    return kOptions[row].shortName != 0 ? kOptions[row].shortName : 1000 + row;
}

}  // namespace

// Options are applied in command-line order, so a later one overwrites an earlier one. The
// function returns RUN, 2 for an unknown option or a bad value, or 0 after --help or --print-port.
int svcSimParseOptions(int argc, char** argv, SvcSimOptions* o)
{
    std::vector<option> longOpts;
    std::string shortOpts;
    for (int i = 0; i < kOptionCount; ++i) {
        // A null flag pointer makes getopt_long return the row's value, which the lookup below
        // maps back to its row.
        longOpts.push_back({kOptions[i].name, kOptions[i].hasArg, nullptr, optionValue(i)});
        if (kOptions[i].shortName != 0) {
            shortOpts += kOptions[i].shortName;
            // A ':' marks a letter that takes a value, so the rows give "p:s:b:h".
            if (kOptions[i].hasArg == required_argument) shortOpts += ':';
        }
    }
    // getopt_long needs an all-zero entry to end the list.
    longOpts.push_back({nullptr, 0, nullptr, 0});
    int c;
    while ((c = getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr)) != -1) {
        int row = -1;
        // The first row with a matching value wins. getopt_long's '?' for an unknown option
        // matches no row.
        for (int i = 0; i < kOptionCount && row < 0; ++i)
            if (optionValue(i) == c) row = i;
        if (row < 0) {
            svcSimUsage(stderr);
            return 2;
        }
        // optarg is null for options without a value. The no-argument handlers ignore it.
        const int status = kOptions[row].apply(*o, optarg);
        if (status != RUN) return status;
    }
    return RUN;
}
