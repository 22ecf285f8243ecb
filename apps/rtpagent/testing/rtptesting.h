// What the tests may reach of the RTP task: its state record g_rtpAgent and
// session (rtpagent.h), the oRTP set-up (rtportp.h), together with the
// runtime's own testing header.
#pragma once

#include "rtpagent.h"
#include "rtportp.h"
#include "postesting.h"
