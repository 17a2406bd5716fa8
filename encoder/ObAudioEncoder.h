// Audio encoding: the encoder interface and its AAC form over FAAC.
#pragma once

#include "MStream.h"

#include <vector>

// The order of use is init, then encode for blocks of inputBytes() bytes, then close; read
// sequenceHeader() only after init has succeeded.
class ObAudioEncoderAbstract
{
public:
    virtual ~ObAudioEncoderAbstract() = default;
    virtual bool init(int sampleRate, int channels, int bitrate) = 0;
    virtual void close() = 0;
    // True with out still empty means the block was accepted but no frame came out yet; false
    // means it was rejected or encoding failed.
    virtual bool encode(const MString& in, MStream& out) = 0;
    virtual int inputBytes() = 0;       // exact size of one input block
    virtual float frameDuration() = 0;  // ms per block

    const MStream& sequenceHeader() const { return m_sequenceHeader; }

protected:
    MStream m_sequenceHeader;
};

class ObAudioEncoder_AAC : public ObAudioEncoderAbstract
{
public:
    ObAudioEncoder_AAC() = default;
    ~ObAudioEncoder_AAC() override;

    bool init(int sampleRate, int channels, int bitrate) override;
    void close() override;
    bool encode(const MString& in, MStream& out) override;
    int inputBytes() override { return m_inputBytes; }
    float frameDuration() override;

private:
    int m_sampleRate = 0;
    int m_channels = 0;
    int m_bitrate = 0;
    unsigned long m_inputSamples = 0;
    unsigned long m_maxOutputBytes = 0;
    int m_inputBytes = 0;
    void* m_handle = nullptr;  // faacEncHandle
    // Receives one encoded frame; sized from m_maxOutputBytes so the largest frame fits.
    std::vector<unsigned char> m_output;
};
