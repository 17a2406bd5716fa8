/*
 * Turns incoming chat frames into page calls, merging frames made up solely of entry lines and
 * passing the rest through unchanged. Take holds entry lines in m_held until DueIn reports 0, then
 * Emit writes them as one JSON body; Flush does the same for lines whose time comes with no new
 * frame. The caller supplies the clock and must call Flush, since nothing here runs on a timer.
 */
#include "ChatPageFeed.h"

#include <cstdlib>
#include <utility>

#include <json/writer.h>

#include "util/JsonRead.h"

namespace {

// A member's number, as the chat server writes it: a JSON number or a text
// of digits. False for anything else (absent, empty, other characters).
bool Number(const Json::Value& obj, const char* key, int64_t* out) {
  const Json::Value* v = obj.find(key, key + std::char_traits<char>::length(key));
  if (!v) return false;
  if (v->isIntegral()) {
    *out = v->asInt64();
    return true;
  }
  if (!v->isString()) return false;
  const std::string s = v->asString();
  // An int64_t has at most 19 digits; a 19-digit text above its maximum is clamped to that maximum
  // by strtoll.
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// An entering viewer's line: element msgtype 0, action 0, plainly written.
bool IsEntry(const Json::Value& element) {
  if (!element.isObject()) return false;
  int64_t kind = -1, action = -1;
  return Number(element, "msgtype", &kind) && kind == 0 && Number(element, "action", &action) &&
         action == 0;
}

}  // namespace

CChatPageFeed::CChatPageFeed(uint64_t interval_ms, size_t maxLines)
    : m_interval_ms(interval_ms), m_maxLines(maxLines ? maxLines : 1) {}

void CChatPageFeed::Take(int msgtype, int action, const std::string& body, int64_t ownId,
                         uint64_t now_ms, std::vector<Call>* out) {
  Json::Value root;
  bool entries = false;
  if (msgtype == 2 || msgtype == 100) {
    Util::JsonRead::Options options;
    if (Util::JsonRead::Parse(body, root, options) == Util::JsonRead::JR_OK && root.isObject()) {
      const Json::Value* msg = root.find("msg", "msg" + 3);
      if (msg && msg->isArray() && !msg->empty()) {
        entries = true;
        // One line that is not an entry makes the whole frame go through uncoalesced. A body that
        // fails to parse or has an empty list does too.
        for (const Json::Value& e : *msg) entries = entries && IsEntry(e);
      }
    }
  }
  if (!entries) {
    // Whatever else comes goes at once, after the entries held before it.
    if (!m_held.empty()) Emit(now_ms, out);
    out->push_back({msgtype, action, body});
    return;
  }
  // A call carries a single msgtype and action, so lines held under another pair must go out
  // first.
  if (!m_held.empty() && (msgtype != m_heldType || action != m_heldAction)) Emit(now_ms, out);
  Json::Value lines;
  root.removeMember("msg", &lines);
  for (Json::Value& e : lines) {
    int64_t id = 0;
    const bool own = ownId != 0 && Number(e, "masterId", &id) && id == ownId;
    m_held.push_back({std::move(e), own});
    ++m_counters.entryLinesIn;
    // With a limit of 20, the 21st line pushes out the oldest one that is not the viewer's own. If
    // all are the viewer's own, the oldest goes.
    if (m_held.size() <= m_maxLines) continue;
    // The oldest line goes, unless it is the viewer's own.
    auto drop = m_held.begin();
    while (drop != m_held.end() && drop->own) ++drop;
    m_held.erase(drop != m_held.end() ? drop : m_held.begin());
  }
  m_heldType = msgtype;
  m_heldAction = action;
  m_heldRoot = std::move(root);
  if (DueIn(now_ms) == 0) Emit(now_ms, out);
}

void CChatPageFeed::Flush(uint64_t now_ms, std::vector<Call>* out) {
  if (!m_held.empty() && DueIn(now_ms) == 0) Emit(now_ms, out);
}

// With an interval of 1000 and the last call at 5000, a time of 5400 gives 600 and 6000 gives 0.
int64_t CChatPageFeed::DueIn(uint64_t now_ms) const {
  if (m_held.empty()) return -1;
  if (!m_sentAny || now_ms < m_lastCall_ms) return 0;  // a clock set back waits no longer
  const uint64_t due = m_lastCall_ms + m_interval_ms;
  return due > now_ms ? static_cast<int64_t>(due - now_ms) : 0;
}

// The time of the last call stays, so the interval still applies to entries that arrive after a
// clear.
void CChatPageFeed::Clear() {
  m_held.clear();
  m_heldRoot = Json::Value();
}

// Does not check the interval; callers decide when to send. The members beside the lines come from
// the newest held frame, and the lines run oldest first.
void CChatPageFeed::Emit(uint64_t now_ms, std::vector<Call>* out) {
  Json::Value root = std::move(m_heldRoot);
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  Json::Value& msg = root["msg"];
  msg = Json::Value(Json::arrayValue);
  for (Held& h : m_held) msg.append(std::move(h.element));
  m_counters.entryLinesShown += m_held.size();
  ++m_counters.entryCalls;
  m_held.clear();
  m_heldRoot = Json::Value();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  out->push_back({m_heldType, m_heldAction, Json::writeString(writer, root)});
  m_sentAny = true;
  m_lastCall_ms = now_ms;
}
