// The receive side's record of who may send voice into the call.
#pragma once

#include <atomic>
#include <cstdint>

// Who may send voice into the call: the far end's address from the set-up,
// and the source port of the first packet from that address (a far end
// behind a port-changing NAT sends from another port than it names).
// Packets from anywhere else are dropped before the jitter buffer.
struct RtpSourceFilter {
    uint32_t addr = 0;                        // IPv4, network order
    std::atomic<uint16_t> port{0};            // network order; 0 until the first packet
    std::atomic<int32_t> dropped{0};          // packets refused in this call
    std::atomic<uint32_t> firstDroppedAddr{0};
    std::atomic<uint16_t> firstDroppedPort{0};
};
