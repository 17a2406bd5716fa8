/*
 * Parses JSON text under limits on size and nesting, and turns parser exceptions into a result
 * code. Parse refuses empty, too large and too deep text, in that order, before a parser sees it.
 * It then borrows a reader from a small cache that belongs to the calling thread, so no lock is
 * needed.
 */
#include "util/JsonRead.h"

#include <json/reader.h>

#include <memory>

namespace Util {
namespace JsonRead {

namespace {

// Readers are kept per thread and per set of settings: making one costs more
// than the parse of a small reply.
struct CachedReader {
  bool allowComments = false;
  bool collectComments = false;
  unsigned maxDepth = 0;
  std::unique_ptr<Json::CharReader> reader;
};

const size_t kCachedReaders = 4;
thread_local CachedReader t_readers[kCachedReaders];
thread_local size_t t_nextSlot = 0;

// The cache keeps ownership: the pointer is good until its slot is reused or DropReaders runs.
// Slots are replaced in turn, so a fifth set of settings takes the place of the first.
Json::CharReader* ReaderFor(const Options& o) {
  for (CachedReader& c : t_readers)
    if (c.reader && c.allowComments == o.allowComments && c.collectComments == o.collectComments &&
        c.maxDepth == o.maxDepth)
      return c.reader.get();
  Json::CharReaderBuilder builder;
  builder["allowComments"] = o.allowComments;
  builder["collectComments"] = o.collectComments;
  builder["strictRoot"] = false;
  builder["allowSpecialFloats"] = false;
  // The depth was checked before; this is the parser's own guard behind it.
  builder["stackLimit"] = static_cast<Json::UInt>(o.maxDepth + 2);
  CachedReader& slot = t_readers[t_nextSlot];
  t_nextSlot = (t_nextSlot + 1) % kCachedReaders;
  slot.reader.reset(builder.newCharReader());
  slot.allowComments = o.allowComments;
  slot.collectComments = o.collectComments;
  slot.maxDepth = o.maxDepth;
  return slot.reader.get();
}

// A reader that threw may hold state from the broken parse: build anew.
void DropReaders() noexcept {
  for (CachedReader& c : t_readers) c.reader.reset();
}

// Parse calls this outside its try block, so running out of memory here must not throw; the error
// text is then left empty.
void SetError(std::string* error, const char* text) noexcept {
  if (!error) return;
  try {
    *error = text;
  } catch (...) {
    error->clear();
  }
}

}  // namespace

// Counts brackets outside strings and comments. "[[1]]" reaches depth 2, so it passes with
// maxDepth 2 and fails with 1. Unmatched closing brackets are ignored, as syntax is left to the
// parser.
bool DepthWithin(const char* begin, const char* end, unsigned maxDepth) noexcept {
  unsigned depth = 0;
  const char* p = begin;
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '"':
        // To the closing quote; a backslash escapes the next byte.
        while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
        if (p < end) ++p;
        break;
      case '/':
        if (p < end && *p == '/') {
          while (p < end && *p != '\n') ++p;
        } else if (p < end && *p == '*') {
          ++p;
          while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
          // An unclosed comment ends the scan; adding 2 there would step past the buffer.
          p = p < end ? p + 2 : end;
        }
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result Parse(const char* begin, const char* end, Json::Value& out, const Options& options,
             std::string* error) noexcept {
  out = Json::Value();
  if (error) error->clear();
  if (!begin || !end || end <= begin) return JR_EMPTY;
  if (static_cast<size_t>(end - begin) > options.maxBytes) {
    SetError(error, "JSON text too large");
    return JR_TOO_LARGE;
  }
  if (!DepthWithin(begin, end, options.maxDepth)) {
    SetError(error, "JSON nested too deep");
    return JR_TOO_DEEP;
  }
  try {
    std::string messages;
    const bool parsed = ReaderFor(options)->parse(begin, end, &out, error ? &messages : nullptr);
    if (parsed) return JR_OK;
    if (!options.keepPartial) out = Json::Value();
    if (error) *error = messages.empty() ? std::string("parse error") : messages;
    return JR_SYNTAX;
  } catch (...) {
    // Control goes on below the block, where a value that may be half filled is cleared before
    // JR_FAILED is returned.
    DropReaders();
  }
  out = Json::Value();
  SetError(error, "JSON parser failed");
  return JR_FAILED;
}

}  // namespace JsonRead
}  // namespace Util
