// Reassembles the RTMP messages a server sends while a session connects,
// refusing any message that announces more than the connect replies need
// before a byte of it is kept. librtmp's own reader allocates whatever a
// chunk header announces (up to 16 MiB) and leaks a partial message that a
// new header replaces, so the server's words in that phase go through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class ObRtmpChunkReader
{
public:
    struct Message
    {
        int csid = 0;
        uint8_t type = 0;
        uint32_t timestamp = 0;
        uint32_t streamId = 0;
        std::string body;
    };

    enum Result {
        en_NeedMore,  // a message is not complete yet: feed more bytes
        en_Message,   // *out holds the next message
        en_TooLarge,  // a header announced more than the bound
        en_Malformed  // a header that cannot start or continue a message
    };

    // maxMessage bounds each message; maxPending bounds the bytes held in
    // unfinished messages of all chunk streams together.
    ObRtmpChunkReader(uint32_t maxMessage, size_t maxPending);

    void feed(const char* data, size_t n);
    Result next(Message* out);
    // A Set Chunk Size from the server applies to the chunks after it.
    void setChunkSize(uint32_t size) { m_chunkSize = size; }
    // An Abort Message: the unfinished message of that chunk stream is dropped.
    void abort(int csid);
    // Largest length any header announced so far (for the log and tests).
    uint32_t largestAnnounced() const { return m_largestAnnounced; }
    size_t pendingBytes() const { return m_pending; }

private:
    struct Stream
    {
        bool started = false;  // a full header was seen on this chunk stream
        uint8_t type = 0;
        uint32_t length = 0;
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t streamId = 0;
        bool extended = false;  // the last header carried a 32-bit timestamp
        std::string body;       // the unfinished message, as received
    };

    std::string m_in;  // received, not yet parsed
    size_t m_pos = 0;
    uint32_t m_chunkSize = 128;
    uint32_t m_maxMessage;
    size_t m_maxPending;
    size_t m_pending = 0;
    uint32_t m_largestAnnounced = 0;
    std::map<int, Stream> m_streams;
};
