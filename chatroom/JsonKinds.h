// Kind-checked reads of JSON values. The server's keys have fixed kinds
// (number, text, digits, boolean, object); jsoncpp would convert a wrong kind
// silently, so every read checks it and a mismatch ends the handling of the
// whole frame with CJsonKindError, caught by the dispatch.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <json/json.h>

class CJsonKindError : public std::runtime_error {
 public:
  explicit CJsonKindError(const char* key) : std::runtime_error(key ? key : "") {}
};

namespace chatjson {

// The member without creating it: null when missing or when obj is null.
// Anything else than an object or null where members are read is a wrong kind.
const Json::Value& Member(const Json::Value& obj, const char* key);

// number: integer, floating point within the field's range, or boolean.
int Number32(const Json::Value& obj, const char* key);
int64_t Number64(const Json::Value& obj, const char* key);
double NumberReal(const Json::Value& obj, const char* key);
// text: a string; null gives "", a boolean "true" or "false".
std::string Text(const Json::Value& obj, const char* key);
// digits: a string holding a decimal number, read like strtoll.
int Digits32(const Json::Value& obj, const char* key);
int64_t Digits64(const Json::Value& obj, const char* key);
// boolean: a boolean, a non-zero number or a non-empty string.
bool Boolean(const Json::Value& obj, const char* key);

// Number of a value itself (an array entry holding a number).
int64_t ValueNumber64(const Json::Value& v, const char* what);

// Parses UTF-8 JSON text, comments allowed, through the shared bounded reader
// (util/JsonRead.h). False when it does not parse or is refused.
bool Parse(const char* begin, const char* end, Json::Value& out);
inline bool Parse(const std::string& text, Json::Value& out) {
  return Parse(text.data(), text.data() + text.size(), out);
}
// Parses the JSON text held by a text member (as Text reads it) in place,
// without copying it first.
bool ParseText(const Json::Value& obj, const char* key, Json::Value& out);

}  // namespace chatjson
