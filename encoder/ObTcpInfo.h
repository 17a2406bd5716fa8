// What the kernel knows of a connected TCP socket, read in one
// getsockopt(TCP_INFO): bytes written but not sent, bytes acknowledged, the
// delivery rate and the round trip. A field the kernel does not give is -1.
#pragma once

#include <cstdint>

struct ObTcpInfo
{
    bool valid = false;          // the read succeeded
    int64_t unsentBytes = -1;    // written by us, not yet sent by the kernel
    int64_t inFlightBytes = -1;  // sent, not yet acknowledged (what a router queue may hold)
    int64_t bytesSent = -1;      // sent, retransmissions included
    int64_t bytesAcked = -1;     // acknowledged by the peer (the SYN counts as one)
    // The kernel's latest delivery rate; while the sender had too little to
    // send it measures the sender, not the link.
    int64_t deliveryBytesPerS = -1;
    bool appLimited = false;
    int64_t minRttUs = -1;

    static ObTcpInfo read(int fd);
};
