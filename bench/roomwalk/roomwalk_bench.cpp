// A person's random walk through the user list of a busy room, through the
// X server: the real client on its own Xvfb with openbox, the road's loopback
// platform, the room entered from the hall page. The chat server brings in
// VIEWERS viewers (100,000), then RATE more a second (20) while the walk goes
// on, each new one ranked above all others, so every entry pushes the rows
// down. The walk, for MINUTES minutes: keys to the list (Up, Down, PageUp,
// PageDown, Home, End), clicks on rows, the pointer resting on a row (the
// card), wheel notches, in a random order (SEED). The entries come at a
// steady pace from a thread of their own while the steps run, as a person
// meets them: steps land between a change of the rows and its paint. With
// BURST=1 the entries due are sent all at once just before each step instead
// (hundreds before a click, handled in several batches with paints between).
// Each step is checked against what a person expects, read from inside the
// client through the road driver:
//   - a key moves the selection once, to the row the key names;
//   - a click selects the viewer whose row the press met: the driver
//     records the item the list hit as the kit routed the press (entries
//     landing above between the aim and the press move the rows, so that
//     may be a row below the one aimed at), and nobody else;
//   - the keyboard focus stays with the list;
//   - a rest of the pointer on a row (after a move or a wheel notch, and
//     while entries come) brings the card for the viewer under the pointer
//     within its time.
// At the end it reports, per kind of step, how many were taken and how many
// went wrong (keys lost, keys to another row, clicks on another viewer, the
// focus away from the list, a card naming another viewer, a rest without a
// card), with the first faults in detail.
//   bench_roomwalk [MINUTES=10]    env: VIEWERS=100000 RATE=20 SEED=1 BURST=0
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopProcess.h"
#include "RoadHarness.h"

namespace {

using bench::ReadAll;
using bench::Spawn;
using bench::StartXvfb;
using bench::Stop;

using road::Args;
using road::Hwnd;
using road::Named;
using road::RoadRun;
using Clock = std::chrono::steady_clock;

const int64_t kViewerBase = 600000;  // the crowd's ids
const int64_t kWalkerBase = 900000;  // those entering during the walk
const int64_t kWalkerRank = 1000000000;
const int kSettleMs = 1500;  // how long a step may take to show
const int kCardMs = 3000;    // the card comes a second after the pointer rests

std::string g_display;

bool XDo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(argv, {"DISPLAY=" + g_display});
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string Quote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Entries of viewers [first, first + count) with ids from `base`, as the chat
// server announces them: the crowd ranked 0 and 5, those of the walk above
// everybody. A viewer's room number is his id + 100,000.
std::string EntersBody(int64_t base, int first, int count, int64_t rankOf10th, int64_t rank) {
  std::ostringstream body;
  body << "{\"retcode\":\"000000\",\"msg\":[";
  for (int i = first; i < first + count; ++i) {
    const int64_t id = base + i;
    const std::string nick = (base == kWalkerBase ? "walker" : "viewer") + std::to_string(i);
    if (i > first) body << ",";
    body << "{\"msgtype\":\"0\",\"action\":\"0\",\"masterId\":\"" << id << "\",\"masterNick\":\""
         << Quote(nick) << "\",\"timestamp\":\"12:00:03\",\"ct\":{\"masterId\":\"" << id
         << "\",\"userId\":\"" << id << "\",\"masterNo\":\"" << id + 100000
         << "\",\"masterNick\":\"" << Quote(nick)
         << "\",\"roomRole\":\"\",\"sortNum\":" << (i % 10 == 0 ? rankOf10th : rank)
         << ",\"fanLevel\":" << i % 7 << "}}";
  }
  body << "]}";
  return body.str();
}

struct Row {
  uint64_t key = 0;
  int index = -1;
  int x = 0, y = 0, w = 0, h = 0;
  bool selected = false;
  std::string text;
};

struct View {
  bool ok = false;
  int items = 0, cursel = -1, scroll = 0;
  bool hasSel = false, hasHot = false;
  uint64_t sel = 0, hot = 0;
  int x = 0, y = 0, w = 0, h = 0;  // the list on the screen
  std::vector<Row> rows;
  std::vector<int> indexes;  // of the keys asked for

  const Row* At(int px, int py) const {
    for (const Row& r : rows)
      if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) return &r;
    return nullptr;
  }
  const Row* Of(uint64_t key) const {
    for (const Row& r : rows)
      if (r.key == key) return &r;
    return nullptr;
  }
  // Rows whole inside the list's window, top to bottom.
  std::vector<const Row*> Whole() const {
    std::vector<const Row*> out;
    for (const Row& r : rows)
      if (r.y >= y && r.y + r.h <= y + h && r.h > 0) out.push_back(&r);
    std::sort(out.begin(), out.end(), [](const Row* a, const Row* b) { return a->y < b->y; });
    return out;
  }
};

class Walk {
 public:
  Walk(RoadRun& run, Hwnd list, uint64_t seed) : m_run(run), m_list(list), m_rand(seed) {}

  View Read(const std::vector<uint64_t>& indexOf = {}) {
    Json::Value a = Named(m_list, "user_list");
    a["text_of"] = "nickname_lab";
    if (!indexOf.empty()) {
      Json::Value keys(Json::arrayValue);
      for (uint64_t k : indexOf) keys.append(static_cast<Json::UInt64>(k));
      a["index_of"] = keys;
    }
    const Json::Value r = m_run.Client().Call("rows", a);
    View v;
    v.ok = r["ok"].asBool();
    if (!v.ok) return v;
    v.items = r["items"].asInt();
    v.cursel = r["cursel"].asInt();
    v.scroll = r["scroll"].asInt();
    v.hasSel = !r["selected"].isNull();
    v.sel = v.hasSel ? r["selected"].asUInt64() : 0;
    v.hasHot = !r["hot"].isNull();
    v.hot = v.hasHot ? r["hot"].asUInt64() : 0;
    v.x = r["screen_x"].asInt();
    v.y = r["screen_y"].asInt();
    v.w = r["w"].asInt();
    v.h = r["h"].asInt();
    for (const Json::Value& e : r["rows"]) {
      Row row;
      row.key = e["key"].asUInt64();
      row.index = e.get("index", -1).asInt();
      row.x = e["screen_x"].asInt();
      row.y = e["screen_y"].asInt();
      row.w = e["w"].asInt();
      row.h = e["h"].asInt();
      row.selected = e["selected"].asBool();
      row.text = e["text"].asString();
      v.rows.push_back(row);
    }
    for (const Json::Value& i : r["indexes"]) v.indexes.push_back(i.asInt());
    return v;
  }

  // Reads until `done` holds or kSettleMs passed; the last view.
  template <class Done>
  View ReadUntil(Done done, int timeoutMs = kSettleMs, const std::vector<uint64_t>& indexOf = {}) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    View v = Read(indexOf);
    while (!(v.ok && done(v)) && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = Read(indexOf);
    }
    return v;
  }

  // The rows once the list stopped scrolling (a step before may still move
  // it): a person aims at rows that stand still but for the entries.
  View Still() {
    const auto end = Clock::now() + std::chrono::milliseconds(kSettleMs);
    View v = Read();
    while (v.ok && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const View next = Read();
      if (!next.ok || next.scroll == v.scroll) return next;
      v = next;
    }
    return v;
  }

  // Brings in the crowd, a thousand to a frame, each frame once the one
  // before is in (the room keeps a bounded queue of chat records); the
  // number that came in.
  int Crowd(int viewers) {
    const View before = Read();
    if (!before.ok) return 0;
    int in = 0;
    for (int first = 0; first < viewers; first += 1000) {
      const int count = std::min(1000, viewers - first);
      m_run.Platform().Chat().SendBody(2, 0, EntersBody(kViewerBase, first, count, 5, 0));
      const View v =
          ReadUntil([&](const View& v) { return v.items >= before.items + first + count; }, 60000);
      in = v.items - before.items;
      if (in < first + count) break;
    }
    m_base = before.items + in;
    return in;
  }

  // Sends the entries due by now (RATE a second since the walk began); only
  // one thread sends.
  int SendDue() {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const int entered = m_entered.load();
    const int due = static_cast<int>(seconds * m_rate) - entered;
    if (due <= 0) return 0;
    m_run.Platform().Chat().SendBody(
        2, 0, EntersBody(kWalkerBase, entered, due, kWalkerRank, kWalkerRank));
    m_entered.store(entered + due);
    return due;
  }

  // Before each step in a burst; else none (the thread sends them).
  int SendBurst() { return m_burst ? SendDue() : 0; }

  // The driver records the presses on the list from now on.
  bool WatchPresses() {
    return m_run.Client().Call("watch_presses", Named(m_list, "user_list"))["ok"].asBool();
  }

  void Run(double minutes, int rate, bool burst) {
    m_rate = rate;
    m_burst = burst;
    m_start = Clock::now();
    const auto end = m_start + std::chrono::duration<double>(minutes * 60);
    // The entries one by one as they fall due (a frame each at 20 a second).
    std::atomic<bool> stop{false};
    std::thread sender;
    if (!burst)
      sender = std::thread([&] {
        while (!stop.load()) {
          SendDue();
          std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, 1000 / (2 * rate))));
        }
      });
    // A click on a row first, as a person starts.
    Click();
    while (Clock::now() < end && m_run.ClientRunning()) {
      const int pick = std::uniform_int_distribution<int>(0, 99)(m_rand);
      if (pick < 50)
        Key();
      else if (pick < 70)
        Click();
      else if (pick < 85)
        Hover();
      else
        Wheel();
      if (m_faults.size() > 200) break;  // enough to say what goes wrong
    }
    stop.store(true);
    if (sender.joinable()) sender.join();
  }

  void Report() const {
    std::printf("\n%-10s %7s %7s  %s\n", "step", "taken", "wrong", "what went wrong (times)");
    for (const auto& k : m_steps) {
      std::string what;
      for (const auto& w : m_kinds)
        if (w.first.first == k.first)
          what += w.first.second + " " + std::to_string(w.second) + ", ";
      if (what.size() > 2) what.resize(what.size() - 2);
      std::printf("%-10s %7d %7d  %s\n", k.first.c_str(), k.second.first, k.second.second,
                  what.c_str());
    }
    std::printf("\nentries during the walk: %d (%d a second, %s)\n", m_entered.load(), m_rate,
                m_burst ? "in a burst before each step" : "steady");
    std::printf(
        "clicks whose press met the viewer aimed at %d, another moved under the pointer since "
        "the aim %d (entries between aim and check: up to %d)\n",
        m_clickAimed, m_clickMoved, m_clickMovedMost);
    std::printf("rests of the pointer %d, of which without a card for the viewer under it %d\n",
                m_rests, m_restsWithoutCard);
    if (!m_faults.empty()) std::printf("\nthe first faults:\n");
    for (size_t i = 0; i < m_faults.size() && i < 25; ++i)
      std::printf("  %s\n", m_faults[i].c_str());
  }

  int Faults() const { return static_cast<int>(m_faults.size()); }

 private:
  void Count(const std::string& step) {
    ++m_steps[step].first;
    m_faulted = false;
  }
  // A step that went wrong counts once, whatever went wrong in it.
  void Fault(const std::string& step, const std::string& kind, const std::string& detail) {
    if (!m_faulted) ++m_steps[step].second;
    m_faulted = true;
    ++m_kinds[{step, kind}];
    const double at = std::chrono::duration<double>(Clock::now() - m_start).count();
    char head[64];
    std::snprintf(head, sizeof head, "%7.1f s %-6s ", at, step.c_str());
    m_faults.push_back(head + kind + ": " + detail);
  }

  // The keyboard stays with the list after every step.
  void CheckFocus(const std::string& step) {
    const Json::Value f = m_run.Client().Call("focus", Args(m_list));
    if (!f["ok"].asBool()) return;
    const std::string cls = f["focus_class"].asString();
    const std::string control = f["control"].asString();
    if (cls != "UserListWnd" || control != "user_list")
      Fault(step, "focus away",
            "the keyboard is with " + (cls.empty() ? "nobody" : cls) +
                (control.empty() ? "" : " (" + control + ")"));
  }

  static std::string Name(const View& v, uint64_t key) {
    const Row* r = v.Of(key);
    return r ? r->text : "#" + std::to_string(key);
  }

  // A key to the list; the selection moves once to the row it names. The
  // entries sent just before may be handled before the key or after it.
  void Key() {
    static const struct {
      const char* name;
      const char* xkey;
    } kKeys[] = {{"Down", "Down"},    {"Up", "Up"},     {"PageDown", "Next"},
                 {"PageUp", "Prior"}, {"Home", "Home"}, {"End", "End"}};
    // Up and Down most, as a person uses them.
    const int weights[] = {30, 25, 12, 12, 4, 4};
    int pick = std::uniform_int_distribution<int>(0, 86)(m_rand), k = 0;
    while (pick >= weights[k]) pick -= weights[k++];
    const std::string step = kKeys[k].name;
    Count(step);
    const View v0 = Read();
    if (!v0.ok) return;
    const int sent = SendBurst();
    XDo({"key", kKeys[k].xkey});
    const int n1 = v0.items + sent;
    // Done when the entries are in and the selection moved (or time passed).
    View v1 = ReadUntil([&](const View& v) {
      return v.items >= n1 && (!v0.hasSel || v.sel != v0.sel || v.cursel != v0.cursel);
    });
    if (!v1.ok) return;
    // The entries land at the top, after the earlier entries: an item at or
    // past their end moves down by what came.
    const int entries0 = v0.items - m_base, moved = v1.items - v0.items;
    auto after = [&](int index) { return index >= entries0 ? index + moved : index; };
    const int last = v1.items - 1;
    const int page = std::max(1, v0.h / 32);
    std::vector<std::pair<int, int>> allowed;  // [lo, hi] index ranges
    auto both = [&](int lo0, int hi0, int lo1, int hi1) {
      // Handled before the entries: the place then, moved; after: the place now.
      allowed.push_back({std::clamp(after(std::clamp(lo0, 0, v0.items - 1)), 0, last),
                         std::clamp(after(std::clamp(hi0, 0, v0.items - 1)), 0, last)});
      allowed.push_back({std::clamp(lo1, 0, last), std::clamp(hi1, 0, last)});
    };
    const int i0 = v0.cursel, j0 = v0.cursel < 0 ? -1 : after(v0.cursel);
    if (i0 < 0) {
      both(0, 0, 0, 0);
      if (step == "End") both(v0.items - 1, v0.items - 1, last, last);
    } else if (step == "Down") {
      both(i0 + 1, i0 + 1, j0 + 1, j0 + 1);
    } else if (step == "Up") {
      both(i0 - 1, i0 - 1, j0 - 1, j0 - 1);
    } else if (step == "PageDown") {
      both(i0 + 1, i0 + page, j0 + 1, j0 + page);
    } else if (step == "PageUp") {
      both(i0 - page, i0 - 1, j0 - page, j0 - 1);
    } else if (step == "Home") {
      both(0, 0, 0, 0);
    } else {
      both(v0.items - 1, v0.items - 1, last, last);
    }
    bool fine = false;
    for (const auto& a : allowed) fine = fine || (v1.cursel >= a.first && v1.cursel <= a.second);
    if (!fine) {
      std::ostringstream d;
      d << "from " << Name(v0, v0.sel) << " (item " << i0 << " of " << v0.items << ") to item "
        << v1.cursel << " of " << v1.items << " (" << Name(v1, v1.sel) << ")";
      if (v0.hasSel && v1.hasSel && v1.sel == v0.sel)
        Fault(step, "key lost", d.str());
      else
        Fault(step, "key to another row", d.str());
    }
    CheckFocus(step);
  }

  // The last press on the list the driver recorded: its sequence number (0
  // for none), and the item it hit.
  struct Press {
    uint64_t seq = 0;
    bool hit = false;
    uint64_t key = 0;
    int index = -1;
  };
  Press LastPress() {
    Press p;
    const Json::Value r = m_run.Client().Call("presses", Args(m_list));
    if (!r["ok"].asBool() || r["presses"].empty()) return p;
    const Json::Value& last = r["presses"][r["presses"].size() - 1];
    p.seq = last["seq"].asUInt64();
    p.hit = last["hit"].asBool();
    p.key = last["key"].asUInt64();
    p.index = last["index"].asInt();
    return p;
  }

  // A click on a row in view: the viewer whose row the press met is
  // selected, and no other. Entries landing above between the aim and the
  // press move the rows down under the pointer; the driver records the item
  // the list hit as the kit routed the press, and the click is judged by
  // that item alone.
  void Click() {
    Count("click");
    const View v0 = Still();
    if (!v0.ok) return;
    const std::vector<const Row*> whole = v0.Whole();
    if (whole.empty()) return;
    const Row* aim = whole[std::uniform_int_distribution<size_t>(0, whole.size() - 1)(m_rand)];
    const int px = aim->x + std::min(aim->w / 2, 80), py = aim->y + aim->h / 2;
    const uint64_t painted = aim->key;
    const std::string name = aim->text;
    const uint64_t before = LastPress().seq;
    XDo({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    const int sent = SendBurst();
    XDo({"click", "1"});
    Press press;
    const auto end = Clock::now() + std::chrono::milliseconds(kSettleMs);
    while ((press = LastPress()).seq <= before && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_px = px;
    m_py = py;
    if (press.seq <= before) {
      Fault("click", "press not seen", "aimed at " + name + ": the list met no press");
      return;
    }
    if (!press.hit) {
      Fault("click", "press on no row", "aimed at " + name + ": the press met no row of the list");
      return;
    }
    const View v1 = ReadUntil(
        [&](const View& v) { return v.items >= v0.items + sent && v.hasSel && v.sel == press.key; },
        kSettleMs, {press.key});
    if (!v1.ok) return;
    if (!v1.hasSel || v1.sel != press.key) {
      std::ostringstream d;
      d << "aimed at " << name << ", the press met " << Name(v1, press.key) << " (item "
        << press.index << " then), selected " << (v1.hasSel ? Name(v1, v1.sel) : "nobody")
        << " (item " << v1.cursel << "; the press's is item "
        << (v1.indexes.empty() ? -1 : v1.indexes[0]) << " now; " << v1.items - v0.items
        << " entries between aim and check";
      if (m_burst) d << ", " << sent << " just before the press";
      d << ")";
      Fault("click", "another viewer", d.str());
    } else if (press.key == painted) {
      ++m_clickAimed;
    } else {
      ++m_clickMoved;
      m_clickMovedMost = std::max(m_clickMovedMost, v1.items - v0.items);
    }
    CheckFocus("click");
  }

  // A rest of the pointer on a row: the card comes for the viewer under the
  // pointer within its time (a second after the rest, filled again as the
  // rows move). Looked at until it names him; at the end, a card naming
  // another viewer is a fault, and so is a rest that saw no card at all.
  void CheckCard(const std::string& step, int px, int py) {
    ++m_rests;
    const auto end = Clock::now() + std::chrono::milliseconds(kCardMs);
    std::string shown, under;
    bool visible = false, seen = false;
    do {
      Json::Value wait(Json::objectValue);
      wait["class"] = "UserCardWnd";
      wait["visible"] = true;
      wait["timeout_ms"] = 100;
      const Json::Value card = m_run.Client().Call("wait_window", wait, 2000);
      visible = card["ok"].asBool();
      const View v = Read();
      const Row* row = v.At(px, py);
      under = row ? row->text : "";
      if (visible) {
        seen = true;
        shown = m_run.Client().Text(card["hwnd"].asUInt64(), "name_btn");
        if (row && shown == under) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    if (under.empty()) return;  // no row under the pointer: nothing to show
    if (visible) {
      Fault(step, "card of another viewer",
            "the card names " + shown + ", the pointer rests on " + under);
    } else {
      ++m_restsWithoutCard;
      Fault(step, "no card",
            std::string(seen ? "the card went" : "no card came") + " in " +
                std::to_string(kCardMs) + " ms with the pointer resting on " + under);
    }
  }

  // The pointer rests on a row; then entries come with it resting.
  void Hover() {
    Count("hover");
    const View v0 = Read();
    const std::vector<const Row*> whole = v0.Whole();
    if (!v0.ok || whole.empty()) return;
    const Row* aim = whole[std::uniform_int_distribution<size_t>(0, whole.size() - 1)(m_rand)];
    m_px = aim->x + std::min(aim->w / 2, 80);
    m_py = aim->y + aim->h / 2;
    XDo({"mousemove", "--sync", std::to_string(m_px), std::to_string(m_py)});
    CheckCard("hover", m_px, m_py);
    // Entries above while it rests: the rows move under the pointer.
    if (SendBurst() > 0 || !m_burst) CheckCard("hover", m_px, m_py);
    CheckFocus("hover");
  }

  // A wheel notch over the list: three rows, the card follows the pointer.
  void Wheel() {
    Count("wheel");
    const View v0 = Read();
    if (!v0.ok) return;
    if (m_px < v0.x || m_px >= v0.x + v0.w || m_py < v0.y || m_py >= v0.y + v0.h) {
      m_px = v0.x + 60;
      m_py = v0.y + v0.h / 2;
      XDo({"mousemove", "--sync", std::to_string(m_px), std::to_string(m_py)});
    }
    const bool down = std::uniform_int_distribution<int>(0, 2)(m_rand) != 0;
    XDo({"click", down ? "5" : "4"});
    const View v1 = ReadUntil([&](const View& v) { return v.scroll != v0.scroll; });
    // The bottom is about where rows of 32 px end (a few rows are taller).
    const bool atEdge = down ? v0.scroll + v0.h + 200 >= v0.items * 32 : v0.scroll == 0;
    if (v1.ok && v1.scroll == v0.scroll && !atEdge)
      Fault("wheel", "no scroll", "at " + std::to_string(v0.scroll));
    CheckCard("wheel", m_px, m_py);
    CheckFocus("wheel");
  }

  RoadRun& m_run;
  Hwnd m_list;
  std::mt19937_64 m_rand;
  Clock::time_point m_start;
  int m_rate = 20;
  bool m_burst = false;
  std::atomic<int> m_entered{0};
  int m_clickAimed = 0, m_clickMoved = 0, m_clickMovedMost = 0;
  int m_rests = 0, m_restsWithoutCard = 0;
  int m_base = 0;  // items once the crowd was in
  int m_px = 0, m_py = 0;
  bool m_faulted = false;
  std::map<std::string, std::pair<int, int>> m_steps;  // taken, wrong
  std::map<std::pair<std::string, std::string>, int> m_kinds;
  std::vector<std::string> m_faults;
};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  const int viewers = EnvInt("VIEWERS", 100000);
  const int rate = EnvInt("RATE", 20);
  const uint64_t seed = static_cast<uint64_t>(EnvInt("SEED", 1));
  const bool burst = EnvInt("BURST", 0) != 0;
  signal(SIGPIPE, SIG_IGN);
  unsetenv("ZAVO_HEADLESS");
  pid_t xvfb = -1, wm = -1;
  g_display = StartXvfb(&xvfb, "1600x1000x24");
  if (g_display.empty()) {
    std::fprintf(stderr, "bench_roomwalk: Xvfb did not start\n");
    Stop(xvfb);
    return 1;
  }
  wm = Spawn({"openbox"}, {"DISPLAY=" + g_display});
  int rc = 0;
  {
    road::RoadRunOptions options;
    options.display = g_display;
    options.audience = false;
    RoadRun run(options);
    std::string why;
    Json::Value list;
    if (!run.Prepare(&why) || !run.StartClient(&why) || !road::EnterRoadRoom(run, &why)) {
      std::fprintf(stderr, "bench_roomwalk: %s\n%s\n", why.c_str(), run.ClientStderr().c_str());
      rc = 1;
    } else {
      Json::Value wait(Json::objectValue);
      wait["class"] = "UserListWnd";
      wait["visible"] = true;
      wait["timeout_ms"] = 30000;
      list = run.Client().Call("wait_window", wait, 32000);
    }
    if (rc == 0 && !list["ok"].asBool()) {
      std::fprintf(stderr, "bench_roomwalk: the user list did not show\n");
      rc = 1;
    }
    if (rc == 0) {
      // The card of a viewer of the crowd names him.
      run.Platform().SetExtraUsers([viewers](int64_t masterNo, int64_t* uid, std::string* nick) {
        const int64_t id = masterNo - 100000;
        if (id >= kViewerBase && id < kViewerBase + viewers) {
          *nick = "viewer" + std::to_string(id - kViewerBase);
        } else if (id >= kWalkerBase) {
          *nick = "walker" + std::to_string(id - kWalkerBase);
        } else {
          return false;
        }
        *uid = id;
        return true;
      });
      Walk walk(run, list["hwnd"].asUInt64(), seed);
      const auto crowdStart = Clock::now();
      const int in = walk.Crowd(viewers);
      if (in < viewers) {
        std::fprintf(stderr, "bench_roomwalk: of a crowd of %d, %d came in\n", viewers, in);
        rc = 1;
      } else {
        std::printf(
            "%d viewers in (%.1f s) on %s; walking %.1f minutes, %d entering a second, "
            "seed %llu\n",
            viewers, std::chrono::duration<double>(Clock::now() - crowdStart).count(),
            g_display.c_str(), minutes, rate, static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        if (!walk.WatchPresses()) {
          std::fprintf(stderr, "bench_roomwalk: the driver cannot watch the list's presses\n");
          rc = 1;
        }
      }
      if (rc == 0) {
        walk.Run(minutes, rate, burst);
        walk.Report();
        if (!run.ClientRunning()) {
          std::printf("the client ended during the walk\n");
          rc = 1;
        }
        rc = rc ? rc : (walk.Faults() ? 2 : 0);
      }
    }
  }
  Stop(wm);
  Stop(xvfb);
  return rc;
}
