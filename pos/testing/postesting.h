// What the tests may reach inside the runtime: the task, queue, pool, timer
// and log records (posinternal.h) and the console's command table, history
// and periodic jobs (posconint.h). Programs use pos.h only; a test that needs
// more includes this header, the one place that names the private ones.
#pragma once

#include "pos.h"
#include "../src/posinternal.h"
#include "../src/posconint.h"
