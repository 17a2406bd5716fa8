/*
 * Turns a raw RTMP byte stream into whole messages. Bytes enter through feed(), and next() is then
 * called until it asks for more; it parses chunks from the front of the buffer and joins their
 * payloads per chunk stream until a message is full. Fields that a shorter chunk header omits come
 * from the last header on that stream, so this state outlives the messages. A chunk is consumed
 * only once all of it has arrived; a partial one is parsed again from its start on the next call.
 */
#include "ObRtmpChunkReader.h"

#include <algorithm>

namespace {

uint32_t be24(const unsigned char* p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t le32(const unsigned char* p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

}  // namespace

ObRtmpChunkReader::ObRtmpChunkReader(uint32_t maxMessage, size_t maxPending)
    : m_maxMessage(maxMessage), m_maxPending(maxPending)
{
}

void ObRtmpChunkReader::feed(const char* data, size_t n)
{
    // Parsed bytes are dropped here, not in next(), so a run of messages from one read moves the
    // buffer only once.
    if (m_pos > 0) {
        m_in.erase(0, m_pos);
        m_pos = 0;
    }
    m_in.append(data, n);
}

void ObRtmpChunkReader::abort(int csid)
{
    auto it = m_streams.find(csid);
    if (it == m_streams.end()) return;
    // Only the body goes. The header state stays, since a later chunk with a shorter header may
    // still build on it.
    m_pending -= it->second.body.size();
    std::string().swap(it->second.body);
}

ObRtmpChunkReader::Result ObRtmpChunkReader::next(Message* out)
{
    static const size_t kMessageHeader[4] = {11, 7, 3, 0};
    for (;;) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_in.data()) + m_pos;
        const size_t avail = m_in.size() - m_pos;
        if (avail < 1) return en_NeedMore;
        const int fmt = p[0] >> 6;
        int csid = p[0] & 0x3f;
        size_t at = 1;
        if (csid == 0) {
            if (avail < 2) return en_NeedMore;
            csid = 64 + p[1];
            at = 2;
        } else if (csid == 1) {
            if (avail < 3) return en_NeedMore;
            // The third byte is the high one: bytes 1, 1, 2 give 64 + 1 + 512 = 577.
            csid = 64 + p[1] + 256 * p[2];
            at = 3;
        }
        if (avail < at + kMessageHeader[fmt]) return en_NeedMore;

        // Header fields are parsed into locals: nothing changes until the
        // whole chunk is here.
        auto found = m_streams.find(csid);
        const Stream* prev = found != m_streams.end() ? &found->second : nullptr;
        if (fmt != 0 && (!prev || !prev->started)) return en_Malformed;
        Stream h;  // the header state after this chunk, without a body
        if (prev) {
            h.type = prev->type;
            h.length = prev->length;
            h.timestamp = prev->timestamp;
            h.delta = prev->delta;
            h.streamId = prev->streamId;
            h.extended = prev->extended;
        }
        const size_t had = prev ? prev->body.size() : 0;
        // A form 3 chunk continues a message if bytes of one are held; otherwise it starts a new
        // one with the last header's fields.
        const bool starts = fmt != 3 || had == 0;
        uint32_t stamp = 0;
        if (fmt <= 2) stamp = be24(p + at);
        if (fmt <= 1) {
            h.length = be24(p + at + 3);
            h.type = p[at + 6];
        }
        if (fmt == 0) h.streamId = le32(p + at + 7);
        at += kMessageHeader[fmt];
        if (fmt <= 2) h.extended = stamp == 0xffffff;
        if (h.extended) {
            if (avail < at + 4) return en_NeedMore;
            if (fmt <= 2) stamp = be32(p + at);
            at += 4;
        }
        m_largestAnnounced = std::max(m_largestAnnounced, h.length);
        if (h.length > m_maxMessage) return en_TooLarge;
        // A new message replaces an unfinished one: the old one is dropped.
        const size_t dropped = starts ? had : 0;
        const size_t have = had - dropped;
        if (have > h.length) return en_Malformed;
        // With 128-byte chunks a 300-byte message is taken as 128, 128 and 44.
        const size_t take = std::min<size_t>(m_chunkSize, h.length - have);
        // The dropped bytes are part of m_pending, so the unsigned subtraction cannot wrap. A
        // refusal leaves m_pos on the refused chunk.
        if (m_pending - dropped + take > m_maxPending) return en_TooLarge;
        if (avail < at + take) return en_NeedMore;

        if (starts) {
            if (fmt == 0) {
                h.timestamp = stamp;
                h.delta = 0;
            } else {
                if (fmt != 3) h.delta = stamp;
                h.timestamp += h.delta;
            }
        }
        Stream& kept = m_streams[csid];
        if (dropped) std::string().swap(kept.body);
        kept.started = true;
        kept.type = h.type;
        kept.length = h.length;
        kept.timestamp = h.timestamp;
        kept.delta = h.delta;
        kept.streamId = h.streamId;
        kept.extended = h.extended;
        kept.body.append(reinterpret_cast<const char*>(p + at), take);
        m_pending = m_pending - dropped + take;
        m_pos += at + take;
        if (kept.body.size() == kept.length) {
            m_pending -= kept.body.size();
            out->csid = csid;
            out->type = kept.type;
            out->timestamp = kept.timestamp;
            out->streamId = kept.streamId;
            out->body.clear();
            out->body.swap(kept.body);
            return en_Message;
        }
    }
}
