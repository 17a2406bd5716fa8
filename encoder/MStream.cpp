/*
 * Appends numbers and strings to a byte buffer, most significant byte first, and reads them back
 * in the same order. Writers add at the end of the inherited m_data, while readers move m_pos, so
 * the two don't disturb each other. Each reader checks left() before it takes bytes, because
 * readBE doesn't.
 */
#include "MStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

MString::MString(const char* text) : m_data(text ? text : "") {}

MString::MString(const char* data, int length)
{
    if (data && length > 0) m_data.assign(data, static_cast<size_t>(length));
}

MString& MString::sprintf(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have, so a 2000-character result is cut to
    // the 1023 held in buf. A negative result, an error, appends nothing.
    if (n > 0) m_data.append(buf, static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1);
    return *this;
}

void MStream::write1Bytes(uint8_t v)
{
    m_data.push_back(static_cast<char>(v));
}

void MStream::write2Bytes(int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    m_data.push_back(static_cast<char>(u >> 8));
    m_data.push_back(static_cast<char>(u));
}

// Only the low 24 bits are kept: 0x01234567 is written as 23 45 67.
void MStream::write3Bytes(int v)
{
    uint32_t u = static_cast<uint32_t>(v);
    m_data.push_back(static_cast<char>(u >> 16));
    m_data.push_back(static_cast<char>(u >> 8));
    m_data.push_back(static_cast<char>(u));
}

void MStream::write4Bytes(int v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) m_data.push_back(static_cast<char>(u >> shift));
}

void MStream::write8Bytes(int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    for (int shift = 56; shift >= 0; shift -= 8) m_data.push_back(static_cast<char>(u >> shift));
}

// Writes the bit pattern, not a converted number: 1.0 becomes 3F F0 and six zero bytes.
void MStream::write8Bytes(double v)
{
    int64_t bits;
    static_assert(sizeof(bits) == sizeof(v), "IEEE double expected");
    std::memcpy(&bits, &v, sizeof(bits));
    write8Bytes(bits);
}

void MStream::writeString(const MString& s)
{
    m_data.append(s.str());
}

void MStream::writeString(const char* data, int length)
{
    if (data && length > 0) m_data.append(data, static_cast<size_t>(length));
}

// The caller must have checked that n bytes are left; n is at most 8.
uint64_t MStream::readBE(int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(m_data[static_cast<size_t>(m_pos + i)]);
    m_pos += n;
    return v;
}

int MStream::read1Bytes(uint8_t& v)
{
    if (left() < 1) return -2;
    v = static_cast<uint8_t>(readBE(1));
    return 0;
}

int MStream::read2Bytes(int16_t& v)
{
    if (left() < 2) return -2;
    v = static_cast<int16_t>(static_cast<uint16_t>(readBE(2)));
    return 0;
}

// The sign isn't restored: -1 written with write3Bytes reads back as 16777215.
int MStream::read3Bytes(int& v)
{
    if (left() < 3) return -2;
    v = static_cast<int>(readBE(3));
    return 0;
}

int MStream::read4Bytes(int& v)
{
    if (left() < 4) return -2;
    v = static_cast<int>(static_cast<uint32_t>(readBE(4)));
    return 0;
}

int MStream::read8Bytes(double& v)
{
    if (left() < 8) return -2;
    uint64_t bits = readBE(8);
    std::memcpy(&v, &bits, sizeof(v));
    return 0;
}

int MStream::readString(short length, MString& out)
{
    if (length < 0 || left() < length) return -2;
    out = MString(m_data.data() + m_pos, length);
    m_pos += length;
    return 0;
}

// Landing exactly on the end is refused too: with 10 bytes and position 4, skip(5) works and
// skip(6) returns -3.
int MStream::skip(int n)
{
    int next = m_pos + n;
    if (next < 0 || next >= size()) return -3;
    m_pos = next;
    return 0;
}

// Shows bytes from the read position on without moving it.
void MStream::print(int count) const
{
    int n = count < left() ? count : left();
    for (int i = 0; i < n; ++i) std::printf("%02x  ", static_cast<uint8_t>(m_data[static_cast<size_t>(m_pos + i)]));
    std::printf("\n");
}
