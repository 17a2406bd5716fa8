/*
 * Scales and converts BGR frames into packed planar I420 through one libswscale context, which the
 * object owns and reuses from call to call.
 */
#include "ObI420Converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <climits>

ObI420Converter::~ObI420Converter()
{
    sws_freeContext(m_ctx);
}

bool ObI420Converter::convert(const uint8_t* bgr, size_t stride, int srcWidth, int srcHeight, int dstWidth,
                              int dstHeight, uint8_t* i420)
{
    // Even output sizes let the chroma planes halve exactly; the stride must cover a whole row and
    // fit libswscale's int.
    if (!bgr || !i420 || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || (dstWidth & 1) ||
        (dstHeight & 1) || stride < static_cast<size_t>(srcWidth) * 3 || stride > INT_MAX)
        return false;
    // Returns the same context while the parameters stay the same.
    m_ctx = sws_getCachedContext(m_ctx, srcWidth, srcHeight, AV_PIX_FMT_BGR24, dstWidth, dstHeight, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_ctx) return false;
    const uint8_t* src[4] = {bgr, nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(stride), 0, 0, 0};
    // At 640x480 luma is 307200, so U starts there and V at 384000, ending at 460800.
    const size_t luma = static_cast<size_t>(dstWidth) * static_cast<size_t>(dstHeight);
    uint8_t* dst[4] = {i420, i420 + luma, i420 + luma + luma / 4, nullptr};
    const int dstStride[4] = {dstWidth, dstWidth / 2, dstWidth / 2, 0};
    return sws_scale(m_ctx, src, srcStride, 0, srcHeight, dst, dstStride) == dstHeight;
}
