// Picture decoding (PNG with libpng, JPEG with libjpeg, GIF with giflib)
// with a bound on the work of each decode, so that a hostile picture of a
// few kilobytes cannot hold a thread for long: besides the size bounds of
// CPaintManagerUI (pixels, frames, decoded bytes), each decode has a work
// budget, JPEG scans are bounded, and PNG
// ancillary chunks (text, profiles, ...) are skipped without inflating them.
// A caller may stop a decode nobody waits for any more (`cancel`).
// Every function here may be called from any thread at the same time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ui/UIManager.h"

namespace DuiLib {

// Why a decode gave no picture.
enum class EImageRefusal {
  kNone = 1,    // decoded
  kNotPicture,  // not a PNG, GIF or JPEG
  kCorrupt,     // the decoder failed (broken or cut file, unsupported kind)
  kTooLarge,    // declared size, frames or decoded bytes over the bounds
  kJpegScans,   // a JPEG with more scans than kMaxJpegScans
  kWorkBudget,  // the decode would go over its work budget
  kCancelled,   // nobody waits for it any more (TImageDecodeWork::cancel)
  kDeferred,    // stopped when it became long (TImageDecodeWork::onLong)
};
const char* ImageRefusalName(EImageRefusal why);

// The work one decode may do, and what it did. A unit of work is one byte of
// input, or one pixel produced by one decoding pass: a row of a PNG
// (interlaced: each of its 7 passes goes over every row), a block of a JPEG
// scan (8 units, plus one for each coefficient of the scan's band: a
// sequential scan's block is 72 units, a progressive DC scan's 9) and an
// output row's pixels, a GIF frame's pixels and the whole canvas it is
// composed on. A PNG's image data after its last row is never inflated (no
// pixel comes of it). The work is counted, not timed, so a decode is refused
// (or not) the same way on any machine under any load; a unit is worth from a
// fraction of a nanosecond of CPU to about 15 (here, in bench/ui/picture_bench).
struct TImageDecodeWork {
  // The default budget: 64 M units. At the largest size the bounds let
  // through (1024 x 1024) a plain PNG costs about 4 M units, an interlaced
  // 16-bit one 10 M, a baseline JPEG 3-4 M, a progressive one of libjpeg's
  // standard script 7 M, one of 100 scans (a scan for each coefficient and
  // bit, as libjpeg's encoder writes them) 14 M, one of the costliest
  // script libjpeg's encoder accepts (each bit of DC and of the whole AC
  // band in a scan of its own: 44 scans, quality 100) 47 M, a GIF at the
  // frame bounds (8 frames of 1024 x 1024, or 1000 of 91 x 91) 35-38 M.
  // Input counts too: the budget refuses files over about 60 MB. At the
  // budget a decode takes 0.1-0.2 s of CPU (bench/ui/picture_bench). What it
  // stops is a JPEG at many pixels with many costly scans (each within its
  // own bound), and whatever is costly in a way no bound names.
  static constexpr unsigned long long kDefaultBudget = 64ull * 1024 * 1024;

  // In: the budget of this decode.
  unsigned long long budget = kDefaultBudget;
  // In: a decode whose asker has gone sets this; the decode stops at its
  // next charge (refused as kCancelled). Null: never.
  const std::atomic<bool>* cancel = nullptr;
  // In: called once, at the charge that takes the work past `longAfter`
  // (0: never); false stops the decode there (refused as kDeferred).
  unsigned long long longAfter = 0;
  std::function<bool()> onLong;
  // In: the most pixels a frame may have (a larger bound than the kit's is
  // for a caller with its own, such as a player's pictures).
  unsigned long long maxPixels = CPaintManagerUI::kMaxImagePixels;
  // Out (set by every decode):
  unsigned long long spent = 0;  // units of work done, as counted
  unsigned long long calls = 0;  // decoder calls charged (kDecoderCallUnits each)
  EImageRefusal refusal = EImageRefusal::kNone;
  unsigned scans = 0;                       // JPEG scans begun
  unsigned warnings = 0;                    // decoder warnings (corrupt data and the like)
  unsigned long long decoderAllocated = 0;  // bytes allocated by libpng and its zlib
  bool wentLong = false;                    // the charge past `longAfter` was made
};

// Progressive JPEGs: libjpeg's standard progressive script has 10 scans for a
// colour picture (6 for grey) and encoders that optimise their scripts write
// a few tens; each scan is a pass over all the blocks of its components, so a
// file of thousands of tiny scans costs thousands of passes. 100 leaves room
// for any real encoder and bounds the passes to 100.
constexpr unsigned kMaxJpegScans = 100;
// libjpeg goes on after corrupt data with a warning, and a hostile file can
// raise one per block and per scan: each is charged as a call, and the work
// they come with is charged as any other, but a picture is not refused for
// them (a cut file with a restart marker every MCU raises one an MCU and
// libjpeg still shows its top part).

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

// Decoded pictures kept outside the picture store (a player's own cache)
// count in the store's one budget. Taking makes room by dropping the store's
// least recently shown pictures; false, and nothing taken, when the bytes do
// not fit even so. Every byte taken is given back when its picture goes.
bool UiTakePictureBudget(size_t bytes);
void UiGivePictureBudget(size_t bytes);

// Test hook: runs on the decoding thread when an outside picture's decode
// turns long, told whether it holds the one long lane now (false: it is put
// off until the lane is free), and when a put-off decode starts again
// holding it (null: none). A hook that waits must be released by its test.
void UiSetPictureLongHook(std::function<void(const std::wstring& name, bool holdsLane)> hook);

}  // namespace DuiLib
