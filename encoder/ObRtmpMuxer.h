// One RTMP publishing session over librtmp: connects, announces its chunk
// size, and sends metadata and FLV tag bodies as RTMP messages.
#pragma once

#include "MStream.h"

#include <atomic>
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
    int openSocket();
    int sendConnectCommand();

    std::string m_url;
    std::string m_urlCopy;  // librtmp keeps pointers into the text it parses
    RTMP* m_rtmp = nullptr;
    std::mutex m_fdLock;  // guards m_fd against interrupt while it is closed
    int m_fd = -1;        // our duplicate of the socket, for shutdown only
    std::atomic<bool> m_interrupted{false};
    MStream m_metaData;
    std::vector<char> m_sendBuffer;  // header room + body of the message being sent
};
