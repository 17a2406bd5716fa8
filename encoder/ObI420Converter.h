// BGR frames to planar I420 through libswscale's vectorised converters; a
// change of size is scaled in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>

struct SwsContext;

class ObI420Converter
{
public:
    ObI420Converter() = default;
    ~ObI420Converter();
    ObI420Converter(const ObI420Converter&) = delete;
    ObI420Converter& operator=(const ObI420Converter&) = delete;

    // Bytes of an I420 picture of that size (both even).
    static size_t i420Size(int width, int height)
    {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    }

    // bgr: srcHeight rows of `stride` bytes; i420: i420Size(dstWidth,
    // dstHeight) bytes, planes packed without padding, BT.601 video range.
    // Sizes must be positive and the output size even. False when the
    // converter cannot be set up for these sizes.
    bool convert(const uint8_t* bgr, size_t stride, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                 uint8_t* i420);

private:
    SwsContext* m_ctx = nullptr;  // kept while the sizes stay the same
};
