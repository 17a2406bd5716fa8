/*
 * Encodes fixed-size blocks of 16-bit PCM to raw AAC with FAAC. init opens and configures the
 * library, fixes the block size and builds the sequence header that describes the stream; encode
 * then turns each block into at most one packet body. close releases the library handle, after
 * which encode fails until the next successful init.
 */
#include "ObAudioEncoder.h"

#include "ObLog.h"

#include <faac.h>

#include <cstdlib>

ObAudioEncoder_AAC::~ObAudioEncoder_AAC()
{
    close();
}

// Call close before a second init on the same object, as m_handle is simply overwritten.
bool ObAudioEncoder_AAC::init(int sampleRate, int channels, int bitrate)
{
    if (channels < 1 || channels > 6) return false;
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bitrate = bitrate;
    obTrace("AAC  info : sample   %d", sampleRate);
    obTrace("AAC  info : channels %d", channels);
    obTrace("AAC  info : bitrate  %d", bitrate);

    faacEncHandle h = faacEncOpen(static_cast<unsigned long>(sampleRate), static_cast<unsigned int>(channels),
                                  &m_inputSamples, &m_maxOutputBytes);
    if (!h) {
        obError("faacEncOpen failed");
        return false;
    }
    faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(h);
    // Compare with the configuration version of the installed library.
    if (!cfg || cfg->version != FAAC_CFG_VERSION) {
        faacEncClose(h);
        obError("faacEncGetCurrentConfiguration failed");
        return false;
    }
    m_handle = h;
    m_output.assign(m_maxOutputBytes, 0);
    cfg->mpegVersion = MPEG4;
    // Low Complexity: what players expect, and the only profile the library accepts.
    cfg->aacObjectType = LOW;
    cfg->allowMidside = 1;
    cfg->useLfe = 1;
    cfg->useTns = 1;
    // FAAC takes the rate per channel: 128000 for stereo becomes 64000.
    cfg->bitRate = static_cast<unsigned long>(bitrate / channels);
    cfg->bandWidth = 0;
    cfg->quantqual = 100;
    cfg->outputFormat = 0;  // raw, no ADTS
    cfg->inputFormat = FAAC_INPUT_16BIT;
    cfg->shortctl = SHORTCTL_NORMAL;
    if (!faacEncSetConfiguration(h, cfg)) {
        obError("faacEncSetConfiguration failed");
        close();
        return false;
    }
    // The sample count covers all channels at two bytes each: 2048 for a stereo block gives 4096
    // bytes.
    m_inputBytes = static_cast<int>(m_inputSamples * 2);

    unsigned char* asc = nullptr;
    unsigned long ascSize = 0;
    if (faacEncGetDecoderSpecificInfo(h, &asc, &ascSize) != 0) ascSize = 0;
    obTrace("aac encoder extradata_size=%d", static_cast<int>(ascSize));
    m_sequenceHeader = MStream();
    m_sequenceHeader.write1Bytes(0xAF);
    m_sequenceHeader.write1Bytes(0x00);
    if (asc && ascSize) m_sequenceHeader.writeString(reinterpret_cast<const char*>(asc), static_cast<int>(ascSize));
    // The library allocates this buffer and leaves it to the caller to free.
    std::free(asc);
    return true;
}

void ObAudioEncoder_AAC::close()
{
    if (m_handle) {
        faacEncClose(static_cast<faacEncHandle>(m_handle));
        m_handle = nullptr;
    }
    m_output.clear();
}

bool ObAudioEncoder_AAC::encode(const MString& in, MStream& out)
{
    if (!m_handle) return false;
    // The library is told to read m_inputSamples samples whatever the block holds, so a shorter
    // block would be read past its end.
    if (in.size() != m_inputBytes) {
        obError("aac data is too not equa to %d", m_inputBytes);
        return false;
    }
    int n = faacEncEncode(
        static_cast<faacEncHandle>(m_handle), reinterpret_cast<int32_t*>(const_cast<char*>(in.data())),
        static_cast<unsigned int>(m_inputSamples), m_output.data(), static_cast<unsigned int>(m_output.size()));
    obInfo("aac ori data %d , encode data %d", in.size(), n);
    if (n < 0) {
        obError("faacEncEncode failed, aac ori data %d , encode data %d", in.size(), n);
        return false;
    }
    // FAAC buffers its first blocks; success with out untouched tells the caller there is nothing
    // to send yet.
    if (n == 0) {
        obTrace("audio frame delayed in encoder.");
        return true;
    }
    out.write1Bytes(0xAF);
    out.write1Bytes(0x01);
    out.writeString(reinterpret_cast<const char*>(m_output.data()), n);
    return true;
}

float ObAudioEncoder_AAC::frameDuration()
{
    if (m_sampleRate <= 0 || m_channels <= 0) return 0.f;
    // 4096 bytes of 44100 Hz stereo give 4096000 / 176400, about 23.2 ms.
    return static_cast<float>(m_inputBytes) * 1000.f / static_cast<float>(m_sampleRate * 2 * m_channels);
}
