// svcsim's command line: every option lands in one record, read by a parser
// driven by a table (svcsimoptions.cpp: one row per option, its name, whether
// it takes a value and what it sets).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "svcsim.h"

struct SvcSimOptions {
    SvcSimConfig cfg;                 // link, login, keep-alive, DATA_ACK, script, trace times
    int systemType = 0;               // the default port is the system type's server port
    int port = -1;                    // -1: the system type's port
    std::string traceFile;            // empty: standard output (none with --practice)
    // The voice stream: what it plays and records, and its faults.
    std::string voiceWav, voiceRecord;
    int rtpLoss = 0, rtpReorder = 0, rtpDup = 0;
    int rtpJumpAt = -1, rtpJumpMs = 0, rtpStopAfter = -1, rtpCalls = -1;
    uint32_t rtpSeed = 1;
    // The practice service (times in ms).
    bool practice = false;
    bool practiceReport = false;
    int prInterval = 20000, prOffer = 8000, prTail = 3000, prPt = 0, prCalls = 0;
    std::string prDir, prPassage, prOut;
    // Garbage frames and the stop of reading on SIGRTMIN.
    int garbageFrames = 0;
    uint32_t garbageSeed = 1;
    int stallMs = 20000;

    SvcSimOptions()
    {
        // The desk program expects a keep-alive within every 1500 ms.
        cfg.keepAlivePeriodMs = 1000;
        cfg.kaCurCaCount = 1;
    }
};

// svcSimParseOptions' answer when the program is to run with the options.
constexpr int SVCSIM_OPTIONS_RUN = -1;

// Reads the command line into *o. Returns SVCSIM_OPTIONS_RUN, or the status
// the program ends with: 0 after --help or --print-port, 2 after a wrong
// option or value (the reason and, for an unknown option, the usage on
// standard error).
int svcSimParseOptions(int argc, char** argv, SvcSimOptions* o);

// The help text.
void svcSimUsage(FILE* out);
