// The server port of a system type. The desk program, its login dialog, the
// service simulator and the scripts (through `svcsim --print-port`) all take
// it from here, so they always agree on where the server listens.
#pragma once

constexpr int CAPC_SERVER_PORT_BASE = 33210;
constexpr int CAPC_SERVER_PORT_STEP = 5;

// 33210 + 5 x systemType, wrapped into 0..65535: a negative or large system
// type still names a port (computed in 64 bits, so no type overflows).
constexpr int capcServerPort(int systemType)
{
    const long long port = CAPC_SERVER_PORT_BASE + static_cast<long long>(CAPC_SERVER_PORT_STEP) * systemType;
    return static_cast<int>(((port % 65536) + 65536) % 65536);
}
