/*
 * Reads typed values from jsoncpp objects and parses JSON text. A keyed read first looks its
 * member up, then decides by the kind actually stored: a missing or null member gives zero, false
 * or an empty text, and an unsuitable kind throws CJsonKindError carrying the key. Parsing reports
 * failure by its return value instead, though ParseText can still throw while fetching its member.
 */
#include "JsonKinds.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/JsonRead.h"

namespace chatjson {

namespace {

const Json::Value& NullValue() {
  // One shared static value, so Member can return a reference that outlives the call.
  static const Json::Value null;
  return null;
}

// Converts by stored kind and keeps the result within lo to hi; values outside throw rather than
// wrap. The key serves only to name the field in the error.
int64_t ToInt64(const Json::Value& v, const char* key, int64_t lo, int64_t hi) {
  switch (v.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::intValue: {
      Json::Int64 x = v.asInt64();
      if (x < lo || x > hi) throw CJsonKindError(key);
      return x;
    }
    case Json::uintValue: {
      Json::UInt64 x = v.asUInt64();
      // An unsigned value cannot lie below lo, so the upper bound is enough, compared as unsigned
      // to avoid a sign change.
      if (x > static_cast<Json::UInt64>(hi)) throw CJsonKindError(key);
      return static_cast<int64_t>(x);
    }
    case Json::realValue: {
      // The margin of one admits fractions that truncate into range: for a 32-bit field
      // 2147483647.9 gives 2147483647, while 2147483648.0 throws. The negated test also refuses
      // NaN, for which both comparisons are false.
      double d = v.asDouble();
      // Within the field's range; the fraction is dropped.
      if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0))
        throw CJsonKindError(key);
      double t = std::trunc(d);
      // As a double this literal is 2^63, one past the largest int64_t, and converting it would be
      // undefined.
      if (t >= 9223372036854775807.0) throw CJsonKindError(key);
      return static_cast<int64_t>(t);
    }
    default:
      throw CJsonKindError(key);
  }
}

}  // namespace

const Json::Value& Member(const Json::Value& obj, const char* key) {
  if (obj.isNull()) return NullValue();
  if (!obj.isObject()) throw CJsonKindError(key);
  // find leaves the object unchanged, unlike the non-const operator[], which would insert the
  // missing key.
  const Json::Value* found = obj.find(key, key + strlen(key));
  return found ? *found : NullValue();
}

int Number32(const Json::Value& obj, const char* key) {
  // ToInt64 has already enforced the int range, so the cast loses nothing.
  return static_cast<int>(ToInt64(Member(obj, key), key, INT_MIN, INT_MAX));
}

int64_t Number64(const Json::Value& obj, const char* key) {
  return ToInt64(Member(obj, key), key, INT64_MIN, INT64_MAX);
}

int64_t ValueNumber64(const Json::Value& v, const char* what) {
  return ToInt64(v, what, INT64_MIN, INT64_MAX);
}

double NumberReal(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  switch (v.type()) {
    case Json::nullValue:
      return 0.0;
    case Json::booleanValue:
      return v.asBool() ? 1.0 : 0.0;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return v.asDouble();
    default:
      throw CJsonKindError(key);
  }
}

std::string Text(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  switch (v.type()) {
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return v.asBool() ? "true" : "false";
    case Json::stringValue: {
      const char* b = nullptr;
      const char* e = nullptr;
      v.getString(&b, &e);
      // Building from both ends keeps zero bytes inside the string, which a plain C string would
      // cut off.
      return std::string(b, e);
    }
    default:
      throw CJsonKindError(key);
  }
}

int64_t Digits64(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  if (v.isNull() || v.isBool()) return 0;  // read as the texts "" / "true" / "false"
  if (!v.isString()) throw CJsonKindError(key);
  const char* b = nullptr;
  const char* e = nullptr;
  v.getString(&b, &e);
  std::string text(b, e);
  errno = 0;
  // Reading stops at the first character that is no digit: "12ab" gives 12, and "" or "ab" gives
  // 0. Values beyond 64 bits are held at the nearest limit.
  long long x = strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(x);
}

// Out-of-range digits are clamped where Number32 would throw: "3000000000" gives 2147483647.
int Digits32(const Json::Value& obj, const char* key) {
  int64_t x = Digits64(obj, key);
  if (x > INT_MAX) return INT_MAX;
  if (x < INT_MIN) return INT_MIN;
  return static_cast<int>(x);
}

bool Boolean(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  switch (v.type()) {
    case Json::nullValue:
      return false;
    case Json::booleanValue:
      return v.asBool();
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return v.asDouble() != 0.0;
    case Json::stringValue: {
      const char* b = nullptr;
      const char* e = nullptr;
      v.getString(&b, &e);
      // Just the length counts, so the texts "0" and "false" both read as true.
      return e != b;
    }
    default:
      throw CJsonKindError(key);
  }
}

bool Parse(const char* begin, const char* end, Json::Value& out) {
  // The shared reader of outside JSON: it never throws (the text comes from
  // the server) and refuses texts nested too deep or too large.
  Util::JsonRead::Options options;
  options.allowComments = true;
  return Util::JsonRead::Parse(begin, end, out, options) == Util::JsonRead::JR_OK;
}

bool ParseText(const Json::Value& obj, const char* key, Json::Value& out) {
  const Json::Value& v = Member(obj, key);
  if (v.type() == Json::stringValue) {
    const char* b = nullptr;
    const char* e = nullptr;
    v.getString(&b, &e);
    // The pointers refer to the string stored in obj, so out must not be that object or a part of
    // it.
    return Parse(b, e, out);
  }
  // Null and boolean members are parsed as the texts "", "true" or "false"; other kinds throw
  // inside Text.
  return Parse(Text(obj, key), out);
}

}  // namespace chatjson
