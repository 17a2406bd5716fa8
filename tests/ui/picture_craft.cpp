/*
 * Builds PNG, JPEG and GIF files in memory and returns them as byte strings; one function goes the
 * other way and decodes a JPEG to RGB for comparison. Ordinary pictures are written through
 * libpng, libjpeg and giflib, while unusual layouts are put together by hand from chunks, scans or
 * LZW codes. Pixel noise comes from a seed that the caller supplies and the functions step along,
 * so equal arguments give equal pixels. Errors raised inside libpng and libjpeg come back through
 * setjmp and end as an empty result. No state is kept between calls.
 */
#include "picture_craft.h"

#include <gif_lib.h>
#include <png.h>
#include <setjmp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace picturecraft {

namespace {

// Advances the caller's seed in place and returns its upper 24 bits. The low bits of such a
// generator repeat after very few steps, so they are dropped.
uint32_t Next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

void PutBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void AppendPng(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void FlushPng(png_structp) {}

}  // namespace

// The length field counts only the data, while the CRC covers type and data together, which is why
// those two are joined first. Four bytes are read from type. An empty data string still gives a
// valid 12-byte chunk.
std::string PngChunk(const char* type, const std::string& data) {
  std::string out;
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

std::string InsertAfterIhdr(const std::string& png, const std::string& chunks) {
  const size_t at = 8 + 8 + 13 + 4;  // signature, IHDR's length, type, data and CRC
  // The cut is at byte 33, found by size alone and not by parsing. Input too short to hold an IHDR
  // comes back unchanged.
  if (png.size() < at) return png;
  return png.substr(0, at) + chunks + png.substr(at);
}

std::string WritePng(const TPngSpec& s) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  // Indexed by the PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. Types 1
  // and 5 do not exist, so their zeros only fill the gaps.
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  // Rounds up to whole bytes, since PNG rows start on a byte boundary: 5 pixels of 1-bit grey need
  // (5 + 7) / 8 = 1 byte.
  const size_t rowBytes = (static_cast<size_t>(s.w) * channels[s.colorType] * s.depth + 7) / 8;
  std::vector<unsigned char> pixels(rowBytes * s.h);
  std::vector<png_bytep> rows(s.h);
  uint32_t seed = s.seed;
  for (auto& b : pixels) b = static_cast<unsigned char>(Next(seed));
  // Every kind of alpha: clear, opaque and between.
  if ((s.colorType == 4 || s.colorType == 6) && s.depth == 8) {
    const size_t px = static_cast<size_t>(channels[s.colorType]);
    for (size_t i = 0; i < pixels.size() / px; ++i) {
      unsigned char& a = pixels[i * px + px - 1];
      if (i % 5 == 0) a = 0;
      // Runs after the test for 5, so pixel 35, which meets both, ends up opaque.
      if (i % 7 == 0) a = 255;
    }
  }
  // The first pixel is 0 in every sample: the tRNS key colour of grey and RGB.
  for (size_t i = 0; i < std::min<size_t>(rowBytes, 8); ++i) pixels[i] = 0;
  for (int y = 0; y < s.h; ++y) rows[y] = pixels.data() + rowBytes * y;
  png_color palette[256];
  png_byte alphas[256];
  png_text texts[3 * 64];
  std::vector<std::string> textBodies;
  for (int i = 0; i < 256; ++i) {
    palette[i].red = static_cast<png_byte>(Next(seed));
    palette[i].green = static_cast<png_byte>(Next(seed));
    palette[i].blue = static_cast<png_byte>(Next(seed));
    // Cycles through clear, opaque and mixed entries. The mixed ones keep the low byte of i * 37,
    // so entry 2 gets 74 and entry 8 gets 296 - 256 = 40.
    alphas[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : static_cast<png_byte>(i * 37);
  }
  // libpng reports errors by jumping here. The vectors and strings that own memory are declared
  // above this point, so the return still destroys them, and the partly written out is dropped in
  // favour of an empty string.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, AppendPng, FlushPng);
  png_set_IHDR(png, info, s.w, s.h, s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
    // A full palette for the depth, 16 entries at 4 bits, so that no random index in the pixels
    // can fall outside it.
    const int n = 1 << s.depth;
    png_set_PLTE(png, info, palette, n);
    if (s.trns) png_set_tRNS(png, info, alphas, n, nullptr);
  } else if (s.trns && (s.colorType == PNG_COLOR_TYPE_GRAY || s.colorType == PNG_COLOR_TYPE_RGB)) {
    // An all-zero key matches the first pixel, which was cleared above.
    png_color_16 key{};
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (s.gamma) {
    png_set_gAMA(png, info, 1.0 / 2.2);
    png_set_cHRM(png, info, 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  // Each unit of s.texts makes three entries, and the array has room for 64 such groups.
  const int nTexts = std::min(s.texts, 64);
  // The texts array points into these strings, so room is reserved up front to keep them from
  // moving as more are added.
  textBodies.reserve(static_cast<size_t>(nTexts) * 3);
  for (int i = 0; i < nTexts * 3; ++i) {
    textBodies.push_back("text " + std::to_string(i) + std::string(200, 'x'));
    texts[i] = png_text{};
    // Rotates through the three kinds of text chunk: entry 0 is a plain tEXt, entry 1 a zTXt and
    // entry 2 a compressed iTXt.
    texts[i].compression = i % 3 == 0   ? PNG_TEXT_COMPRESSION_NONE
                           : i % 3 == 1 ? PNG_TEXT_COMPRESSION_zTXt
                                        : PNG_ITXT_COMPRESSION_zTXt;
    texts[i].key = const_cast<char*>("Comment");
    texts[i].text = const_cast<char*>(textBodies.back().c_str());
  }
  if (nTexts) png_set_text(png, info, texts, nTexts * 3);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Compresses one run of equal letters and uses that stream in both chunk kinds, so a count of 2
// gives four chunks that each inflate to the full size. The result is bare chunks, not a PNG;
// InsertAfterIhdr can place them in one.
std::string TextBombChunks(int count, size_t inflated) {
  const std::string text(inflated, 'A');
  uLongf size = compressBound(text.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
            text.size(), 9);
  // compressBound gave only an upper limit; compress2 has since set size to the bytes really used.
  z.resize(size);
  // The explicit length keeps the NUL bytes: seven letters, the terminator and compression method
  // 0.
  const std::string ztxt = PngChunk("zTXt", std::string("Comment\0\0", 9) + z);
  // Twelve bytes of header: the keyword and its terminator, compression flag 1, method 0, then an
  // empty language tag and an empty translated keyword, each just a terminator.
  const std::string itxt = PngChunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + z);
  std::string out;
  for (int i = 0; i < count; ++i) out += ztxt + itxt;
  return out;
}

// Makes a 1 x 1 picture whose zlib stream goes on after the only row. The picture needs 5 inflated
// bytes, and everything beyond them is surplus in the same stream.
std::string TrailingDataPng(uint8_t r, uint8_t g, uint8_t b, uint8_t a, size_t zeros) {
  std::string ihdr;
  PutBigEndian32(ihdr, 1);
  PutBigEndian32(ihdr, 1);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  // The one row (no filter), then the zeros, in one zlib stream.
  z_stream z{};
  deflateInit(&z, 9);
  std::string idat;
  std::vector<unsigned char> in(64 * 1024, 0), out(64 * 1024);
  const unsigned char row[5] = {0, r, g, b, a};
  size_t left = zeros;
  bool first = true;
  int flush = Z_NO_FLUSH;
  do {
    if (first) {
      z.next_in = const_cast<Bytef*>(row);
      z.avail_in = sizeof row;
      first = false;
    } else {
      // The zero buffer is fed again for every round. With 100000 zeros the rounds take 65536 and
      // then 34464 bytes, and the second one sets Z_FINISH.
      const size_t n = std::min(left, in.size());
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      left -= n;
      if (left == 0) flush = Z_FINISH;
    }
    // Without any zeros the row is also the last input, so the stream has to be finished in the
    // first round.
    if (zeros == 0) flush = Z_FINISH;
    // A completely filled output buffer may mean that deflate holds more, so it is called again
    // until some room is left over.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += PngChunk("IHDR", ihdr);
  // In chunks of 64 KiB, as encoders write them.
  for (size_t at = 0; at < idat.size(); at += 64 * 1024)
    png += PngChunk("IDAT", idat.substr(at, 64 * 1024));
  return png + PngChunk("IEND", "");
}

// ---------------------------------------------------------------- JPEG --

namespace {

// pub must stay the first member: libjpeg hands back a pointer to it, and JumpOut casts that to
// the whole struct.
struct TJpegJump {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg requires that error_exit does not return, and its default ends the process. Jumping to
// the setjmp turns the error into a false result instead.
void JumpOut(j_common_ptr cinfo) { longjmp(reinterpret_cast<TJpegJump*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}

// Everything the encoder touches lives here, outside the function that calls setjmp. The values
// therefore stay defined after a jump, and WriteJpeg can release them on success and failure
// alike.
struct TJpegWrite {
  jpeg_compress_struct c;
  TJpegJump err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<jpeg_scan_info> scans;
  std::vector<unsigned char> row;
};

bool WriteJpegInto(TJpegWrite* j, const TJpegSpec& s) {
  // Must be armed before the first libjpeg call, as even creating the compressor can raise an
  // error.
  if (setjmp(j->err.jump)) return false;
  jpeg_create_compress(&j->c);
  jpeg_mem_dest(&j->c, &j->buffer, &j->size);
  j->c.image_width = static_cast<JDIMENSION>(s.w);
  j->c.image_height = static_cast<JDIMENSION>(s.h);
  j->c.input_components = s.components;
  j->c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from the input colour space, so that has to be set first, and the
  // changes below have to come afterwards.
  jpeg_set_defaults(&j->c);
  jpeg_set_quality(&j->c, s.quality, TRUE);
  j->c.restart_interval = static_cast<unsigned>(s.restartInterval);
  // The defaults for RGB input sample luma at 2 x 2 and chroma at 1 x 1. Lowering luma to 1 x 1
  // gives all three components full resolution.
  if (s.fullChroma && s.components == 3) {
    j->c.comp_info[0].h_samp_factor = 1;
    j->c.comp_info[0].v_samp_factor = 1;
  }
  if (!s.script.empty()) {
    for (const TScan& scan : s.script) {
      jpeg_scan_info info{};
      info.comps_in_scan = scan.comps;
      for (int i = 0; i < 4; ++i) info.component_index[i] = scan.component[i];
      info.Ss = scan.Ss;
      info.Se = scan.Se;
      info.Ah = scan.Ah;
      info.Al = scan.Al;
      j->scans.push_back(info);
    }
    // Taken only after the last push_back, which could move the array. libjpeg keeps the pointer,
    // so scans has to outlive the compression. A script takes precedence over s.progressive.
    j->c.scan_info = j->scans.data();
    j->c.num_scans = static_cast<int>(j->scans.size());
  } else if (s.progressive) {
    jpeg_simple_progression(&j->c);
  }
  jpeg_start_compress(&j->c, TRUE);
  j->row.resize(static_cast<size_t>(s.w) * s.components);
  uint32_t seed = s.seed;
  while (j->c.next_scanline < j->c.image_height) {
    const int y = static_cast<int>(j->c.next_scanline);
    // A gradient with noise: every coefficient has something to code.
    for (size_t i = 0; i < j->row.size(); ++i) {
      const int x = static_cast<int>(i) / s.components;
      const int c = static_cast<int>(i) % s.components;
      // For x = 10, y = 4 and c = 1 the gradient is (30 + 8 + 80) / 2 = 59, and the noise adds 0
      // to 31. Larger sums wrap around at 256.
      j->row[i] = static_cast<unsigned char>((x * 3 + y * 2 + c * 80) / 2 + (Next(seed) & 31));
    }
    JSAMPROW rows[1] = {j->row.data()};
    jpeg_write_scanlines(&j->c, rows, 1);
  }
  jpeg_finish_compress(&j->c);
  return true;
}

}  // namespace

std::string WriteJpeg(const TJpegSpec& s) {
  auto j = std::make_unique<TJpegWrite>();
  j->c.err = jpeg_std_error(&j->err.pub);
  j->err.pub.error_exit = JumpOut;
  j->err.pub.emit_message = Quiet;
  const bool ok = WriteJpegInto(j.get(), s);
  jpeg_destroy_compress(&j->c);
  std::string out;
  if (ok && j->buffer) out.assign(reinterpret_cast<char*>(j->buffer), j->size);
  // jpeg_mem_dest allocated this with malloc because it was given a null buffer, and destroying
  // the compressor does not release it.
  free(j->buffer);
  return out;
}

// Sends each coefficient alone and one bit at a time, which takes 11 scans per coefficient. Three
// components give 3 * 64 * 11 = 2112 scans before the cut to maxScans; a cut script leaves later
// coefficients or low bits unsent.
std::vector<TScan> LongestScript(int components, size_t maxScans) {
  const int kTopBit = 10;  // libjpeg's largest Al for 8-bit samples
  std::vector<TScan> script;
  auto add = [&](int component, int Ss, int Se) {
    for (int al = kTopBit; al >= 0; --al) {
      TScan scan;
      scan.comps = 1;
      scan.component[0] = component;
      scan.Ss = Ss;
      scan.Se = Se;
      // The first pass over a coefficient has Ah 0; each refinement names the previous Al. The
      // pairs run (0, 10), (10, 9) and so on down to (1, 0).
      scan.Ah = al == kTopBit ? 0 : al + 1;
      scan.Al = al;
      script.push_back(scan);
    }
  };
  // All DC scans come first, because a progressive JPEG may not send a component's AC coefficients
  // before its DC.
  for (int c = 0; c < components; ++c) add(c, 0, 0);
  for (int c = 0; c < components; ++c)
    for (int k = 1; k < 64; ++k) add(c, k, k);
  if (script.size() > maxScans) script.resize(maxScans);
  return script;
}

// One scan carries the DC of all components together, then each component gets its whole AC band
// in a scan of its own, as AC scans may hold only one component. Three components make four scans.
std::vector<TScan> DcFirstScript(int components) {
  std::vector<TScan> script;
  TScan dc;
  dc.comps = components;
  for (int c = 0; c < components; ++c) dc.component[c] = c;
  script.push_back(dc);
  for (int c = 0; c < components; ++c) {
    TScan ac;
    ac.comps = 1;
    ac.component[0] = c;
    ac.Ss = 1;
    ac.Se = 63;
    script.push_back(ac);
  }
  return script;
}

std::string RepeatFirstScan(const std::string& jpeg, int times) {
  return RepeatScan(jpeg, 0, times);
}

// Walks the markers to the scan with the zero-based index and puts times extra copies right behind
// it, so the scan appears times + 1 times. Tables in front of the scan are not copied. If there is
// no such scan, the input is returned unchanged.
std::string RepeatScan(const std::string& jpeg, int index, int times) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  // Skips the two-byte SOI marker, which has no length field.
  size_t p = 2;
  int seen = 0;
  while (p + 4 <= jpeg.size() && at(p) == 0xFF) {
    const unsigned char marker = at(p + 1);
    const size_t length = (static_cast<size_t>(at(p + 2)) << 8) | at(p + 3);
    // Markers between scans (tables) and a scan's own header and data.
    size_t end = p + 2 + length;
    if (marker == 0xDA) {
      // The scan's data runs to the next marker that is not a stuffed 0xFF
      // or a restart marker.
      while (end + 1 < jpeg.size() && !(at(end) == 0xFF && at(end + 1) != 0x00 &&
                                        (at(end + 1) < 0xD0 || at(end + 1) > 0xD7)))
        ++end;
    }
    // The counter moves only for scan headers, since the first test short-circuits for every other
    // marker.
    if (marker != 0xDA || seen++ != index) {
      p = end;
      continue;
    }
    const std::string scan = jpeg.substr(p, end - p);
    std::string out = jpeg.substr(0, end);
    for (int i = 0; i < times; ++i) out += scan;
    return out + jpeg.substr(end);
  }
  return jpeg;
}

namespace {

struct TJpegRead {
  jpeg_decompress_struct d;
  TJpegJump err;
  std::vector<unsigned char> rgb;
};

// Sets w and h only once decompression has started, so an earlier error leaves them untouched. The
// rows in rgb are packed without padding, at 3 bytes per pixel.
bool ReadJpegInto(TJpegRead* j, const std::string& jpeg, int* w, int* h) {
  if (setjmp(j->err.jump)) return false;
  jpeg_create_decompress(&j->d);
  jpeg_mem_src(&j->d, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&j->d, TRUE);
  // Reading the header picks a default output space, so the override belongs between that call and
  // the start of decompression.
  j->d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&j->d);
  *w = static_cast<int>(j->d.output_width);
  *h = static_cast<int>(j->d.output_height);
  j->rgb.resize(static_cast<size_t>(*w) * *h * 3);
  while (j->d.output_scanline < j->d.output_height) {
    JSAMPROW rows[1] = {&j->rgb[static_cast<size_t>(j->d.output_scanline) * *w * 3]};
    jpeg_read_scanlines(&j->d, rows, 1);
  }
  jpeg_finish_decompress(&j->d);
  return true;
}

}  // namespace

std::vector<unsigned char> ReferenceJpegRgb(const std::string& jpeg, int* w, int* h) {
  auto j = std::make_unique<TJpegRead>();
  j->d.err = jpeg_std_error(&j->err.pub);
  j->err.pub.error_exit = JumpOut;
  j->err.pub.emit_message = Quiet;
  const bool ok = ReadJpegInto(j.get(), jpeg, w, h);
  jpeg_destroy_decompress(&j->d);
  return ok ? j->rgb : std::vector<unsigned char>();
}

// ---------------------------------------------------------------- GIF --

namespace {

// giflib takes any count other than the requested length as a failed write.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// The smallest number of bits, at least 1, that can index this many colours: 2 gives 1, 5 gives 3
// and 256 gives 8.
int Log2(int colors) {
  int bits = 1;
  while ((1 << bits) < colors) ++bits;
  return bits;
}

// The screen of a hand-written GIF: w x h with a global palette of `colors`.
std::string GifHead(int w, int h, int colors) {
  std::string out = "GIF89a";
  const int bits = Log2(colors);
  out += static_cast<char>(w & 0xFF);
  out += static_cast<char>(w >> 8);
  out += static_cast<char>(h & 0xFF);
  out += static_cast<char>(h >> 8);
  // The top bit announces a global palette, and the low three bits store its size as bits - 1.
  // Five colours give 0x82 and a table of 8 entries, all of which are written below because the
  // format only knows powers of two.
  out += static_cast<char>(0x80 | (bits - 1));
  out += '\0';
  out += '\0';
  for (int i = 0; i < (1 << bits); ++i) {
    out += static_cast<char>(i * 255 / ((1 << bits) - 1));
    out += static_cast<char>(255 - i * 255 / ((1 << bits) - 1));
    out += static_cast<char>(i * 37);
  }
  return out;
}

std::string ImageDescriptor(int w, int h) {
  std::string out = "\x2C";
  // Left and top are zero, so the image starts in the screen's corner. The closing zero byte means
  // no local palette and no interlacing.
  out += std::string(4, '\0');
  out += static_cast<char>(w & 0xFF);
  out += static_cast<char>(w >> 8);
  out += static_cast<char>(h & 0xFF);
  out += static_cast<char>(h >> 8);
  out += '\0';
  return out;
}

// LSB-first codes of varying width.
struct TBitWriter {
  std::string bytes;
  uint32_t acc = 0;
  int held = 0;
  // At most 7 bits are left over between calls, so a 12-bit code always fits in acc. The code
  // itself must fit in width, or it would spill into the next one. Codes 4, 1 and 5 at 3 bits each
  // come out as 0x4C 0x01.
  void Put(int code, int width) {
    acc |= static_cast<uint32_t>(code) << held;
    held += width;
    while (held >= 8) {
      bytes += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      held -= 8;
    }
  }
  std::string Finish() {
    if (held > 0) bytes += static_cast<char>(acc & 0xFF);
    acc = 0;
    held = 0;
    return bytes;
  }
};

// Splits data into blocks led by a length byte and ends with an empty block: 600 bytes become
// blocks of 255, 255 and 90. Empty data gives just the terminator.
std::string SubBlocks(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out += static_cast<char>(n);
    out += data.substr(at, n);
  }
  out += '\0';
  return out;
}

}  // namespace

std::string FramesGif(int screenW, int screenH, int frames, int frameW, int frameH, int colors,
                      int disposal, bool interlaced, uint32_t seed) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  if (!gif) return out;
  // The count has to be a power of two of at least 2, because giflib makes a colour map only for
  // such sizes.
  ColorMapObject* map = GifMakeMapObject(colors, nullptr);
  for (int i = 0; i < colors; ++i) {
    map->Colors[i].Red = static_cast<GifByteType>(Next(seed));
    map->Colors[i].Green = static_cast<GifByteType>(Next(seed));
    map->Colors[i].Blue = static_cast<GifByteType>(Next(seed));
  }
  // Has to precede the screen descriptor, as the version stamp is written along with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenW, screenH, Log2(colors), 0, map);
  std::vector<GifPixelType> line(static_cast<size_t>(frameW));
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = disposal;
    gcb.DelayTime = 1;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(EGifGCBToExtension(&gcb, ext)),
                     ext);
    // giflib stores lines in the order they arrive. With interlaced set, a decoder spreads them
    // over the passes, so in a 16-row frame the second line lands on row 8.
    EGifPutImageDesc(gif, 0, 0, frameW, frameH, interlaced, nullptr);
    for (int y = 0; y < frameH; ++y) {
      // Runs and noise, so that the coder makes long strings and short ones.
      for (int x = 0; x < frameW; ++x)
        line[x] = static_cast<GifPixelType>(
            (x / 7 + y % 3 + (Next(seed) % 4 == 0 ? Next(seed) : 0)) % colors);
      EGifPutLine(gif, line.data(), frameW);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Encodes LZW with a single clear code at the start. Once all 4096 codes are taken the dictionary
// stays frozen and the width stays at 12 bits. It needs at least one index, and each must be below
// the clear code.
std::string UnclearedGif(int w, int h, const std::vector<uint8_t>& indices, int colors) {
  const int minSize = std::max(2, Log2(colors));
  const int clear = 1 << minSize, end = clear + 1;
  // One slot for every pair of prefix code and next pixel, at code * 256 + pixel; -1 means the
  // string is not known yet.
  std::vector<int> dict(static_cast<size_t>(4096) * 256, -1);
  TBitWriter bits;
  int width = minSize + 1, next = end + 1, cur = -1;
  bits.Put(clear, width);
  auto emit = [&](int code, int key) {
    bits.Put(code, width);
    if (next < 4096 && key >= 0) {
      dict[static_cast<size_t>(key)] = next++;
      // The encoder is one entry ahead of the decoder, so it widens one entry later than CodesGif
      // does: at 3 bits, only once code 8 has been assigned and next is 9.
      if (next > (1 << width) && width < 12) ++width;
    }
  };
  for (uint8_t p : indices) {
    if (cur < 0) {
      cur = p;
      continue;
    }
    const int key = cur * 256 + p;
    if (dict[static_cast<size_t>(key)] >= 0) {
      cur = dict[static_cast<size_t>(key)];
      continue;
    }
    // The longest known string ends here. With four colours, pixels 1, 1, 1 emit code 1 and store
    // the pair as 6; the third pixel then extends to 6, giving the codes 4, 1, 6, 5.
    emit(cur, key);
    cur = p;
  }
  bits.Put(cur, width);
  bits.Put(end, width);
  return GifHead(w, h, colors) + ImageDescriptor(w, h) + static_cast<char>(minSize) +
         SubBlocks(bits.Finish()) + ";";
}

std::string ClearCodeGif(size_t lzwBytes) {
  TBitWriter bits;
  // Each clear takes 3 bits, and since it also resets the table the width never grows. For 30
  // bytes that makes 80 clears ahead of the one pixel.
  const size_t clears = lzwBytes * 8 / 3;
  for (size_t i = 0; i < clears; ++i) bits.Put(4, 3);
  bits.Put(1, 3);  // the pixel
  bits.Put(5, 3);  // end
  return GifHead(1, 1, 2) + ImageDescriptor(1, 1) + '\x02' + SubBlocks(bits.Finish()) + ";";
}

// Writes the given codes exactly as they are, one full-size image per list. Clear and end codes
// are not added, so the caller has to include them where wanted.
std::string CodesGif(int w, int h, int colors, const std::vector<std::vector<int>>& frames) {
  const int minSize = std::max(2, Log2(colors));
  const int clear = 1 << minSize;
  std::string out = GifHead(w, h, colors);
  for (const auto& codes : frames) {
    // The code width as a decoder reads it: a code after the first of a run
    // makes an entry, and the width grows once the next entry needs it.
    TBitWriter bits;
    int width = minSize + 1, next = clear + 2;
    bool first = true;
    for (int code : codes) {
      bits.Put(code, width);
      if (code == clear) {
        width = minSize + 1;
        next = clear + 2;
        first = true;
        continue;
      }
      if (!first && next < 4096) ++next;
      first = false;
      // With a minimum size of 2, next starts at 6. The codes 4, 1, 1, 1 bring it to 8, so the
      // following code takes 4 bits.
      if (next >= (1 << width) && width < 12) ++width;
    }
    out += ImageDescriptor(w, h) + static_cast<char>(minSize) + SubBlocks(bits.Finish());
  }
  return out + ";";
}

std::string ExtensionFloodGif(size_t records) {
  std::string out = GifHead(1, 1, 2);
  out.reserve(out.size() + records * 3 + 32);
  // An empty comment extension: introducer, label and the block terminator. The explicit length
  // keeps the final NUL. All records stand before the only image, so a reader has to pass every
  // one to reach it.
  for (size_t i = 0; i < records; ++i) out += std::string("\x21\xFE\x00", 3);
  TBitWriter bits;
  // Clear, pixel 1 and end, the smallest complete data for a 1 x 1 image.
  bits.Put(4, 3);
  bits.Put(1, 3);
  bits.Put(5, 3);
  return out + ImageDescriptor(1, 1) + '\x02' + SubBlocks(bits.Finish()) + ";";
}

}  // namespace picturecraft
