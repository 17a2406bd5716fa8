// Picture decoding (PNG with libpng, JPEG with libjpeg, GIF with giflib)
// with a bound on the work of each decode, so that a hostile picture of a
// few kilobytes cannot hold a thread for long: besides the size bounds of
// CPaintManagerUI (pixels, frames, decoded bytes), each decode has a work
// budget, JPEG scans and corrupt-data warnings are bounded, and PNG
// ancillary chunks (text, profiles, ...) are skipped without inflating them.
// Every function here may be called from any thread at the same time.
#pragma once

#include <memory>
#include <string>

#include "ui/UIManager.h"

namespace DuiLib {

// Why a decode gave no picture.
enum class EImageRefusal {
  kNone = 1,      // decoded
  kNotPicture,    // not a PNG, GIF or JPEG
  kCorrupt,       // the decoder failed (broken or cut file, unsupported kind)
  kTooLarge,      // declared size, frames or decoded bytes over the bounds
  kJpegScans,     // a JPEG with more scans than kMaxJpegScans
  kJpegWarnings,  // a JPEG with more corrupt-data warnings than kMaxJpegWarnings
  kWorkBudget,    // the decode would go over its work budget
};
const char* ImageRefusalName(EImageRefusal why);

// The work one decode may do, and what it did. A unit of work is one byte of
// input, or one pixel produced by one decoding pass: a row of a PNG
// (interlaced: each of its 7 passes goes over every row), an iMCU row of a
// JPEG scan (a progressive JPEG goes over the picture once per scan) and its
// output, a GIF frame's pixels and the whole canvas it is composed on. The
// work is counted, not timed, so a decode is refused (or not) the same way on
// any machine under any load; a unit is worth from a fraction of a
// nanosecond of CPU to about 15 (here, in bench/ui/picture_bench).
struct TImageDecodeWork {
  // The default budget: 64 M units. At the largest size the bounds let
  // through (1024 x 1024) a plain PNG costs about 4 M units, an interlaced
  // 16-bit one 10 M, a baseline JPEG 3 M, a progressive one of libjpeg's
  // standard script 12 M, one of the costliest script libjpeg's encoder
  // accepts (each bit of DC and of the whole AC band in a scan of its own:
  // 44 scans, quality 100) 50 M, a GIF at the frame bounds (8 frames of
  // 1024 x 1024, or 1000 of 91 x 91) 35-38 M.
  // Input counts too: the budget refuses files over about 60 MB. At the
  // budget a decode takes 0.1-0.2 s of CPU (bench/ui/picture_bench). What it
  // stops is a JPEG at many pixels with many scans (each within its own
  // bound), and whatever is costly in a way no bound names.
  static constexpr unsigned long long kDefaultBudget = 64ull * 1024 * 1024;

  // In: the budget of this decode.
  unsigned long long budget = kDefaultBudget;
  // Out (set by every decode):
  unsigned long long spent = 0;  // units of work done, as counted
  unsigned long long calls = 0;  // decoder calls charged (kDecoderCallUnits each)
  EImageRefusal refusal = EImageRefusal::kNone;
  unsigned scans = 0;                       // JPEG scans begun
  unsigned warnings = 0;                    // decoder warnings (corrupt data and the like)
  unsigned long long decoderAllocated = 0;  // bytes allocated by libpng and its zlib
};

// Progressive JPEGs: libjpeg's standard progressive script has 10 scans for a
// colour picture (6 for grey) and encoders that optimise their scripts write
// a few tens; each scan is a pass over all the blocks of its components, so a
// file of thousands of tiny scans costs thousands of passes. 100 leaves room
// for any real encoder and bounds the passes to 100.
constexpr unsigned kMaxJpegScans = 100;
// libjpeg goes on after corrupt data with a warning, and a hostile file can
// raise one per block and per scan. A damaged but displayable picture raises
// a few; one past this many is refused.
constexpr unsigned kMaxJpegWarnings = 1000;

// Each call a decoder makes back for input or to report costs this many
// units besides the bytes it reads: a PNG read (a chunk is two or three), a
// JPEG marker or message (libjpeg reports each marker it reads), a GIF
// record or data block. A file of empty chunks, markers or records costs
// tens of nanoseconds for each few bytes, much more than its bytes say.
constexpr unsigned kDecoderCallUnits = 8;

// The decoded picture, or null when it is refused (why, and the work done, in
// `work` when given). A PNG decodes to the pixels Cairo's PNG reader gives
// (premultiplied ARGB32, or RGB24 when it has no alpha); `mask` (0xRRGGBB,
// 0 for none) makes the pixels of that colour transparent.
std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask);
std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask,
                                          TImageDecodeWork* work);

}  // namespace DuiLib
