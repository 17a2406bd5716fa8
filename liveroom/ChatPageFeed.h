// What the room's chat page is handed of the chat server's frames. Every
// frame goes to the page as it came and in order, except the lines of
// entering viewers: a crowd entering at a thousand a second gave the page a
// line, a page-built row and a call back per viewer, far more than a person
// can read and most of what the room cost on a desktop. Frames that hold
// nothing but entries are therefore coalesced: at most one call a second,
// carrying the newest lines of what arrived meanwhile (the viewer's own
// entry always among them). Each call costs the desktop's page more than
// its lines (a crowd entering at a thousand a second cost a fifth of the
// client's CPU in the page's engine at four calls a second, about half of
// that at one). The first entry after a quiet interval goes at once. The
// user list does not depend on this: it takes every viewer from the chat
// module's own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <json/value.h>

class CChatPageFeed {
 public:
  // A call of the page's "InsertChatInfo": msgtype, action and the body.
  struct Call {
    int msgtype = 0;
    int action = 0;
    std::string body;
  };
  struct Counters {
    uint64_t entryLinesIn = 0;     // entering viewers' lines taken
    uint64_t entryLinesShown = 0;  // of them, handed to the page
    uint64_t entryCalls = 0;       // calls that carried entry lines
  };

  static constexpr uint64_t kDefaultInterval_ms = 1000;
  static constexpr size_t kDefaultMaxLines = 20;

  explicit CChatPageFeed(uint64_t interval_ms = kDefaultInterval_ms,
                         size_t maxLines = kDefaultMaxLines);

  // One frame of the chat server (`body` as it came); the calls due now are
  // appended to `out`, in the order the page must see them. `ownId` (0: not
  // logged in) marks the viewer's own entry.
  void Take(int msgtype, int action, const std::string& body, int64_t ownId, uint64_t now_ms,
            std::vector<Call>* out);
  // The held lines, once their time has come.
  void Flush(uint64_t now_ms, std::vector<Call>* out);
  // Milliseconds until held lines are due; -1 when none are held.
  int64_t DueIn(uint64_t now_ms) const;
  // Forgets held lines (the page is reloaded, the room left).
  void Clear();

  Counters GetCounters() const { return m_counters; }

 private:
  struct Held {
    Json::Value element;
    bool own = false;
  };
  void Emit(uint64_t now_ms, std::vector<Call>* out);

  const uint64_t m_interval_ms;
  const size_t m_maxLines;
  std::deque<Held> m_held;
  int m_heldType = 0, m_heldAction = 0;
  Json::Value m_heldRoot;  // the newest held frame, without its lines
  bool m_sentAny = false;
  uint64_t m_lastCall_ms = 0;  // when entry lines last went to the page
  Counters m_counters;
};
