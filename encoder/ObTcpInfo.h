// What the kernel knows of a connected TCP socket, read in one
// getsockopt(TCP_INFO): bytes written but not sent, bytes acknowledged, the
// delivery rate, the congestion window and the round trip. A field the
// kernel does not give is -1.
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
    int64_t rttUs = -1;      // smoothed, with what the path queues
    int64_t cwndBytes = -1;  // the congestion window
    int64_t mssBytes = -1;
    int64_t peerWindowBytes = -1;  // the receive window the peer last offered

    // Bytes wait only for TCP's own congestion window while the path holds
    // no queue (the round trip is its least): on a long round trip the
    // window grows as it is used, so this says nothing of the link's width.
    bool waitsOnWindowOnly() const;
    // Less than a segment waits while what went before is unacknowledged and
    // the window has room: Nagle's algorithm (left on for the session) holds
    // it for the peer's acknowledgement, which a peer delaying its
    // acknowledgements sends some 40 ms late. The link is not what it waits
    // for: counted as the link's, a wide link measured at the audio's own
    // rate while only audio went. Not when the peer's window has no room
    // for them: then they wait for the peer to take what went before.
    bool waitsOnAckOnly() const;

    // Through the source set below, else the kernel.
    static ObTcpInfo read(int fd);
    static ObTcpInfo readKernel(int fd);
    // Tests: figures as another path would give them (nullptr: the kernel's).
    using Source = ObTcpInfo (*)(int fd);
    static void setSource(Source source);
};
