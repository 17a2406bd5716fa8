// One RTMP publishing session over librtmp: connects, announces its chunk
// size, and sends metadata and FLV tag bodies as RTMP messages.
#pragma once

#include "MStream.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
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
    // Sets the socket's send buffer to bytes (at least en_MinSendBuffer), so
    // that what waits to be sent stays in our queue, where the sender sees
    // it, instead of megabytes of kernel buffer on a slow link.
    static void limitSendBuffer(int fd, int bytes);

    // Before connect(): the connect phase's deadline, and the send buffer
    // the connected socket gets (0: only ensureSendBuffer).
    void setConnectDeadlineMs(int ms) { m_connectDeadlineMs = ms; }
    void setSendBufferBytes(int bytes) { m_sendBufferBytes = bytes; }
    // Largest message length a server announced in the last connect phase.
    uint32_t largestAnnounced() const { return m_largestAnnounced; }

    int connect();  // 1 on success, en_Refused for an unusable address, else 0
    void close();
    // Called from another thread by stop: wakes any blocking connect, read
    // or write by shutting the socket down. Only the owning thread closes it.
    void interrupt();

    int sendMetaData(const FlvMetaData& meta);
    int sendVideo(const MStream& body, int64_t timestamp);
    int sendAudio(const MStream& body, int64_t timestamp);

    const MStream& lastMetaData() const { return m_metaData; }

private:
    static bool setupUrl(RTMP* rtmp, std::string& url, std::string* why);
    int sendMessage(uint8_t type, int channel, const MStream& body, int64_t timestamp);
    int openSocket(std::chrono::steady_clock::time_point deadline);
    int sendConnectCommand();
    int handshakeAndConnect();
    int readConnectReplies(std::chrono::steady_clock::time_point deadline);

    std::string m_url;
    std::string m_urlCopy;  // librtmp keeps pointers into the text it parses
    RTMP* m_rtmp = nullptr;
    std::mutex m_fdLock;  // guards m_fd against interrupt while it is closed
    int m_fd = -1;        // our duplicate of the socket, for shutdown only
    std::atomic<bool> m_interrupted{false};
    int m_connectDeadlineMs = en_ConnectDeadlineMs;
    int m_sendBufferBytes = 0;
    uint32_t m_largestAnnounced = 0;
    MStream m_metaData;
    std::vector<char> m_sendBuffer;  // header room + body of the message being sent
};
