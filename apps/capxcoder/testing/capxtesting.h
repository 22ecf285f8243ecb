// What the tests may reach inside the wire protocol coder: besides the
// public coder, its field tables and layouts (capxinternal.h), which the
// random round trip walks.
#pragma once

#include "capxmsgcoder.h"
#include "../src/capxinternal.h"
