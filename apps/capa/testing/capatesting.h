// What the tests may reach of the agent task "CAPA": its state record
// g_capcInfo, the link and stenography entry points, the reset between test
// cases (capa.h) and the login scrambling (capclogincrypt.h), together with
// the runtime's own testing header.
#pragma once

#include "capa.h"
#include "capclogincrypt.h"
#include "postesting.h"
