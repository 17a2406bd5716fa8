// orbocast::ParsingObject: the tolerant, read-only view of a JSON reply.
//
// Never fails on a missing key or a value of the wrong type: it answers 0, "",
// 0.0, false or an empty pointer, and converts numbers to texts and texts to
// numbers the way the platform's replies need. Member views borrow a value
// inside the root's tree and are valid only while the view that parsed the
// text (or a copy of it) lives; reply views passed with the server API
// client's events live only during the event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#ifndef ORBOSDK_API
#define ORBOSDK_API __attribute__((visibility("default")))
#endif

namespace orbocast {

// Owns (made by parsing) or borrows (a member of another handle's value) one
// JSON value.
class ORBOSDK_API ParsingHandle {
 public:
  ParsingHandle();
  // A borrowed view of a value owned elsewhere; keeps the owner alive.
  ParsingHandle(const Json::Value* value, const boost::shared_ptr<ParsingHandle>& owner);
  virtual ~ParsingHandle();
  ParsingHandle(const ParsingHandle&) = delete;
  ParsingHandle& operator=(const ParsingHandle&) = delete;

  // Parses text into a new owned value (text non-empty). Never throws; a
  // text too large or nested too deep leaves no value.
  void parse(const std::string& text);

  // The member of an object at a position in key order (null when there is
  // none), and its name. Linear over a run of positions.
  const Json::Value* memberAt(unsigned index) const;
  std::string memberNameAt(unsigned index) const;

  const Json::Value* value() const { return m_value; }
  const std::string& errorText() const { return m_error; }
  const std::string& sourceText() const { return m_source; }

 private:
  const Json::Value* m_value = nullptr;
  std::string m_error;
  std::string m_source;
  bool m_owned = false;
  boost::shared_ptr<ParsingHandle> m_owner;  // the root a borrowed view lives in
  // The value's members in key order, listed on the first positional read.
  mutable std::vector<Json::Value::const_iterator> m_members;
};

class ORBOSDK_API ParsingObject {
 public:
  typedef void (*EnumCallback)(boost::shared_ptr<ParsingObject> member, void* user);

  explicit ParsingObject(const char* text);
  explicit ParsingObject(const boost::shared_ptr<ParsingHandle>& handle);
  ParsingObject(const ParsingObject& other);
  ParsingObject& operator=(const ParsingObject& other);
  virtual ~ParsingObject();

  // True when there is a value and it is not null (a broken-off object or
  // array keeps the members read so far and is useable).
  bool isUseable() const;
  // The parser's messages; "" when the text parsed or was empty.
  const char* getErrorMessage() const;
  const char* getOriginString() const;

  // Name of the first member (or of the member at a position) of an object.
  std::string getKeyName() const;
  std::string getKeyName(int index) const;

  std::string asAString() const;
  int64_t asANumberic() const;
  bool asABool() const;
  unsigned getSubCounts() const;

  int64_t getSubNumbericByKey(const char* key) const;
  std::string getSubStringByKey(const char* key) const;
  boost::shared_ptr<ParsingObject> getSubObjectByKey(const char* key) const;
  double getSubDoubleByKey(const char* key) const;
  bool getSubBooleanByKey(const char* key) const;
  // The strict read of a result code: true, with the value, only when this
  // value is an object whose member under the key is an integer number
  // (not a text, a fraction, a boolean or missing).
  bool getSubIntegerByKey(const char* key, int64_t* out) const;

  int64_t getSubNumbericByIndex(int index) const;
  std::string getSubStringByIndex(int index) const;
  boost::shared_ptr<ParsingObject> getSubObjectByIndex(int index) const;
  double getSubDoubleByIndex(int index) const;
  bool getSubBooleanByIndex(int index) const;

  // One call per member of an object (key order) or element of an array.
  void enumAllSub(EnumCallback callback, void* user) const;

  // The value (a null value when nothing was parsed).
  const Json::Value& json() const;

  boost::shared_ptr<ParsingHandle> mParsingHandle;

 private:
  const Json::Value* value() const;
  boost::shared_ptr<ParsingObject> viewOf(const Json::Value* member) const;
};

// A reply's text for a log line: empty unless the debug level is on, and
// redacted then, since replies carry tokens and session ids. Only its first
// kReplyLogBytes bytes, with the whole length, for a longer reply.
constexpr size_t kReplyLogBytes = 4096;
ORBOSDK_API std::string ReplyTextForLog(const ParsingObject* reply);

}  // namespace orbocast
