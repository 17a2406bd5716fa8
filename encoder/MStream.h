// Byte strings and a growable big-endian byte stream in which every packet
// payload (FLV tag bodies, AMF metadata) is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MString
{
public:
    MString() = default;
    MString(const char* text);
    MString(const char* data, int length);
    MString(const std::string& s) : m_data(s) {}
    MString(const MString& other) = default;
    MString& operator=(const MString& other) = default;
    virtual ~MString() = default;

    // Appends the formatted text, at most 1023 characters.
    MString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* data() const { return m_data.data(); }
    int size() const { return static_cast<int>(m_data.size()); }
    bool empty() const { return m_data.empty(); }
    void clear() { m_data.clear(); }
    const std::string& str() const { return m_data; }
    bool operator==(const MString& o) const { return m_data == o.m_data; }

protected:
    std::string m_data;
};

using MStringList = std::vector<MString>;

class MStream : public MString
{
public:
    MStream() = default;

    void write1Bytes(uint8_t v);
    void write2Bytes(int16_t v);
    void write3Bytes(int v);
    void write4Bytes(int v);
    void write8Bytes(int64_t v);
    void write8Bytes(double v);
    void writeString(const MString& s);
    void writeString(const char* data, int length);
    // Room for n more bytes, so a payload built piece by piece grows once.
    void reserveMore(int n)
    {
        if (n > 0) m_data.reserve(m_data.size() + static_cast<size_t>(n));
    }

    // Readers return 0, or -2 when fewer bytes are left than they need; the
    // position then stays where it was.
    int read1Bytes(uint8_t& v);
    int read2Bytes(int16_t& v);
    int read3Bytes(int& v);
    int read4Bytes(int& v);
    int read8Bytes(double& v);
    int readString(short length, MString& out);

    int left() const { return size() - m_pos; }
    int skip(int n);  // 0, or -3 when the new position is negative or at/past the end
    void reset() { m_pos = 0; }
    bool end() const { return m_pos == size(); }
    int pos() const { return m_pos; }
    void print(int count) const;

private:
    uint64_t readBE(int n);
    int m_pos = 0;
};
