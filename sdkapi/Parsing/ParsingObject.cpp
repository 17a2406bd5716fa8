// The tolerant JSON reply view.
#include "ParsingObject.h"

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/JsonRead.h"
#include "util/Log.h"
#include "util/Redact.h"

namespace orbocast {

namespace {

const Json::Value& nullValue() {
  static const Json::Value kNull;
  return kNull;
}

// Reals outside the 64-bit range and unsigned values above it are clamped
// (the JSON library would throw for them).
int64_t realTo64(double d) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // As a double this bound rounds up to 2^63, the first value that does not fit, so >= is needed:
  // with > exactly 2^63 would reach the cast.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);  // truncates toward zero
}

// Text and containers count as presence, not as numbers: "12" and "0" both give 1, "" and [] give
// 0. getSubNumbericByKey reads digits from text instead.
int64_t to64(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
      return v.asInt64();
    case Json::uintValue:
      return v.asUInt64() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                             : static_cast<int64_t>(v.asUInt64());
    case Json::realValue:
      return realTo64(v.asDouble());
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    case Json::stringValue:
      return v.asString().empty() ? 0 : 1;
    case Json::arrayValue:
    case Json::objectValue:
      return v.size() > 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Reals lose their fraction, so 3.9 becomes 3 and -0.5 becomes 0. Null, arrays and objects give
// empty text.
std::string toText(const Json::Value& v) {
  char buf[32];
  switch (v.type()) {
    case Json::intValue:
      std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v.asInt64()));
      return buf;
    case Json::uintValue:
      std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(v.asUInt64()));
      return buf;
    case Json::realValue:
      std::snprintf(buf, sizeof buf, "%" PRId64, realTo64(v.asDouble()));
      return buf;
    case Json::booleanValue:
      return v.asBool() ? "1" : "0";
    case Json::stringValue:
      return v.asString();
    default:
      return std::string();
  }
}

bool toBool(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
      return v.asInt64() != 0;
    case Json::uintValue:
      return v.asUInt64() != 0;
    case Json::realValue:
      // Compared before any truncation: 0.5 is true here although to64 gives 0 for it.
      return v.asDouble() != 0.0;
    case Json::booleanValue:
      return v.asBool();
    case Json::stringValue:
      return !v.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
      return v.size() > 0;
    default:
      return false;
  }
}

bool isNumberLike(const Json::Value& v) {
  return v.type() == Json::intValue || v.type() == Json::uintValue || v.type() == Json::realValue ||
         v.type() == Json::booleanValue;
}

// Leading white space and sign, then decimal digits up to the first other
// character; 0 when there is none. Overflow clamps.
int64_t atoi64(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t n = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The limit is 2^63, the magnitude of INT64_MIN. With n at 922337203685477580 a further 8
    // still passes, since (2^63 - 8) / 10 equals n; a 9 lowers the quotient by one and sets
    // overflow. Testing before the multiplication keeps n from wrapping.
    if (n > (static_cast<uint64_t>(INT64_MAX) + 1 - (s[i] - '0')) / 10) overflow = true;
    if (!overflow) n = n * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  // 2^63 itself has no positive int64_t, so it is returned as INT64_MIN rather than cast and
  // negated.
  if (negative)
    return n >= static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(n);
  return n > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n);
}

}  // namespace

ParsingHandle::ParsingHandle() = default;

// A view into a tree owned elsewhere: the pointer is borrowed, and m_owner keeps the parent
// handle, and through it the root, alive for as long as this view.
ParsingHandle::ParsingHandle(const Json::Value* value,
                             const boost::shared_ptr<ParsingHandle>& owner)
    : m_value(value), m_owned(false), m_owner(owner) {}

// Only a root made by parse is deleted; a borrowed member is freed with its tree.
ParsingHandle::~ParsingHandle() {
  if (m_owned) delete m_value;
}

// Replaces the whole tree, so views taken from the earlier one must be gone before a second call.
// The member list goes too, as its iterators point into the old tree. Failure is not returned:
// callers look at the value and the error text.
void ParsingHandle::parse(const std::string& text) {
  if (m_owned) delete m_value;
  m_members.clear();
  Json::Value* root = new Json::Value();
  m_value = root;
  m_owned = true;
  m_source = text;
  m_error.clear();
  // A text that breaks off keeps what was read before the error; a reply
  // too large or nested too deep is refused whole and leaves no value, so
  // its request fails.
  Util::JsonRead::Options options;
  options.collectComments = true;
  options.keepPartial = true;
  if (Util::JsonRead::Parse(text, *root, options, &m_error) != Util::JsonRead::JR_OK &&
      m_error.empty())
    m_error = "parse error";
}

// Null for an array, a scalar or an index past the end. Positions follow the JSON library's own
// key order, not the order in the text.
const Json::Value* ParsingHandle::memberAt(unsigned index) const {
  const Json::Value* v = m_value;
  if (!v || !v->isObject() || index >= v->size()) return nullptr;
  // Positions are read in runs (0, 1, 2, ...): walking the object from its
  // start for each would make reading a large reply quadratic, so the
  // members are listed once, on the first positional read.
  if (m_members.size() != v->size()) {
    m_members.clear();
    m_members.reserve(v->size());
    for (Json::Value::const_iterator it = v->begin(); it != v->end(); ++it) m_members.push_back(it);
  }
  return &*m_members[index];
}

std::string ParsingHandle::memberNameAt(unsigned index) const {
  // This call both checks the index and fills m_members, which the next line relies on.
  if (!memberAt(index)) return std::string();
  return m_members[index].name();
}

ParsingObject::ParsingObject(const char* text) : mParsingHandle(new ParsingHandle()) {
  // Empty text is not parsed and so leaves no error message, whereas malformed text does.
  if (text && *text) mParsingHandle->parse(text);
}

ParsingObject::ParsingObject(const boost::shared_ptr<ParsingHandle>& handle)
    : mParsingHandle(handle) {}

ParsingObject::ParsingObject(const ParsingObject& other) = default;
ParsingObject& ParsingObject::operator=(const ParsingObject& other) = default;
ParsingObject::~ParsingObject() = default;

const Json::Value* ParsingObject::value() const {
  return mParsingHandle ? mParsingHandle->value() : nullptr;
}

// Each view holds this handle as its owner, so a nested view stays valid after the reply object it
// came from is destroyed.
boost::shared_ptr<ParsingObject> ParsingObject::viewOf(const Json::Value* member) const {
  if (!member) return boost::shared_ptr<ParsingObject>();
  boost::shared_ptr<ParsingHandle> h(new ParsingHandle(member, mParsingHandle));
  return boost::shared_ptr<ParsingObject>(new ParsingObject(h));
}

bool ParsingObject::isUseable() const {
  const Json::Value* v = value();
  return v && !v->isNull();
}

const char* ParsingObject::getErrorMessage() const {
  return mParsingHandle ? mParsingHandle->errorText().c_str() : "";
}

const char* ParsingObject::getOriginString() const {
  return mParsingHandle ? mParsingHandle->sourceText().c_str() : "";
}

std::string ReplyTextForLog(const ParsingObject* reply) {
  if (!reply || !Util::genericLogCheckLevel(Util::Log::LOG_DEBUG)) return std::string();
  // A reply can be megabytes: the line keeps its head and says how long it
  // was. Cut before masking: a value the cut ends is masked to the end.
  const char* text = reply->getOriginString();
  const size_t length = std::strlen(text);
  if (length <= kReplyLogBytes) return Util::Redact::Text(std::string(text, length));
  return Util::Redact::Text(std::string(text, kReplyLogBytes)) + " ... (" + std::to_string(length) +
         " bytes)";
}

std::string ParsingObject::getKeyName() const { return getKeyName(0); }

std::string ParsingObject::getKeyName(int index) const {
  if (!mParsingHandle || index < 0) return std::string();
  return mParsingHandle->memberNameAt(static_cast<unsigned>(index));
}

std::string ParsingObject::asAString() const {
  const Json::Value* v = value();
  return v ? toText(*v) : std::string();
}

int64_t ParsingObject::asANumberic() const {
  const Json::Value* v = value();
  return v ? to64(*v) : 0;
}

bool ParsingObject::asABool() const {
  const Json::Value* v = value();
  return v ? toBool(*v) : false;
}

unsigned ParsingObject::getSubCounts() const {
  const Json::Value* v = value();
  return v && (v->isArray() || v->isObject()) ? v->size() : 0;
}

namespace {

// A member holding JSON null is still returned, unlike a missing key, which gives a null pointer;
// callers decide whether the two differ.
const Json::Value* byKey(const Json::Value* v, const char* key) {
  if (!v || !key || !v->isObject()) return nullptr;
  return v->find(key, key + std::char_traits<char>::length(key));
}

const Json::Value* byIndex(const Json::Value* v, int index) {
  if (!v || !v->isArray() || index < 0 || static_cast<unsigned>(index) >= v->size()) return nullptr;
  return &(*v)[static_cast<Json::ArrayIndex>(index)];
}

}  // namespace

// Text is read as digits: "12abc" gives 12, "1.9" gives 1 and "abc" gives 0. A missing key also
// gives 0; getSubIntegerByKey can tell the two apart.
int64_t ParsingObject::getSubNumbericByKey(const char* key) const {
  const Json::Value* m = byKey(value(), key);
  if (!m) return 0;
  if (isNumberLike(*m)) return to64(*m);
  if (m->isString()) return atoi64(m->asString());
  return 0;
}

std::string ParsingObject::getSubStringByKey(const char* key) const {
  const Json::Value* m = byKey(value(), key);
  return m ? toText(*m) : std::string();
}

// JSON null is treated as missing, so a non-null result is a usable view.
boost::shared_ptr<ParsingObject> ParsingObject::getSubObjectByKey(const char* key) const {
  const Json::Value* m = byKey(value(), key);
  return m && !m->isNull() ? viewOf(m) : boost::shared_ptr<ParsingObject>();
}

// Only a value stored as a real counts: an integer 3 or the text "2.5" gives 0.0.
double ParsingObject::getSubDoubleByKey(const char* key) const {
  const Json::Value* m = byKey(value(), key);
  return m && m->type() == Json::realValue ? m->asDouble() : 0.0;
}

// No conversion: 1 and "true" both give false.
bool ParsingObject::getSubBooleanByKey(const char* key) const {
  const Json::Value* m = byKey(value(), key);
  return m && m->isBool() ? m->asBool() : false;
}

// Tells an actual 0 from a missing or unsuitable member. 5 and 5.0 are accepted; 5.5, "5" and true
// return false and leave out untouched. A null out only asks whether the number is there.
bool ParsingObject::getSubIntegerByKey(const char* key, int64_t* out) const {
  const Json::Value* m = byKey(value(), key);
  if (!m || !(m->type() == Json::intValue || m->type() == Json::uintValue ||
              (m->type() == Json::realValue && m->isIntegral())))
    return false;
  if (out) *out = to64(*m);
  return true;
}

// Differs from the by-key reader in that text is not parsed: "12" in an array gives 0.
int64_t ParsingObject::getSubNumbericByIndex(int index) const {
  const Json::Value* m = byIndex(value(), index);
  return m && isNumberLike(*m) ? to64(*m) : 0;
}

std::string ParsingObject::getSubStringByIndex(int index) const {
  const Json::Value* m = byIndex(value(), index);
  return m ? toText(*m) : std::string();
}

// Unlike the other by-index readers this accepts objects as well, counting members in memberAt's
// order. A null element gives an empty pointer.
boost::shared_ptr<ParsingObject> ParsingObject::getSubObjectByIndex(int index) const {
  const Json::Value* v = value();
  const Json::Value* m = nullptr;
  if (v && v->isArray())
    m = byIndex(v, index);
  else if (v && v->isObject() && index >= 0)
    m = mParsingHandle->memberAt(static_cast<unsigned>(index));
  return m && !m->isNull() ? viewOf(m) : boost::shared_ptr<ParsingObject>();
}

double ParsingObject::getSubDoubleByIndex(int index) const {
  const Json::Value* m = byIndex(value(), index);
  return m && m->type() == Json::realValue ? m->asDouble() : 0.0;
}

bool ParsingObject::getSubBooleanByIndex(int index) const {
  const Json::Value* m = byIndex(value(), index);
  return m && m->isBool() ? m->asBool() : false;
}

// Null children are passed on too, unlike in getSubObjectByIndex. Each view holds the tree, so the
// callback may keep it.
void ParsingObject::enumAllSub(EnumCallback callback, void* user) const {
  if (!mParsingHandle) {
    ORBO_LOG_SRC(Util::Log::LOG_ERROR, "OrboParsing", "Parsing\\ParsingObject")
        << "orbocast::ParsingObject::enumAllSub"
        << "| internal error , mParsingHandle is null!";
    return;
  }
  const Json::Value* v = value();
  if (!v || !callback || !(v->isArray() || v->isObject())) return;
  for (Json::Value::const_iterator it = v->begin(); it != v->end(); ++it)
    callback(viewOf(&*it), user);
}

// The reference lasts no longer than the tree, so this object or a copy of it must be kept
// meanwhile.
const Json::Value& ParsingObject::json() const {
  const Json::Value* v = value();
  return v ? *v : nullValue();
}

}  // namespace orbocast
