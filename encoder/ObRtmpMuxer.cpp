/*
 * Publishes audio, video and metadata to an RTMP server through librtmp, with its own socket
 * setup, connect phase and time limits. connect() must succeed first: it opens the socket, runs
 * the handshake, sends the connect command and passes the server's replies to librtmp until
 * publishing starts. The send methods then go through sendMessage(), which hands the message to
 * librtmp or, when m_roomWait is set, to writeMessage(). One socket has two descriptors: librtmp
 * owns a duplicate, while m_fd, guarded by m_fdLock, lets interrupt(), abandon() and the deadline
 * thread shut the connection down under a blocked call.
 */
#include "ObRtmpMuxer.h"

#include "ObLog.h"
#include "ObRtmpChunkReader.h"
#include "ObTcpInfo.h"

#include <librtmp/amf.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char kFlashVer[] = "FMLE/3.0 (compatible; FMSc/1.0)";
const char kEncoderAuthor[] = "Zavo";
const char kEncoderType[] = "Orbocast";

// Writes a two-byte length and the characters, with no type marker. AMF0 object keys have this
// form, and so does a string value after its 0x02 marker, which is why writeStringValue() uses it
// twice.
void writeKey(MStream& s, const char* key)
{
    int n = static_cast<int>(std::strlen(key));
    s.write2Bytes(static_cast<int16_t>(n));
    s.writeString(key, n);
}

void writeNumber(MStream& s, const char* key, double v)
{
    writeKey(s, key);
    s.write1Bytes(0x00);
    s.write8Bytes(v);
}

void writeStringValue(MStream& s, const char* key, const char* v)
{
    writeKey(s, key);
    s.write1Bytes(0x02);
    writeKey(s, v);
}

// Borrows the characters instead of copying them, so the string must outlive each use of the AVal.
AVal aval(const char* s)
{
    AVal v;
    v.av_val = const_cast<char*>(s);
    v.av_len = static_cast<int>(std::strlen(s));
    return v;
}

// Shuts a socket down at a deadline unless dismissed first. librtmp's
// handshake reads, and its writes of replies, wait with only a per-call
// limit; a server that trickles its bytes, or reads none of ours, would hold
// them for ever. The shutdown fails whatever librtmp waits in.
class DeadlineWatch
{
public:
    // The thread keeps references to the lock and the descriptor, so both must outlive this
    // object. It takes fdLock while holding m_lock, so calling dismiss() with fdLock held could
    // deadlock. Reading fd under fdLock keeps the shutdown from hitting a number that close() has
    // already given back.
    DeadlineWatch(std::chrono::steady_clock::time_point deadline, std::mutex& fdLock, const int& fd)
        : m_thread([this, deadline, &fdLock, &fd] {
              std::unique_lock<std::mutex> lk(m_lock);
              if (m_cv.wait_until(lk, deadline, [this] { return m_done; })) return;
              m_fired = true;
              std::lock_guard<std::mutex> fdLk(fdLock);
              if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
          })
    {
    }
    ~DeadlineWatch() { dismiss(); }
    // True when the deadline had passed and the socket was shut down.
    bool dismiss()
    {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        // The join makes m_fired readable without the lock. A second call, as from the destructor,
        // finds nothing to join and returns the same answer.
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;  // last: starts once the members it uses exist
};

}  // namespace

MStream FlvMetaData::body() const
{
    MStream s;
    s.write1Bytes(0x02);
    writeKey(s, "onMetaData");
    s.write1Bytes(0x03);
    writeStringValue(s, "Encoder Author", kEncoderAuthor);
    writeStringValue(s, "Encoder Type", kEncoderType);
    writeNumber(s, "width", width);
    writeNumber(s, "height", height);
    writeNumber(s, "framerate", framerate);
    writeNumber(s, "videocodecid", videocodecid);
    writeNumber(s, "audiodatarate", audiodatarate);
    writeNumber(s, "audiosamplerate", audiosamplerate);
    writeNumber(s, "audiosamplesize", audiosamplesize);
    writeNumber(s, "stereo", stereo);
    writeNumber(s, "audiocodecid", audiocodecid);
    writeNumber(s, "audiochannels", audiochannels);
    // An empty key (length 0) followed by 0x09 ends an AMF0 object.
    s.write1Bytes(0x00);
    s.write1Bytes(0x00);
    s.write1Bytes(0x09);
    return s;
}

// Accepts an address only if it parses, names a host and uses plain rtmp. The empty test runs
// first, so librtmp is not given an empty buffer to parse.
bool ObRtmpMuxer::setupUrl(RTMP* rtmp, std::string& url, std::string* why)
{
    if (url.empty() || !RTMP_SetupURL(rtmp, &url[0]) || !rtmp->Link.hostname.av_len) {
        if (why) *why = "push address " + ObRedactUrl(url) + " is not an rtmp address";
        return false;
    }
    if (rtmp->Link.protocol != RTMP_PROTOCOL_RTMP) {
        // rtmps would need a verified TLS peer, which librtmp does not check;
        // tunnelled forms are not used by the platform.
        if (why) *why = "only rtmp:// push addresses are supported";
        return false;
    }
    return true;
}

// Only the parse is run; nothing is resolved or connected, so true means well formed, not
// reachable.
bool ObRtmpMuxer::checkAddress(const std::string& url, std::string* why)
{
    RTMP_LogSetLevel(RTMP_LOGCRIT);
    RTMP* rtmp = RTMP_Alloc();
    if (!rtmp) return false;
    RTMP_Init(rtmp);
    std::string copy = url;  // librtmp parses in place and keeps pointers into it
    bool ok = setupUrl(rtmp, copy, why);
    RTMP_Close(rtmp);  // frees what the parse allocated
    RTMP_Free(rtmp);
    return ok;
}

ObRtmpMuxer::ObRtmpMuxer(const std::string& url) : m_url(url) {}

ObRtmpMuxer::~ObRtmpMuxer()
{
    close();
}

// Tries the resolved addresses in order until one connects. On success m_fd and librtmp's
// duplicate both refer to the connected socket and 1 is returned. On failure the reason for the
// last address tried goes to fail(), unless an interrupt ended the attempt.
int ObRtmpMuxer::openSocket(std::chrono::steady_clock::time_point phaseDeadline)
{
    // Our own connect instead of librtmp's: it is bounded in time, can be
    // interrupted by stop, and leaves Nagle's algorithm on.
    std::string host(m_rtmp->Link.hostname.av_val, static_cast<size_t>(m_rtmp->Link.hostname.av_len));
    char port[16];
    std::snprintf(port, sizeof(port), "%u", m_rtmp->Link.port ? m_rtmp->Link.port : 1935u);
    const std::string where = host + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port, &hints, &res);
    if (resolved != 0 || !res) {
        if (res) freeaddrinfo(res);
        if (!m_interrupted.load())
            fail("cannot resolve " + host + ": " + (resolved != 0 ? gai_strerror(resolved) : "no address"));
        return 0;
    }
    int ok = 0;
    std::string why;  // of the last address tried
    for (addrinfo* ai = res; ai && !ok && !m_interrupted.load(); ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::string("cannot open a socket: ") + std::strerror(errno);
            continue;
        }
        int flags = fcntl(fd, F_GETFL, 0);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        {
            // Published before the connect starts, so interrupt() can shut the socket down during
            // the attempt.
            std::lock_guard<std::mutex> lk(m_fdLock);
            m_fd = fd;
        }
        int err = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        int64_t waitedMs = -1;  // >= 0: the connect timed out after that long
        if (err == EINPROGRESS) {
            const auto started = std::chrono::steady_clock::now();
            const auto own = started + std::chrono::milliseconds(en_ConnectTimeoutMs);
            const auto deadline = std::min(phaseDeadline, own);
            // waitedMs doubles as the timeout flag. It holds the limit in force during the wait
            // and returns to -1 once poll() reports a result, so a value left after the loop means
            // no answer came in time.
            waitedMs = phaseDeadline < own ? m_connectDeadlineMs : en_ConnectTimeoutMs;
            while (!m_interrupted.load() && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLOUT, 0};
                int n = ::poll(&p, 1, 100);
                if (n > 0) {
                    socklen_t len = sizeof(err);
                    // Writable only says that the attempt has ended; SO_ERROR tells how, with 0
                    // for success.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    waitedMs = -1;
                    break;
                }
            }
        }
        if (err == 0 && waitedMs < 0 && !m_interrupted.load()) {
            // Back to blocking mode, as librtmp waits inside its reads and writes; the two
            // timeouts bound each such wait. An m_ioTimeoutMs of 1500 becomes 1 second and 500000
            // microseconds.
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            timeval tv{m_ioTimeoutMs / 1000, (m_ioTimeoutMs % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
            // librtmp owns and closes its own descriptor (also on its
            // internal failures); ours stays valid until close().
            int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own >= 0) {
                m_rtmp->m_sb.sb_socket = own;
                ok = 1;
            } else {
                why = std::string("cannot duplicate the socket: ") + std::strerror(errno);
            }
        } else if (waitedMs >= 0) {
            why = "tcp connect to " + where + " timed out after " + std::to_string(waitedMs) + " ms";
        } else if (err == ECONNREFUSED) {
            why = "tcp connect to " + where + " refused";
        } else if (err != 0) {
            why = "tcp connect to " + where + " failed: " + std::strerror(err);
        }
        if (!ok) {
            // The number is withdrawn under the lock before the close, so another thread cannot
            // shut down an unrelated descriptor that reuses it.
            std::lock_guard<std::mutex> lk(m_fdLock);
            m_fd = -1;
            ::close(fd);
        }
    }
    freeaddrinfo(res);
    if (!ok && !m_interrupted.load()) fail(why.empty() ? "tcp connect to " + where + " failed" : why);
    return ok;
}

// Encodes the command name, a transaction number and one object. The AMF encoders return null when
// the buffer is too small, so an overlong app or tcUrl ends in 0 before anything is sent.
int ObRtmpMuxer::sendConnectCommand()
{
    // librtmp sent our Set Chunk Size in place of its connect command; this
    // is the connect command with our flash version.
    char buf[4096];
    char* end = buf + sizeof(buf);
    char* p = buf;
    AVal connectName = aval("connect");
    AVal appKey = aval("app"), typeKey = aval("type"), typeVal = aval("nonprivate");
    AVal flashKey = aval("flashVer"), flashVal = aval(kFlashVer);
    AVal tcKey = aval("tcUrl");
    p = AMF_EncodeString(p, end, &connectName);
    if (!p) return 0;
    // Incremented before use, so the first command carries 1. The server's reply repeats the
    // number, and refusedCall() finds the pending call by it.
    p = AMF_EncodeNumber(p, end, ++m_rtmp->m_numInvokes);
    if (!p) return 0;
    *p++ = AMF_OBJECT;
    p = AMF_EncodeNamedString(p, end, &appKey, &m_rtmp->Link.app);
    if (!p) return 0;
    p = AMF_EncodeNamedString(p, end, &typeKey, &typeVal);
    if (!p) return 0;
    p = AMF_EncodeNamedString(p, end, &flashKey, &flashVal);
    if (!p) return 0;
    if (m_rtmp->Link.tcUrl.av_len) {
        p = AMF_EncodeNamedString(p, end, &tcKey, &m_rtmp->Link.tcUrl);
        if (!p) return 0;
    }
    if (p + 3 >= end) return 0;
    *p++ = 0;
    *p++ = 0;
    *p++ = AMF_OBJECT_END;

    RTMPPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    std::vector<char> storage(RTMP_MAX_HEADER_SIZE + static_cast<size_t>(p - buf));
    packet.m_nChannel = 0x03;
    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet.m_packetType = RTMP_PACKET_TYPE_INVOKE;
    packet.m_nTimeStamp = 0;
    packet.m_nInfoField2 = 0;
    packet.m_hasAbsTimestamp = 0;
    packet.m_body = storage.data() + RTMP_MAX_HEADER_SIZE;
    std::memcpy(packet.m_body, buf, static_cast<size_t>(p - buf));
    packet.m_nBodySize = static_cast<uint32_t>(p - buf);
    // Queued, so librtmp matches the server's _result and goes on to
    // createStream and publish.
    return RTMP_SendPacket(m_rtmp, &packet, TRUE);
}

int ObRtmpMuxer::handshakeAndConnect()
{
    // Set Chunk Size, announced right after the handshake.
    RTMPPacket chunk;
    std::memset(&chunk, 0, sizeof(chunk));
    char chunkStorage[RTMP_MAX_HEADER_SIZE + 4];
    chunk.m_nChannel = 0x02;
    chunk.m_headerType = RTMP_PACKET_SIZE_LARGE;
    chunk.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
    chunk.m_nTimeStamp = 0;
    chunk.m_nInfoField2 = 0;
    chunk.m_body = chunkStorage + RTMP_MAX_HEADER_SIZE;
    chunk.m_nBodySize = 4;
    AMF_EncodeInt32(chunk.m_body, chunk.m_body + 4, en_ChunkSize);
    int ok = RTMP_Connect1(m_rtmp, &chunk);
    if (!ok) return 0;
    // From here on librtmp splits its messages at the size just announced. Left at the old value,
    // the two sides would disagree on where a chunk ends.
    m_rtmp->m_outChunkSize = en_ChunkSize;
    return sendConnectCommand();
}

// Tells whether a command body refuses a call this session depends on; *why then holds the reason
// and *publishing whether the publish was meant. False leaves the message to librtmp, also when it
// does not decode or is an _error that matches no pending call.
bool ObRtmpMuxer::refusedCall(const std::string& body, std::string* why, bool* publishing)
{
    // An _error answers one of our calls; librtmp only logs it and would
    // wait on for a reply that never comes. Those of connect, createStream
    // and publish (a stream key the server does not take) end the attempt;
    // a server may answer the optional calls around publish so without
    // refusing anything. A publish is also refused by an onStatus of level
    // "error" (a name taken, "Already publishing"), which librtmp ignores.
    const bool error = body.size() >= 10 && body.compare(0, 9, std::string("\x02\x00\x06_error", 9)) == 0;
    // Both prefixes are the encoded name: marker 0x02, a two-byte length, then the text, so _error
    // takes 1 + 2 + 6 = 9 bytes and onStatus 11. The explicit lengths keep the zero byte from
    // ending the literals early.
    const bool status = body.size() >= 12 && body.compare(0, 11, std::string("\x02\x00\x08onStatus", 11)) == 0;
    if (!error && !status) return false;
    AMFObject obj;
    if (AMF_Decode(&obj, body.data(), static_cast<int>(body.size()), FALSE) < 0) return false;
    // info shares obj's properties instead of owning a copy, so only obj is reset, after text()
    // has copied what is needed. Zeroed here, it yields empty strings when the fourth value is not
    // an object.
    AMFObject info;
    std::memset(&info, 0, sizeof(info));
    AMFObjectProperty* infoProp = AMF_GetProp(&obj, nullptr, 3);
    if (AMFProp_GetType(infoProp) == AMF_OBJECT) AMFProp_GetObject(infoProp, &info);
    auto text = [&info](const char* key) {
        AVal name = aval(key);
        AVal v = {nullptr, 0};
        AMFObjectProperty* prop = AMF_GetProp(&info, &name, -1);
        if (AMFProp_GetType(prop) == AMF_STRING) AMFProp_GetString(prop, &v);
        return v.av_len > 0 ? std::string(v.av_val, static_cast<size_t>(std::min(v.av_len, 200))) : std::string();
    };
    bool ours = false;
    *publishing = false;
    for (int i = 0; i < m_rtmp->m_numCalls; ++i) {
        const AVal& name = m_rtmp->m_methodCalls[i].name;
        const std::string call(name.av_val, static_cast<size_t>(name.av_len));
        if (status) {
            // Not tied to a call: it answers the publish once that is asked.
            if (call == "publish") *publishing = true;
            continue;
        }
        AMFObjectProperty* txnProp = AMF_GetProp(&obj, nullptr, 1);
        const double number = AMFProp_GetType(txnProp) == AMF_NUMBER ? AMFProp_GetNumber(txnProp) : -1;
        // The range is tested before the cast, since converting an out-of-range double to int is
        // undefined. A missing, negative, huge or NaN number becomes -1, which matches no call, as
        // they count from 1.
        const int txn = number >= 0 && number < 1e9 ? static_cast<int>(number) : -1;
        if (m_rtmp->m_methodCalls[i].num != txn) continue;
        *publishing = call == "publish";
        ours = call == "connect" || call == "createStream" || *publishing;
    }
    // Before publishing, a status of level error can only be a refusal.
    if (status) ours = text("level") == "error";
    if (ours) {
        const std::string description = text("description"), code = text("code");
        if (!description.empty() && !code.empty())
            *why = description + " (" + code + ")";
        else if (!description.empty() || !code.empty())
            *why = description + code;
        else
            *why = "no description";
        // The text comes from the server; control characters become spaces so that it stays on one
        // log line.
        for (char& c : *why)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        std::string lower = description;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Set only when the publish itself was refused with this wording in any letter case;
        // connect() clears it for each attempt.
        m_publishHeld = *publishing && lower.find("already publishing") != std::string::npos;
    }
    AMF_Reset(&obj);
    return ours;
}

// Runs until publishing starts, the session fails or the deadline passes. en_ServerSaid means the
// reason has already gone to fail(); for en_Lost it is in *why, unless an interrupt ended the
// loop.
ObRtmpMuxer::ConnectEnd ObRtmpMuxer::readConnectReplies(std::chrono::steady_clock::time_point deadline,
                                                        std::string* why)
{
    // The server's replies are read here, not by librtmp: each message is
    // bounded before it is kept, and librtmp gets only complete ones.
    ObRtmpChunkReader reader(en_MaxConnectMessage, en_MaxConnectPending);
    RTMPSockBuf& sb = m_rtmp->m_sb;
    if (sb.sb_size > 0) {
        // Bytes that came with the end of the handshake.
        reader.feed(sb.sb_start, static_cast<size_t>(sb.sb_size));
        // The reader now holds these bytes, so librtmp must not parse them a second time.
        sb.sb_size = 0;
    }
    std::vector<char> storage;
    char buf[4096];
    ConnectEnd result = en_Lost;
    auto said = [this, &result](const std::string& what) {
        fail(what);
        result = en_ServerSaid;
    };
    while (!m_interrupted.load()) {
        if (m_rtmp->m_bPlaying) {
            result = en_Published;
            break;
        }
        // librtmp closes on some refusals (onStatus failures) and on a
        // failed write of its replies.
        if (!RTMP_IsConnected(m_rtmp)) {
            *why = linkFailure();
            if (why->empty()) *why = "the session was ended while connecting";
            break;
        }
        ObRtmpChunkReader::Message msg;
        ObRtmpChunkReader::Result r = reader.next(&msg);
        if (r == ObRtmpChunkReader::en_TooLarge) {
            said("rtmp server announced a " + std::to_string(reader.largestAnnounced()) +
                 " byte message while connecting, more than " + std::to_string(static_cast<int>(en_MaxConnectMessage)));
            break;
        }
        if (r == ObRtmpChunkReader::en_Malformed) {
            said("rtmp server sent a malformed chunk while connecting");
            break;
        }
        if (r == ObRtmpChunkReader::en_Message) {
            if (msg.body.empty()) continue;
            if (msg.type == RTMP_PACKET_TYPE_CHUNK_SIZE) {
                if (msg.body.size() < 4) {
                    said("rtmp server sent a Set Chunk Size of " + std::to_string(msg.body.size()) +
                         " bytes while connecting, not 4");
                    break;
                }
                const uint32_t raw = static_cast<uint32_t>(AMF_DecodeInt32(msg.body.data()));
                // For example, 0x80001000 becomes 4096, while 0x80000000 leaves 0 and is refused
                // below.
                const uint32_t size = raw & 0x7fffffffu;
                if (size == 0) {
                    // The top bit is reserved; without it nothing is left.
                    said("rtmp server set a chunk size of " + std::to_string(raw) +
                         " while connecting, which leaves no room for data");
                    break;
                }
                // Takes effect before the next chunk is parsed. The message then goes on to
                // librtmp as well, so that its own chunk size stays in step.
                reader.setChunkSize(size);
            } else if (msg.type == 0x02) {  // Abort Message
                // The abort is not passed on, since librtmp holds no partial messages in this
                // phase.
                if (msg.body.size() >= 4) reader.abort(static_cast<int>(AMF_DecodeInt32(msg.body.data())));
                continue;
            }
            switch (msg.type) {
                case RTMP_PACKET_TYPE_CHUNK_SIZE:
                case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
                case RTMP_PACKET_TYPE_CONTROL:
                case RTMP_PACKET_TYPE_SERVER_BW:
                case RTMP_PACKET_TYPE_CLIENT_BW:
                case RTMP_PACKET_TYPE_FLEX_MESSAGE:
                case RTMP_PACKET_TYPE_INVOKE: {
                    std::string words;
                    bool publishing = false;
                    if (msg.type == RTMP_PACKET_TYPE_INVOKE && refusedCall(msg.body, &words, &publishing)) {
                        said(std::string("rtmp server refused ") + (publishing ? "the publish: " : "the connection: ") +
                             words);
                        break;
                    }
                    // librtmp expects header room in front of a body.
                    storage.assign(RTMP_MAX_HEADER_SIZE + msg.body.size(), 0);
                    std::memcpy(storage.data() + RTMP_MAX_HEADER_SIZE, msg.body.data(), msg.body.size());
                    RTMPPacket packet;
                    std::memset(&packet, 0, sizeof(packet));
                    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
                    packet.m_packetType = msg.type;
                    packet.m_nChannel = msg.csid;
                    packet.m_nTimeStamp = msg.timestamp;
                    packet.m_nInfoField2 = static_cast<int32_t>(msg.streamId);
                    packet.m_nBodySize = static_cast<uint32_t>(msg.body.size());
                    packet.m_nBytesRead = packet.m_nBodySize;
                    packet.m_body = storage.data() + RTMP_MAX_HEADER_SIZE;
                    // This drives the session on: librtmp answers the result of connect with
                    // createStream and that of createStream with publish, and sets m_bPlaying when
                    // the server confirms. The body belongs to storage, so it must not be freed as
                    // a librtmp packet.
                    RTMP_ClientPacket(m_rtmp, &packet);
                    break;
                }
                default:
                    break;  // media and shared objects mean nothing before publishing
            }
            // The break after a refusal only leaves the switch; this one ends the loop.
            if (result == en_ServerSaid) break;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Reached only when no complete message is left, so replies that have already arrived
        // still count.
        if (left.count() <= 0) {
            result = en_Late;
            break;
        }
        pollfd p{sb.sb_socket, POLLIN, 0};
        // With 30 ms left it waits 30, with 5000 left 100, so the deadline is kept and
        // m_interrupted is looked at in between.
        int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (n < 0 && errno != EINTR) {
            *why = std::string("cannot wait for the server: ") + std::strerror(errno);
            break;
        }
        if (n <= 0) continue;
        // The socket is in blocking mode; MSG_DONTWAIT keeps a wakeup without data from blocking
        // here.
        ssize_t got = ::recv(sb.sb_socket, buf, sizeof(buf), MSG_DONTWAIT);
        if (got == 0) {
            *why = "the server closed the connection while connecting";
            break;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            *why = errno == ECONNRESET ? std::string("the server reset the connection while connecting")
                                       : std::string("reading the server's replies failed: ") + std::strerror(errno);
            break;
        }
        reader.feed(buf, static_cast<size_t>(got));
    }
    m_largestAnnounced = reader.largestAnnounced();
    return result;
}

// Returns an empty string when the socket shows no cause, and the callers then use their own
// words. It must run before close(), which gives up both descriptors.
std::string ObRtmpMuxer::linkFailure() const
{
    // librtmp closes its own descriptor on a failure; ours still holds the
    // socket, whose state tells what the peer did.
    if (m_rtmp && m_rtmp->m_sb.sb_timedout)
        return "the server sent nothing for " + std::to_string(m_ioTimeoutMs) + " ms";
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (m_fd < 0 || getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::string();
    switch (info.tcpi_state) {
        case TCP_CLOSE:
            return "the server reset the connection";
        case TCP_CLOSE_WAIT:
        case TCP_LAST_ACK:
            return "the server closed the connection";
        default:
            return std::string();
    }
}

void ObRtmpMuxer::fail(const std::string& why)
{
    m_failure = why;
    obError("%s", why.c_str());
}

// Returns 1 once publishing has begun, en_Refused when the address itself is unusable and 0 for
// other failures. One deadline spans the TCP connect, the handshake and the replies, so time lost
// in one phase shortens the next. A failed attempt keeps its session until close(), which a new
// attempt calls first. Nothing here clears m_interrupted, so an interrupted object does not
// connect again.
int ObRtmpMuxer::connect()
{
    close();
    m_unsentLimited = false;
    m_failure.clear();
    m_publishHeld = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_connectDeadlineMs);
    RTMP_LogSetLevel(RTMP_LOGCRIT);
    m_rtmp = RTMP_Alloc();
    if (!m_rtmp) return 0;
    RTMP_Init(m_rtmp);
    m_rtmp->Link.timeout = en_IoTimeoutS;
    // A member, not a local: the parsed link points into this string for as long as m_rtmp lives.
    m_urlCopy = m_url;
    std::string why;
    if (!setupUrl(m_rtmp, m_urlCopy, &why)) {
        fail(why);
        return en_Refused;
    }
    m_rtmp->Link.flashVer = aval(kFlashVer);
    // Makes librtmp publish the stream instead of playing it. It must follow setupUrl(), because
    // the parse sets the protocol field to which this adds its flag.
    RTMP_EnableWrite(m_rtmp);
    if (!openSocket(deadline)) return 0;
    DeadlineWatch watch(deadline, m_fdLock, m_fd);
    if (!handshakeAndConnect()) {
        const bool late = watch.dismiss();
        if (m_interrupted.load()) return 0;
        if (late) {
            fail("rtmp handshake did not complete within " + std::to_string(m_connectDeadlineMs) + " ms");
        } else {
            why = linkFailure();
            fail(why.empty() ? std::string("rtmp handshake failed") : "rtmp handshake failed: " + why);
        }
        return 0;
    }
    const ConnectEnd end = readConnectReplies(deadline, &why);
    // The watch shuts the socket down at the deadline, which the reads may
    // have met as the server closing: the deadline is the reason then.
    const bool late = watch.dismiss();
    if (m_interrupted.load()) return 0;
    if (end == en_ServerSaid) return 0;
    if (late || end == en_Late) {
        fail("rtmp connect did not complete within " + std::to_string(m_connectDeadlineMs) + " ms");
        return 0;
    }
    if (end != en_Published) {
        fail("rtmp connect failed: " + why);
        return 0;
    }

    int fd = m_rtmp->m_sb.sb_socket;
    if (fd < 0) return 0;
    // A fixed send buffer would end the kernel's sizing of it; with the
    // unsent bound the kernel's own buffer is never the small one.
    m_unsentLimited = m_unsentLimit > 0 && limitUnsent(fd, m_unsentLimit);
    if (!m_unsentLimited) ensureSendBuffer(fd);
    return 1;
}

// With TCP_NOTSENT_LOWAT poll() reports the socket writable only while the bytes not yet sent are
// below the limit, so little data queues up in the kernel. False means the option was not
// accepted.
bool ObRtmpMuxer::limitUnsent(int fd, int bytes)
{
    int want = bytes;
    return setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &want, sizeof(want)) == 0;
}

int ObRtmpMuxer::socketFd() const
{
    return m_rtmp ? m_rtmp->m_sb.sb_socket : -1;
}

int64_t ObRtmpMuxer::bytesAcknowledged() const
{
    return ObTcpInfo::read(socketFd()).bytesAcked;
}

// Returns 1 for room to send, 0 when the wait ran out or a signal cut it short, and -1 when the
// connection is unusable or interrupted.
int ObRtmpMuxer::waitWritable(int ms)
{
    if (!m_rtmp || !RTMP_IsConnected(m_rtmp) || m_interrupted.load()) return -1;
    pollfd p{m_rtmp->m_sb.sb_socket, POLLOUT, 0};
    int n = ::poll(&p, 1, ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    // poll() reports these flags unasked, and they must win over POLLOUT, since a broken socket
    // can count as writable too.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    return m_interrupted.load() ? -1 : 1;
}

void ObRtmpMuxer::ensureSendBuffer(int fd)
{
    int sndbuf = 0;
    socklen_t len = sizeof(sndbuf);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0 && sndbuf < en_MinSendBuffer) {
        int want = en_MinSendBuffer;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof(want));
    }
}

// Closing m_fd does not end the connection: librtmp's duplicate keeps the socket open, so
// RTMP_Close() can still send its goodbyes. Both members are reset, so a repeated call, such as
// the destructor's, does nothing.
void ObRtmpMuxer::close()
{
    {
        std::lock_guard<std::mutex> lk(m_fdLock);
        if (m_fd >= 0) {
            // Wakes librtmp's own descriptor too: a hung server cannot hold
            // the goodbye messages of RTMP_Close.
            if (m_interrupted.load()) ::shutdown(m_fd, SHUT_RDWR);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (m_rtmp) {
        RTMP_Close(m_rtmp);  // closes the descriptor librtmp was given
        RTMP_Free(m_rtmp);
        m_rtmp = nullptr;
    }
}

// Works while another thread is inside connect() or a send. It leaves m_rtmp alone and closes
// nothing: the shutdown makes the blocked call fail, and close() is still needed afterwards.
void ObRtmpMuxer::interrupt()
{
    // Set before the shutdown, so a call woken by it finds the flag and keeps the failure quiet.
    m_interrupted.store(true);
    std::lock_guard<std::mutex> lk(m_fdLock);
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void ObRtmpMuxer::abandon()
{
    std::lock_guard<std::mutex> lk(m_fdLock);
    if (m_fd >= 0) {
        // Linger on with zero seconds: the final close drops unsent data and resets the
        // connection. The option belongs to the socket, so it holds for librtmp's descriptor too.
        linger reset{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::shutdown(m_fd, SHUT_RDWR);  // the goodbyes fail at once
    }
}

int ObRtmpMuxer::sendMessage(uint8_t type, int channel, const MStream& body, int64_t timestamp)
{
    if (!m_rtmp || !RTMP_IsConnected(m_rtmp) || m_interrupted.load()) return 0;
    if (m_roomWait) return writeMessage(type, channel, body, timestamp);
    // librtmp writes the chunk header in front of the body. The buffer is
    // kept between messages: no allocation and no zero-fill per packet.
    const size_t need = RTMP_MAX_HEADER_SIZE + static_cast<size_t>(body.size());
    if (m_sendBuffer.size() < need) m_sendBuffer.resize(need);
    RTMPPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.m_nChannel = channel;
    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet.m_packetType = type;
    // Only the low 32 bits travel, so the stamp wraps: 4294967301 is sent as 5.
    packet.m_nTimeStamp = static_cast<uint32_t>(timestamp);
    packet.m_hasAbsTimestamp = 1;
    packet.m_nInfoField2 = m_rtmp->m_stream_id;
    packet.m_body = m_sendBuffer.data() + RTMP_MAX_HEADER_SIZE;
    // The copy also protects the caller's body, because librtmp overwrites bytes it has already
    // sent with the headers of later chunks.
    std::memcpy(packet.m_body, body.data(), static_cast<size_t>(body.size()));
    packet.m_nBodySize = static_cast<uint32_t>(body.size());
    if (!RTMP_SendPacket(m_rtmp, &packet, FALSE)) {
        if (!m_interrupted.load()) std::fprintf(stderr, "RTMP_SendPacket error\n");
        return 0;
    }
    return 1;
}

// Lays out the complete message in m_sendBuffer, then sends it without blocking. For 300 bytes in
// 128-byte chunks and a short stamp that is 12 + 128 + 1 + 128 + 1 + 44 = 314 bytes. A return of 0
// can leave part of a message on the wire, after which the connection cannot carry another.
int ObRtmpMuxer::writeMessage(uint8_t type, int channel, const MStream& body, int64_t timestamp)
{
    // A full header on each message (as the librtmp path sends it), then a
    // one-byte header per later chunk, the extended stamp after each header.
    const uint32_t ts = static_cast<uint32_t>(timestamp);
    // 0xffffff in the three-byte field announces four more bytes, so a stamp of exactly 16777215
    // needs them as well.
    const bool extended = ts >= 0xffffff;
    const size_t size = static_cast<size_t>(body.size());
    const size_t chunk = m_rtmp->m_outChunkSize > 0 ? static_cast<size_t>(m_rtmp->m_outChunkSize) : 128;
    std::vector<char>& out = m_sendBuffer;
    out.clear();
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    out.push_back(static_cast<char>(channel & 0x3f));
    put(extended ? 0xffffff : ts, 3);
    put(static_cast<uint32_t>(size), 3);
    out.push_back(static_cast<char>(type));
    const uint32_t stream = static_cast<uint32_t>(m_rtmp->m_stream_id);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((stream >> (8 * i)) & 0xff));  // little-endian
    if (extended) put(ts, 4);
    // An empty body skips the loop, and the header goes out alone.
    for (size_t at = 0; at < size; at += chunk) {
        if (at > 0) {
            out.push_back(static_cast<char>(0xc0 | (channel & 0x3f)));
            if (extended) put(ts, 4);
        }
        out.insert(out.end(), body.data() + at, body.data() + std::min(size, at + chunk));
    }
    const int fd = m_rtmp->m_sb.sb_socket;
    size_t done = 0;
    while (done < out.size()) {
        if (m_interrupted.load()) return 0;
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE. MSG_DONTWAIT
        // reports a full buffer at once, so the waiting happens below, where it can be given up.
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            m_bytesWritten += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (!m_interrupted.load()) std::fprintf(stderr, "RTMP send error %d\n", n < 0 ? errno : 0);
            return 0;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, en_RoomWaitMs);
        if (ready < 0 && errno != EINTR) return 0;
        // After en_RoomWaitMs without room, m_roomWait decides whether to go on; false abandons
        // the message. If poll() woke for an error instead, the next send() reports it.
        if (ready == 0 && !m_roomWait()) return 0;
    }
    return 1;
}

int ObRtmpMuxer::sendMetaData(const FlvMetaData& meta)
{
    m_metaData = meta.body();
    // Oversized metadata is refused, not cut; the caller sees the same 0 as for a failed send.
    if (m_metaData.size() > 2048) return 0;
    return sendMessage(RTMP_PACKET_TYPE_INFO, 0x03, m_metaData, 0);
}

// Video and audio use chunk streams of their own, 4 and 5, apart from 3, which carries the connect
// command and the metadata.
int ObRtmpMuxer::sendVideo(const MStream& body, int64_t timestamp)
{
    return sendMessage(RTMP_PACKET_TYPE_VIDEO, 0x04, body, timestamp);
}

int ObRtmpMuxer::sendAudio(const MStream& body, int64_t timestamp)
{
    return sendMessage(RTMP_PACKET_TYPE_AUDIO, 0x05, body, timestamp);
}
