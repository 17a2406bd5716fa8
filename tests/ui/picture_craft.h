// Pictures made for the decoder's tests and bench: well-formed ones of every
// kind the decoders meet, and hostile ones that are small files but costly
// to decode (text chunks that inflate to megabytes, JPEGs of thousands of
// scans, GIFs of clear codes or of empty extension blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace picturecraft {

// ---------------------------------------------------------------- PNG --
std::string PngChunk(const char* type, const std::string& data);
// Chunks put right after IHDR (text and the like may go anywhere before IEND).
std::string InsertAfterIhdr(const std::string& png, const std::string& chunks);

struct TPngSpec {
  int w = 16, h = 16;
  int colorType = 6;  // PNG's: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int depth = 8;
  bool interlaced = false;
  bool trns = false;   // a tRNS chunk (grey, RGB: a key colour; palette: alphas)
  bool gamma = false;  // gAMA, cHRM and sRGB chunks
  int texts = 0;       // tEXt, zTXt and iTXt chunks, `texts` of each
  uint32_t seed = 1;   // the pixels are noise from it, with every alpha kind
};
// Written by libpng.
std::string WritePng(const TPngSpec& spec);

// `count` zTXt and `count` iTXt chunks, each of which inflates to `inflated`
// bytes (compressed once: each is a few kilobytes for a few megabytes).
std::string TextBombChunks(int count, size_t inflated);
// A valid 1 x 1 RGBA PNG whose zlib stream goes on after its one row with
// `zeros` more bytes of zeros (a stream no row needs).
std::string TrailingDataPng(uint8_t r, uint8_t g, uint8_t b, uint8_t a, size_t zeros);

// ---------------------------------------------------------------- JPEG --
struct TScan {
  int comps = 1;
  int component[4] = {0, 0, 0, 0};
  int Ss = 0, Se = 0, Ah = 0, Al = 0;
};
struct TJpegSpec {
  int w = 64, h = 64;
  int components = 3;  // 1 grey, 3 colour
  int quality = 90;
  bool progressive = false;   // libjpeg's standard progressive script...
  std::vector<TScan> script;  // ...or this one, when not empty
  int restartInterval = 0;    // in MCUs
  bool fullChroma = false;    // 4:4:4 rather than libjpeg's 4:2:0
  uint32_t seed = 1;
};
// Written by libjpeg.
std::string WriteJpeg(const TJpegSpec& spec);
// The longest scan script libjpeg's encoder accepts, cut to `maxScans`: for
// each component every DC bit, then for each AC coefficient alone every
// bit, by successive approximation (704 scans a component).
std::vector<TScan> LongestScript(int components, size_t maxScans);
// A script of one DC scan of every component at full precision, then one
// AC scan of each component.
std::vector<TScan> DcFirstScript(int components);
// The file with its first scan (with its entropy-coded data) repeated
// `times` more times right after it.
std::string RepeatFirstScan(const std::string& jpeg, int times);
// The same with the scan numbered `index` (from 0).
std::string RepeatScan(const std::string& jpeg, int index, int times);
// Decoded by plain libjpeg (RGB rows, w x h x 3), as a reference; empty on
// failure.
std::vector<unsigned char> ReferenceJpegRgb(const std::string& jpeg, int* w, int* h);

// ---------------------------------------------------------------- GIF --
// One frame per frame, each frameW x frameH at (0, 0) on a screenW x
// screenH screen, of noise in a palette of `colors` (2..256), written by
// giflib; `disposal` is a GIF disposal mode for every frame.
std::string FramesGif(int screenW, int screenH, int frames, int frameW, int frameH, int colors,
                      int disposal, bool interlaced, uint32_t seed);
// A w x h single-frame GIF of the given indices (row order), LZW-coded here
// with `minCodeSize` and never a clear code once the table is full (the
// "deferred clear" giflib's encoder does not write).
std::string UnclearedGif(int w, int h, const std::vector<uint8_t>& indices, int colors);
// A 1 x 1 GIF whose pixel is preceded by about `lzwBytes` bytes of clear codes.
std::string ClearCodeGif(size_t lzwBytes);
// A 1 x 1 GIF with `records` empty extension records before its frame.
std::string ExtensionFloodGif(size_t records);
// A GIF of w x h frames of `colors` (a power of two, 4 or more), each
// frame's LZW codes as given (the clear and end codes included), written at
// the widths a decoder reads them: codes past the table can be written.
std::string CodesGif(int w, int h, int colors, const std::vector<std::vector<int>>& frames);

}  // namespace picturecraft
