/*
 * Packs a message type and a text into a small JSON envelope and unpacks it again. A sender sets
 * both on the shared instance and calls toString; a receiver calls fromString and reads the
 * getters after it returns true. The factory below is separate: it maps a command name to a
 * function that creates its coder.
 */
#include "IPCContent.h"

#include <json/json.h>

#include "util/JsonRead.h"
#include "util/StringEncoding.h"

namespace {
// Both ends must agree on these strings. The first serves as key and as value, which marks the
// text as an envelope.
const char kTypeKey[] = "IPC_CONTENT_TYPE";
const char kSubTypeKey[] = "IPC_CONTENT_SUB_TYPE";
const char kContentKey[] = "IPC_CONTENT_CONTENT";
// Envelopes are flat; deeper nesting is malformed input.
const int kMaxJsonDepth = 16;
}  // namespace

IPCContentImpl& IPCContentImpl::GetInstance() {
  static IPCContentImpl s_instance;
  return s_instance;
}

E_IPC_TYPE IPCContentImpl::getType() const { return m_type; }
void IPCContentImpl::setType(E_IPC_TYPE type) { m_type = type; }
std::wstring IPCContentImpl::getCotent() const { return m_content; }
void IPCContentImpl::setCotent(const std::wstring& content) { m_content = content; }

bool IPCContentImpl::toString(std::string& out) const {
  Json::Value root(Json::objectValue);
  root[kTypeKey] = kTypeKey;
  // The type travels as a number, so renumbering the enumerators changes the format.
  root[kSubTypeKey] = static_cast<int>(m_type);
  root[kContentKey] = Util::StringEncoding::unicodeToUtf8(m_content);
  // Compact, members in key order, UTF-8 kept as it is, no final line break.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  out = Json::writeString(builder, root);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

bool IPCContentImpl::fromString(const std::string& text) {
  Util::JsonRead::Options options;
  options.maxBytes = kMaxEnvelopeBytes;
  options.maxDepth = kMaxJsonDepth;
  Json::Value root;
  const bool parsed = Util::JsonRead::Parse(text, root, options) == Util::JsonRead::JR_OK;
  // Only an object may be indexed by key, so other JSON, such as an array, is turned away first.
  if (!parsed || !root.isObject()) return false;

  // Indexing a missing member yields a null value, which then fails the isString test.
  const Json::Value& type = root[kTypeKey];
  if (!type.isString() || type.asString() != kTypeKey) return false;
  const Json::Value& subType = root[kSubTypeKey];
  // isInt also checks the range, so asInt below can't fail.
  if (!subType.isInt() || !(subType.isIntegral())) return false;
  m_type = static_cast<E_IPC_TYPE>(subType.asInt());
  const Json::Value& content = root[kContentKey];
  if (!content.isString()) return false;
  m_content = Util::StringEncoding::utf8ToUnicode(content.asString());
  return true;
}

namespace ipc {

CmdWorkerFactory& CmdWorkerFactory::instace() {
  static CmdWorkerFactory s_instance;
  return s_instance;
}

// An unknown name or an empty creator gives a null pointer. The shared_ptr takes ownership, so a
// creator must return a new object each time.
boost::shared_ptr<IPluginJsonCoder> CmdWorkerFactory::createCmd(const std::string& name) const {
  auto it = m_creators.find(name);
  if (it == m_creators.end() || !it->second) return boost::shared_ptr<IPluginJsonCoder>();
  return boost::shared_ptr<IPluginJsonCoder>(it->second());
}

}  // namespace ipc
