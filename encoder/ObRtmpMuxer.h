// One RTMP publishing session over librtmp: connects, announces its chunk
// size, and sends metadata and FLV tag bodies as RTMP messages.
#pragma once

#include "MStream.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RTMP;

struct FlvMetaData
{
    int width = 0;
    int height = 0;
    int framerate = 0;
    int videocodecid = 7;
    int audiodatarate = 0;
    int audiosamplerate = 0;
    int audiosamplesize = 1024;
    double stereo = 1.0;
    int audiocodecid = 10;
    int audiochannels = 1;

    // The AMF0 "onMetaData" body.
    MStream body() const;
};

class ObRtmpMuxer
{
public:
    enum { en_ChunkSize = 4096, en_MinSendBuffer = 32784 };
    enum { en_ConnectTimeoutMs = 5000, en_IoTimeoutS = 10 };
    // The whole connect phase (TCP, handshake, connect, createStream,
    // publish) ends by this deadline, however the server paces its bytes.
    enum { en_ConnectDeadlineMs = 15000 };
    // Server messages of the connect phase are replies of a few hundred
    // bytes; a header announcing more than this ends the attempt.
    enum { en_MaxConnectMessage = 64 * 1024, en_MaxConnectPending = 256 * 1024 };
    // connect(): the address is one this session never publishes to, so
    // trying again cannot help.
    enum { en_Refused = -1 };

    // Whether this session can publish to url; if not, why (a clear line
    // for the log and the caller, without the address's secrets).
    static bool checkAddress(const std::string& url, std::string* why);

    explicit ObRtmpMuxer(const std::string& url);
    ~ObRtmpMuxer();

    // Raises a socket's send buffer to en_MinSendBuffer when it is smaller,
    // so media goes out in few writes; a larger one is left as it is.
    static void ensureSendBuffer(int fd);
    // Bounds the bytes the kernel holds written but not yet sent
    // (TCP_NOTSENT_LOWAT): what waits stays in our queue, where the sender
    // sees it, while the kernel still sizes the buffer for what is in flight
    // on a long round trip (which a fixed SO_SNDBUF would cap). False when
    // the kernel does not take it.
    static bool limitUnsent(int fd, int bytes);

    // Before connect(): the connect phase's deadline, the bound on the
    // connected socket's unsent bytes (0: only ensureSendBuffer), and how
    // long one read or write of the socket waits (a server silent for that
    // long in the handshake ends the attempt).
    void setConnectDeadlineMs(int ms) { m_connectDeadlineMs = ms; }
    void setUnsentLimitBytes(int bytes) { m_unsentLimit = bytes; }
    void setIoTimeoutMs(int ms) { m_ioTimeoutMs = ms; }

    // Once connected: the socket, for reading the kernel's numbers of it
    // (-1 when none), and whether the kernel took the unsent bound.
    int socketFd() const;
    bool unsentLimited() const { return m_unsentLimited; }
    // A count that grows as the peer acknowledges bytes (-1 when unknown):
    // while it stands still with bytes waiting, nothing gets through.
    int64_t bytesAcknowledged() const;
    // Waits up to ms until the socket takes more (with the unsent bound set:
    // until fewer than that many bytes wait in it). 1 when it does, 0 when
    // not yet, -1 when the session is closed or broken.
    int waitWritable(int ms);
    // Largest message length a server announced in the last connect phase.
    uint32_t largestAnnounced() const { return m_largestAnnounced; }

    int connect();  // 1 on success, en_Refused for an unusable address, else 0
    // Why the last connect() failed, as logged ("" after a success or a
    // stop): the TCP connect refused or timed out, the handshake's silence,
    // a reset, the deadline, or the server's own words.
    const std::string& failure() const { return m_failure; }
    // The last connect() ended on a publish the server refused because it
    // still holds a publishing session of this stream ("Already publishing":
    // a connection whose loss it has not noticed yet).
    bool publishHeld() const { return m_publishHeld; }
    void close();
    // Called from another thread by stop: wakes any blocking connect, read
    // or write by shutting the socket down. Only the owning thread closes it.
    void interrupt();
    // The peer takes nothing: close() resets the connection, rather than
    // wait on it with goodbye messages and leave the kernel holding the
    // unsent bytes for minutes.
    void abandon();

    // While set, a message the socket has no room for is written piece by
    // piece as room comes, and wait is called after each en_RoomWaitMs
    // without room; returning false gives the send up (it fails). A stalled
    // link then holds the caller's judgement, not a blocked send() that only
    // the socket's time-out would end, and only after each of its writes.
    enum { en_RoomWaitMs = 50 };
    void setRoomWait(std::function<bool()> wait) { m_roomWait = std::move(wait); }
    // Bytes the socket took of the messages written piece by piece: a wait
    // for room that sees it grow saw room come.
    int64_t bytesWritten() const { return m_bytesWritten; }

    int sendMetaData(const FlvMetaData& meta);
    int sendVideo(const MStream& body, int64_t timestamp);
    int sendAudio(const MStream& body, int64_t timestamp);

    const MStream& lastMetaData() const { return m_metaData; }

private:
    static bool setupUrl(RTMP* rtmp, std::string& url, std::string* why);
    int sendMessage(uint8_t type, int channel, const MStream& body, int64_t timestamp);
    // The message in chunks as librtmp writes it, without blocking on room.
    int writeMessage(uint8_t type, int channel, const MStream& body, int64_t timestamp);
    int openSocket(std::chrono::steady_clock::time_point deadline);
    int sendConnectCommand();
    int handshakeAndConnect();
    // How reading the server's replies ended; the failures but en_Lost are
    // logged where they are met, en_Lost leaves its reason in why.
    enum ConnectEnd { en_Published, en_ServerSaid, en_Lost, en_Late };
    ConnectEnd readConnectReplies(std::chrono::steady_clock::time_point deadline, std::string* why);
    // Whether an invoke body is an _error answering connect, createStream or
    // publish, or an onStatus of level "error" (how a server refuses the
    // publish); if so, why holds the server's description and code.
    // publishing tells a refused publish from a refused connection.
    bool refusedCall(const std::string& body, std::string* why, bool* publishing);
    // What the peer did to a connection that failed under librtmp: reset,
    // closed, or stayed silent past the read time-out ("" when none shows).
    std::string linkFailure() const;
    // Keeps why as the attempt's failure and logs it.
    void fail(const std::string& why);

    std::string m_url;
    std::string m_urlCopy;  // librtmp keeps pointers into the text it parses
    RTMP* m_rtmp = nullptr;
    std::mutex m_fdLock;  // guards m_fd against interrupt while it is closed
    int m_fd = -1;        // our duplicate of the socket, for shutdown only
    std::atomic<bool> m_interrupted{false};
    int m_connectDeadlineMs = en_ConnectDeadlineMs;
    int m_ioTimeoutMs = en_IoTimeoutS * 1000;
    std::string m_failure;
    bool m_publishHeld = false;
    int m_unsentLimit = 0;
    bool m_unsentLimited = false;
    uint32_t m_largestAnnounced = 0;
    MStream m_metaData;
    std::vector<char> m_sendBuffer;  // header room + body of the message being sent
    std::function<bool()> m_roomWait;
    int64_t m_bytesWritten = 0;
};
