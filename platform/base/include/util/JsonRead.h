// The one reader of outside JSON (server replies, chat messages, envelopes
// from other processes). It never throws and bounds what it accepts:
//  - the text's size (a longer text is refused unread),
//  - the nesting of arrays and objects (a deeper text is refused before the
//    parse, so no parser recursion or tree depth depends on the sender).
// jsoncpp throws for nesting beyond its own stack limit, and a throw on the
// HTTP engine's or the chat's thread would end the process; here anything
// that goes wrong is a result the caller treats as a failed read.
//
// Self-contained (jsoncpp only), so parsers built outside the main build,
// such as the fuzzers, can compile this file with their sources.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

namespace Util {
namespace JsonRead {

enum Result {
  JR_OK = 1,
  JR_EMPTY,      // no text at all
  JR_SYNTAX,     // not (or not wholly) JSON
  JR_TOO_LARGE,  // longer than maxBytes
  JR_TOO_DEEP,   // arrays and objects nested deeper than maxDepth
  JR_FAILED,     // the parser gave up otherwise (out of memory, ...)
};

const size_t kDefaultMaxBytes = 16u * 1024u * 1024u;
// Platform replies and chat messages nest a handful of levels.
const unsigned kDefaultMaxDepth = 64;

struct Options {
  size_t maxBytes = kDefaultMaxBytes;
  unsigned maxDepth = kDefaultMaxDepth;
  bool allowComments = true;
  bool collectComments = false;
  // A text that breaks off keeps what was read before the error (JR_SYNTAX
  // with a partial value). Refusals for size and depth always leave null.
  bool keepPartial = false;
};

// Parses [begin, end) into out. out is null unless the result is JR_OK or a
// kept partial JR_SYNTAX. error (optional) gets the parser's messages or the
// reason of a refusal. Never throws.
Result Parse(const char* begin, const char* end, Json::Value& out, const Options& options,
             std::string* error = nullptr) noexcept;

inline Result Parse(const std::string& text, Json::Value& out, const Options& options,
                    std::string* error = nullptr) noexcept {
  return Parse(text.data(), text.data() + text.size(), out, options, error);
}

// Whether the arrays and objects of [begin, end) nest no deeper than
// maxDepth (strings and comments skipped). Linear, stops at the first level
// too deep.
bool DepthWithin(const char* begin, const char* end, unsigned maxDepth) noexcept;

}  // namespace JsonRead
}  // namespace Util
