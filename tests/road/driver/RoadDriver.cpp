// The road test's driver: a plug-in loaded only from a test plug-in list. It
// connects to the Unix socket named by ZAVO_ROAD_SOCKET and answers one JSON
// object per line. Window work runs on the thread that owns the window named
// (a one-shot timer on that window wakes the thread's loop, modal loops
// included), through the kit's test driver with the real clock and the real
// text metrics, so the client's own start-up and loops stay unchanged.
#include <execinfo.h>
#include <json/json.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <windows.h>

#include "IAppCore.h"
#include "gdi/gdi.h"
#include "moviepicture.h"
#include "UIFlash.h"
#include "UIWebBrowser.h"
#include "ui/UITestDriver.h"
#include "Wait.h"
#include "web/PageHost.h"
#include "win32/queuereport.h"
#include "win32/tray.h"
#include "win32/window.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- text --------------------------------------------------------------------

std::wstring Wide(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    int n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      n = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + n > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(static_cast<wchar_t>(cp));
    i += n;
  }
  return out;
}

std::string Utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string Utf8(const DuiLib::CDuiString& s) { return Utf8(std::wstring(s.GetData())); }
std::string Utf8(const wchar_t* s) { return Utf8(std::wstring(s ? s : L"")); }

HWND ToHwnd(const Json::Value& v) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(v.asUInt64()));
}
Json::UInt64 FromHwnd(HWND h) { return static_cast<Json::UInt64>(reinterpret_cast<uintptr_t>(h)); }

std::string ClassOf(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return Utf8(buf);
}

std::string TitleOf(HWND h) {
  std::wstring text(GetWindowTextLengthW(h) + 2, L'\0');
  int n = GetWindowTextW(h, &text[0], static_cast<int>(text.size()));
  text.resize(n > 0 ? n : 0);
  return Utf8(text);
}

Json::Value Describe(HWND h) {
  Json::Value w(Json::objectValue);
  RECT rc{};
  GetWindowRect(h, &rc);
  w["hwnd"] = FromHwnd(h);
  w["class"] = ClassOf(h);
  w["title"] = TitleOf(h);
  w["visible"] = IsWindowVisible(h) != FALSE;
  w["x"] = static_cast<int>(rc.left);
  w["y"] = static_cast<int>(rc.top);
  w["w"] = static_cast<int>(rc.right - rc.left);
  w["h"] = static_cast<int>(rc.bottom - rc.top);
  w["owner"] = FromHwnd(GetWindow(h, GW_OWNER));
  // Its thread, and whether that thread waits in its message loop now.
  const DWORD tid = GetWindowThreadProcessId(h, nullptr);
  uint64_t epoch = 0;
  w["tid"] = static_cast<Json::UInt>(tid);
  w["waiting"] = win32::GetThreadWaitState(tid, &epoch);
  return w;
}

BOOL CALLBACK Collect(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  EnumWindows(&Collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> out;
  if (IsWindow(parent)) EnumChildWindows(parent, &Collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

bool SameClass(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// ---- running work on a window's thread ---------------------------------------

// A piece of work for one thread and its answer.
struct Job {
  std::function<Json::Value()> work;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool started = false;
  Json::Value reply;
  Clock::time_point startedAt;
};

std::mutex g_jobsLock;
std::map<DWORD, std::deque<std::shared_ptr<Job>>> g_jobs;  // by thread
// Jobs being run, innermost last (a job's action may open a nested loop that
// runs later jobs).
thread_local std::vector<std::shared_ptr<Job>> t_running;

const UINT_PTR kJobTimer = 0x52D0A001;  // runs the thread's queued jobs (threads without a helper)
const UINT_PTR kNestedTimer = 0x52D0A002;  // asks whether a job's action went modal (likewise)
const int kNestedAfterMs = 400;
const UINT kRunJobs = WM_APP + 0x3A1;  // to a helper window: run the queued jobs
const UINT kProbe = WM_APP + 0x3A2;    // to a helper window: is a job's action in a nested loop?
const wchar_t kHelperClass[] = L"ZavoRoadDriverHelper";

// The UI thread's helper: a message-only window made at start-up. Posted
// messages come before paints and timers, so a window that repaints all the
// time cannot starve the driver (timers would wait behind every WM_PAINT).
DWORD g_helperTid = 0;
HWND g_helper = nullptr;

void Finish(const std::shared_ptr<Job>& job, const Json::Value& reply) {
  std::lock_guard<std::mutex> g(job->lock);
  if (job->finished) return;
  job->reply = reply;
  job->finished = true;
  job->done.notify_all();
}

// A job's action can open a modal loop (a dialog) that only ends later; that
// loop still delivers this thread's messages, so when the probe arrives while
// a job is running, the action is waiting in a nested loop: its caller gets
// its answer now.
bool AnswerNested() {
  const Clock::time_point now = Clock::now();
  bool pending = false;
  for (const std::shared_ptr<Job>& job : t_running) {
    if (now - job->startedAt >= std::chrono::milliseconds(kNestedAfterMs)) {
      Json::Value reply(Json::objectValue);
      reply["ok"] = true;
      reply["nested"] = true;  // the action is still running in a nested loop
      Finish(job, reply);
    } else {
      pending = true;
    }
  }
  return pending;
}

void RunQueuedJobs() {
  const DWORD tid = win32::CurrentThreadId();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> g(g_jobsLock);
      auto it = g_jobs.find(tid);
      if (it == g_jobs.end() || it->second.empty()) return;
      job = it->second.front();
      it->second.pop_front();
    }
    {
      std::lock_guard<std::mutex> g(job->lock);
      if (job->finished) continue;  // its caller gave up
      job->started = true;
      job->startedAt = Clock::now();
    }
    t_running.push_back(job);
    Json::Value reply;
    try {
      reply = job->work();
    } catch (const std::exception& e) {
      reply = Json::Value(Json::objectValue);
      reply["ok"] = false;
      reply["error"] = std::string("exception: ") + e.what();
    }
    t_running.pop_back();
    Finish(job, reply);
  }
}

void CALLBACK NestedTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  if (!AnswerNested()) KillTimer(hwnd, id);
}

void CALLBACK JobTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(hwnd, id);
  RunQueuedJobs();
}

// The test asks again as soon as it has its answer: on a busy machine its
// next job is queued before the thread's queue ever runs dry, and what the
// thread does only then (its paints, its timers with the movies' pumps, the
// idle pass with the network's replies) would wait for as long as the test
// keeps asking. After its jobs the thread does that work once, as it would
// between a person's inputs.
void LetThreadWorkThrough() {
  const int kAtMost = 16;  // a window that never validates cannot hold the helper
  MSG m;
  for (int i = 0; i < kAtMost && PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
    DispatchMessageW(&m);
  for (int i = 0; i < kAtMost && PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE); ++i)
    DispatchMessageW(&m);
  win32::RunThreadIdleHook();
}

LRESULT CALLBACK HelperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRunJobs) {
    RunQueuedJobs();
    LetThreadWorkThrough();
    return 0;
  }
  if (msg == kProbe) {
    AnswerNested();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void MakeHelper() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HelperProc;
  wc.lpszClassName = kHelperClass;
  RegisterClassExW(&wc);
  g_helper =
      CreateWindowExW(0, kHelperClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  g_helperTid = g_helper ? win32::CurrentThreadId() : 0;
}

void DestroyHelper() {
  if (g_helper) DestroyWindow(g_helper);
  g_helper = nullptr;
  g_helperTid = 0;
  UnregisterClassW(kHelperClass, nullptr);
}

Json::Value Error(const std::string& text) {
  Json::Value r(Json::objectValue);
  r["ok"] = false;
  r["error"] = text;
  return r;
}

std::atomic<bool> g_stop{false};

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

// A window thread that does not run the driver's jobs prints where it is to
// the client's output, which a failing test shows: what held it up.
void OnStackSignal(int) {
  static const char head[] = "road driver: the window's thread does not answer; it is at\n";
  if (write(STDERR_FILENO, head, sizeof head - 1) < 0) return;
  if (__sanitizer_print_stack_trace) {
    __sanitizer_print_stack_trace();
  } else {
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  }
}

void WatchForStuckThreads() {
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not in the handler
  struct sigaction sa {};
  sa.sa_handler = &OnStackSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR2, &sa, nullptr);
}

// At most a few stacks per client: one says what the thread is doing.
void PrintStackOf(DWORD tid) {
  static std::atomic<int> printed{0};
  if (printed++ >= 3) return;
  std::fprintf(stderr, "road driver: the window's thread's queue: %s\n",
               win32::DescribeQueue(tid).c_str());
  std::fflush(stderr);
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), SIGUSR2);
}

// Wakes the thread to run its jobs (or to answer the probe).
bool Wake(HWND hwnd, DWORD tid, bool probe) {
  if (g_helper && tid == g_helperTid)
    return PostMessageW(g_helper, probe ? kProbe : kRunJobs, 0, 0) != FALSE;
  return probe ? SetTimer(hwnd, kNestedTimer, USER_TIMER_MINIMUM, &NestedTimerProc) != 0
               : SetTimer(hwnd, kJobTimer, USER_TIMER_MINIMUM, &JobTimerProc) != 0;
}

// Runs work on the thread that owns hwnd and waits (bounded) for its answer.
Json::Value OnWindowThread(HWND hwnd, std::function<Json::Value()> work, int timeoutMs) {
  if (!hwnd || !IsWindow(hwnd)) return Error("no such window");
  const DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  {
    std::lock_guard<std::mutex> g(g_jobsLock);
    g_jobs[tid].push_back(job);
  }
  if (!Wake(hwnd, tid, false)) {
    std::lock_guard<std::mutex> g(job->lock);
    job->finished = true;
    return Error("the window's thread cannot be reached");
  }
  std::unique_lock<std::mutex> g(job->lock);
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Waits in slices so that a shutting-down client is not held up; an action
  // that runs long is probed for a nested loop.
  while (!job->finished && !g_stop && Clock::now() < end) {
    job->done.wait_for(g, std::chrono::milliseconds(200));
    if (!job->finished && job->started &&
        Clock::now() - job->startedAt >= std::chrono::milliseconds(kNestedAfterMs)) {
      g.unlock();
      Wake(hwnd, tid, true);
      g.lock();
    }
  }
  if (!job->finished) {
    const bool started = job->started;
    job->finished = true;  // a late run does nothing
    if (started) return Error("time-out: the action did not end");
    PrintStackOf(tid);
    return Error("time-out: the window's thread did not run it; its queue: " +
                 win32::DescribeQueue(tid));
  }
  return job->reply;
}

// ---- controls ------------------------------------------------------------------

DuiLib::CUiTestDriver* g_driver = nullptr;

web::CPageHost* PageHostOf(DuiLib::CControlUI* c) {
  auto* browser = c ? static_cast<DuiLib::CWebBrowserUI*>(c->GetInterface(L"WebBrowser")) : nullptr;
  return browser ? browser->GetWebBrowser2() : nullptr;
}

// What selects a control: its name, or its kit class (and for a web browser a
// part of the address it shows), then the index-th of the matches.
struct Selector {
  std::wstring name, cls, url;
  bool byName = false, byClass = false, byUrl = false;
  bool Matches(DuiLib::CControlUI* c) const {
    if (byName && std::wstring(c->GetName().GetData()) != name) return false;
    if (byClass && std::wstring(c->GetClass()) != cls) return false;
    if (byUrl) {
      web::CPageHost* host = PageHostOf(c);
      if (!host || host->GetLocationURL().find(url) == std::wstring::npos) return false;
    }
    return true;
  }
};

void Collect(DuiLib::CControlUI* c, const Selector& sel, std::vector<DuiLib::CControlUI*>* out) {
  if (!c) return;
  if (sel.Matches(c)) out->push_back(c);
  if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) Collect(box->GetItemAt(i), sel, out);
  }
}

// The control selected, or null.
DuiLib::CControlUI* FindControl(HWND hwnd, const Json::Value& args) {
  DuiLib::CPaintManagerUI* m = DuiLib::CUiTestDriver::GetManager(hwnd);
  if (!m) return nullptr;
  Selector sel;
  sel.byName = args.isMember("name");
  sel.name = Wide(args["name"].asString());
  sel.byClass = args.isMember("class");
  sel.cls = Wide(args["class"].asString());
  sel.byUrl = args.isMember("url");
  sel.url = Wide(args["url"].asString());
  if (sel.byName && !sel.byClass && !sel.byUrl && !args.isMember("index"))
    return m->FindControl(sel.name.c_str());
  std::vector<DuiLib::CControlUI*> found;
  Collect(m->GetRoot(), sel, &found);
  const int index = args.get("index", 0).asInt();
  return index >= 0 && index < static_cast<int>(found.size()) ? found[index] : nullptr;
}

Json::Value Ok() {
  Json::Value r(Json::objectValue);
  r["ok"] = true;
  return r;
}

Json::Value Value(const Json::Value& v) {
  Json::Value r = Ok();
  r["value"] = v;
  return r;
}

Json::Value Result(bool ok, const std::string& what) { return ok ? Ok() : Error(what); }

bool IsSelectedControl(DuiLib::CControlUI* c) {
  if (auto* item = static_cast<DuiLib::IListItemUI*>(c->GetInterface(L"ListItem")))
    return item->IsSelected();
  if (auto* option = static_cast<DuiLib::COptionUI*>(c->GetInterface(L"Option")))
    return option->IsSelected();
  return false;
}

int CurSelOf(DuiLib::CControlUI* c) {
  if (auto* owner = static_cast<DuiLib::IListOwnerUI*>(c->GetInterface(L"IListOwner")))
    return owner->GetCurSel();
  if (auto* tab = static_cast<DuiLib::CTabLayoutUI*>(c->GetInterface(L"TabLayout")))
    return tab->GetCurSel();
  return -1;
}

int CountOf(DuiLib::CControlUI* c) {
  if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer")))
    return box->GetCount();
  return 0;
}

std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      return v.bstrVal ? Utf8(v.bstrVal) : std::string();
    case VT_I4:
    case VT_INT:
      return std::to_string(v.lVal);
    case VT_UI4:
    case VT_UINT:
      return std::to_string(v.ulVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_R8:
      return std::to_string(v.dblVal);
    case VT_BOOL:
      return v.boolVal ? "true" : "false";
    default:
      return std::string();
  }
}

Json::Value BrowserRecords(web::CPageHost* host) {
  Json::Value r = Ok();
  r["url"] = Utf8(host->GetLocationURL());
  Json::Value scripts(Json::arrayValue);
  for (const web::TScriptCall& call : host->ScriptCalls()) {
    Json::Value s(Json::objectValue);
    s["function"] = Utf8(call.function);
    Json::Value args(Json::arrayValue);
    for (const std::wstring& a : call.args) args.append(Utf8(a));
    s["args"] = args;
    s["result"] = static_cast<Json::Int64>(call.result);
    scripts.append(s);
  }
  for (const web::TScriptRun& run : host->ScriptRuns()) {
    Json::Value s(Json::objectValue);
    s["code"] = Utf8(run.code);
    s["language"] = Utf8(run.language);
    scripts.append(s);
  }
  r["scripts"] = scripts;
  Json::Value externals(Json::arrayValue);
  for (const web::TExternalCall& call : host->ExternalCalls()) {
    Json::Value e(Json::objectValue);
    e["page"] = Utf8(call.pageUrl);
    e["name"] = Utf8(call.name);
    e["result"] = static_cast<Json::Int64>(call.result);
    e["refused"] = call.refused;
    externals.append(e);
  }
  r["externals"] = externals;
  Json::Value cookies(Json::arrayValue);
  for (const web::TCookieWrite& c : host->CookieWrites()) {
    Json::Value e(Json::objectValue);
    e["page"] = Utf8(c.pageUrl);
    e["text"] = Utf8(c.text);
    e["accepted"] = c.accepted;
    cookies.append(e);
  }
  r["cookies"] = cookies;
  Json::Value navigations(Json::arrayValue);
  for (const web::TNavigation& n : host->Navigations()) navigations.append(Utf8(n.url));
  r["navigations"] = navigations;
  r["trusted"] = host->IsTrustedPage();
  return r;
}

// Whether a kit window has been laid out at its present size and painted
// since: until its first paint its controls have no places (0 x 0), and a
// window just shown has none yet.
bool LaidOut(DuiLib::CPaintManagerUI* m) {
  if (!m || !m->GetRoot() || m->GetPaintCount() == 0) return false;
  const SIZE client = m->GetClientSize();
  const RECT& root = m->GetRoot()->GetPos();
  return root.right - root.left == client.cx && root.bottom - root.top == client.cy;
}

// ---- presses on a list ------------------------------------------------------------

// The item each left-button press on a virtual list hit, as the kit routes
// the press: the control the window's manager finds under the press point
// as it handles the message, and the list's row that control lies in. A
// walk judges a click by it: entries landing between the aim and the press
// move the rows, and only the press knows which item it met.
struct TPress {
  uint64_t seq = 0;
  int x = 0, y = 0;  // in the window's client area
  bool hit = false;  // on a row of the list
  uint64_t key = 0;  // the row's item
  int index = -1;    // the item's place in the list then
};

class CPressWatch : public DuiLib::IMessageFilterUI {
 public:
  CPressWatch(DuiLib::CPaintManagerUI* manager, std::wstring list)
      : m_manager(manager), m_list(std::move(list)) {}
  LRESULT MessageHandler(UINT msg, WPARAM, LPARAM lParam, bool& handled) override {
    handled = false;
    if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK) return 0;
    TPress p;
    p.x = GET_X_LPARAM(lParam);
    p.y = GET_Y_LPARAM(lParam);
    auto* list = static_cast<DuiLib::CVirtualListUI*>(
        m_manager->FindControl(m_list.c_str())
            ? m_manager->FindControl(m_list.c_str())->GetInterface(L"VirtualList")
            : nullptr);
    DuiLib::CControlUI* at = m_manager->FindControl(POINT{p.x, p.y});
    uint64_t key = 0;
    if (list && at && list->KeyOfRow(at, &key)) {
      p.hit = true;
      p.key = key;
      p.index = list->GetSource() ? list->GetSource()->IndexOfKey(key) : -1;
    }
    std::lock_guard<std::mutex> g(m_lock);
    p.seq = ++m_seq;
    m_presses.push_back(p);
    if (m_presses.size() > 64) m_presses.pop_front();
    return 0;
  }
  std::deque<TPress> Presses() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_presses;
  }

 private:
  DuiLib::CPaintManagerUI* m_manager;
  std::wstring m_list;
  std::mutex m_lock;
  uint64_t m_seq = 0;
  std::deque<TPress> m_presses;
};

// One watch per window, kept for the life of the driver: the manager holds
// a pointer to it for as long as the window lives.
std::mutex g_watchLock;
std::map<HWND, std::unique_ptr<CPressWatch>> g_watches;

// Commands on a named control of a window, run on the window's thread.
Json::Value ControlCommand(const std::string& cmd, HWND hwnd, const Json::Value& args) {
  DuiLib::CUiTestDriver& d = *g_driver;
  if (!DuiLib::CUiTestDriver::GetManager(hwnd) && cmd != "click_at" && cmd != "key" &&
      cmd != "focus")
    return Error("no kit window " + std::to_string(FromHwnd(hwnd)));
  if (cmd == "click_at") {
    POINT pt{args["x"].asInt(), args["y"].asInt()};
    return Result(d.ClickAt(hwnd, pt), "the click found no window");
  }
  if (cmd == "focus") {
    // The window with the keyboard focus and the active window of the window's thread.
    Json::Value r = Ok();
    r["focus"] = FromHwnd(GetFocus());
    r["focus_class"] = GetFocus() ? ClassOf(GetFocus()) : "";
    r["active"] = FromHwnd(GetActiveWindow());
    if (args.isMember("x")) {
      // The window that takes the mouse at a screen point.
      const HWND at = WindowFromPoint(POINT{args["x"].asInt(), args["y"].asInt()});
      r["at"] = FromHwnd(at);
      r["at_class"] = at ? ClassOf(at) : "";
      const LRESULT hit =
          at ? SendMessageW(at, WM_NCHITTEST, 0, MAKELPARAM(args["x"].asInt(), args["y"].asInt()))
             : 0;
      r["at_hit"] = static_cast<int>(hit);
    }
    r["capture"] = FromHwnd(GetCapture());
    r["capture_class"] = GetCapture() ? ClassOf(GetCapture()) : "";
    // The kit's focused control in the window asked about.
    DuiLib::CPaintManagerUI* manager = DuiLib::CUiTestDriver::GetManager(hwnd);
    DuiLib::CControlUI* control = manager ? manager->GetFocus() : nullptr;
    r["control"] = control ? Utf8(control->GetName().GetData()) : "";
    return r;
  }
  if (cmd == "key") {
    d.PressKey(hwnd, static_cast<UINT>(args["vk"].asUInt()),
               static_cast<UINT>(args.get("mods", 0).asUInt()));
    d.Pump();
    return Ok();
  }
  DuiLib::CControlUI* c = FindControl(hwnd, args);
  const std::string name =
      args.isMember("name") ? args["name"].asString()
                            : "(" + args["class"].asString() + " " + args["url"].asString() + ")";
  if (cmd == "exists") return Value(c != nullptr);
  if (!c) return Error("no control \"" + name + "\"");
  if (cmd == "click")
    return Result(d.Click(c), "\"" + name + "\" cannot be clicked (hidden or empty)");
  if (cmd == "double_click") return Result(d.DoubleClick(c), "\"" + name + "\" cannot be clicked");
  if (cmd == "right_click") return Result(d.RightClick(c), "\"" + name + "\" cannot be clicked");
  if (cmd == "hover") {
    if (args.isMember("index")) return Error("hover takes no index");
    return Result(d.Hover(hwnd, c->GetName().GetData()), "\"" + name + "\" cannot be hovered");
  }
  if (cmd == "type" || cmd == "ime_type") {
    const std::wstring text = Wide(args["text"].asString());
    HWND target = c->GetManager() ? c->GetManager()->GetPaintWindow() : hwnd;
    const bool ok = cmd == "type" ? d.TypeText(target, c->GetName().GetData(), text.c_str())
                                  : d.TypeImeText(target, c->GetName().GetData(), text.c_str());
    return Result(ok, "\"" + name + "\" takes no text");
  }
  if (cmd == "select") {
    const int index = args["index"].asInt();
    if (auto* owner = static_cast<DuiLib::IListOwnerUI*>(c->GetInterface(L"IListOwner"))) {
      const bool ok = owner->SelectItem(index, true);
      d.Pump();
      return Result(ok, "no item " + std::to_string(index));
    }
    if (auto* tab = static_cast<DuiLib::CTabLayoutUI*>(c->GetInterface(L"TabLayout"))) {
      const bool ok = tab->SelectItem(index);
      d.Pump();
      return Result(ok, "no page " + std::to_string(index));
    }
    return Error("\"" + name + "\" has no items to select");
  }
  if (cmd == "text") return Value(Utf8(c->GetText()));
  if (cmd == "visible") return Value(c->IsVisible());
  if (cmd == "enabled") return Value(c->IsEnabled());
  if (cmd == "selected") return Value(IsSelectedControl(c));
  if (cmd == "cursel") return Value(CurSelOf(c));
  if (cmd == "count") return Value(CountOf(c));
  if (cmd == "browser") {
    web::CPageHost* host = PageHostOf(c);
    return host ? BrowserRecords(host) : Error("\"" + name + "\" is no web browser");
  }
  if (cmd == "page_content") {
    // The document the page host shows at that address (what the web host served).
    web::CPageHost* host = PageHostOf(c);
    if (!host) return Error(name + " is no web browser");
    host->SetPageContent(Wide(args["page"].asString()), Wide(args["html"].asString()));
    return Ok();
  }
  if (cmd == "page_html") {
    // The document as the page shows it now (on a display: the web engine's live DOM).
    web::CPageHost* host = PageHostOf(c);
    if (!host) return Error(name + " is no web browser");
    std::wstring html;
    if (FAILED(host->GetOuterHTML(&html))) return Error("the page has no document");
    return Value(Utf8(html));
  }
  if (cmd == "page_navigate") {
    // The page itself moves on (a link, a form, a script), as the site's pages do.
    web::CPageHost* host = PageHostOf(c);
    if (!host) return Error(name + " is no web browser");
    const HRESULT hr = host->PageNavigate(Wide(args["to"].asString()));
    d.Pump();
    Json::Value r = hr == S_OK ? Ok() : Error("the navigation failed (" + std::to_string(hr) + ")");
    r["url"] = Utf8(host->GetLocationURL());
    return r;
  }
  if (cmd == "external") {
    web::CPageHost* host = PageHostOf(c);
    if (!host) return Error("\"" + name + "\" is no web browser");
    std::vector<web::CVar> callArgs;
    for (const Json::Value& a : args["args"]) {
      if (a.isInt())
        callArgs.emplace_back(a.asInt());
      else if (a.isDouble())
        callArgs.emplace_back(a.asDouble());
      else
        callArgs.emplace_back(Wide(a.isString() ? a.asString() : a.toStyledString()));
    }
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = host->CallExternal(Wide(args["method"].asString()), callArgs, &result);
    Json::Value r = hr == S_OK ? Ok() : Error("the call failed (" + std::to_string(hr) + ")");
    r["hresult"] = static_cast<Json::Int64>(hr);
    r["result"] = VariantText(result);
    VariantClear(&result);
    d.Pump();
    return r;
  }
  if (cmd == "flash") {
    auto* ui = static_cast<DuiLib::CFlashUI*>(c->GetInterface(L"Flash"));
    flash::CFlashPlayer* player = ui ? ui->GetFlash() : nullptr;
    if (!player) return Error("\"" + name + "\" is no Flash control with a player");
    Json::Value r = Ok();
    r["movie"] = Utf8(player->GetMovie());
    r["playing"] = player->IsPlaying();
    Json::Value calls(Json::arrayValue);
    for (const flash::TFlashCall& call : player->Calls()) {
      Json::Value one(Json::arrayValue);
      if (call.op == L"CallFunction") {
        std::wstring fn;
        std::vector<std::wstring> fnArgs;
        if (flash::ParseInvoke(call.value, &fn, &fnArgs)) {
          one.append(Utf8(fn));
          for (const std::wstring& a : fnArgs) one.append(Utf8(a));
          calls.append(one);
          continue;
        }
      }
      one.append(Utf8(call.op));
      one.append(Utf8(call.value));
      calls.append(one);
    }
    r["calls"] = calls;
    // What the movie reported back: its calls as [name, args...], the
    // other events as [kind, value].
    Json::Value events(Json::arrayValue);
    for (const flash::TFlashEvent& event : player->Events()) {
      Json::Value one(Json::arrayValue);
      std::wstring fn;
      std::vector<std::wstring> fnArgs;
      if (event.kind == L"FlashCall" && flash::ParseInvoke(event.value, &fn, &fnArgs)) {
        one.append(Utf8(fn));
        for (const std::wstring& a : fnArgs) one.append(Utf8(a));
      } else {
        one.append(Utf8(event.kind));
        one.append(Utf8(event.value));
      }
      events.append(one);
    }
    r["events"] = events;
    r["streaming"] = player->IsStreaming();
    r["shows_stream"] = player->ShowsStream();
    r["stream_time"] = player->StreamTime();
    return r;
  }
  if (cmd == "rows") {
    // A virtual list as a person sees it: its items, the item selected and
    // the one under the mouse, and every built row with its item, place on
    // the screen, mark and the text of its sub-control "text_of".
    auto* list = static_cast<DuiLib::CVirtualListUI*>(c->GetInterface(L"VirtualList"));
    if (!list) return Error("\"" + name + "\" is no virtual list");
    HWND owner = c->GetManager() ? c->GetManager()->GetPaintWindow() : hwnd;
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    const RECT pos = c->GetPos();
    Json::Value r = Ok();
    r["items"] = list->GetSource() ? list->GetSource()->ItemCount() : 0;
    r["cursel"] = list->GetCurSel();
    r["selected"] = list->HasSelection()
                        ? Json::Value(static_cast<Json::UInt64>(list->SelectedKey()))
                        : Json::Value();
    r["hot"] =
        list->HasHot() ? Json::Value(static_cast<Json::UInt64>(list->HotKey())) : Json::Value();
    r["scroll"] = static_cast<int>(list->GetScrollPos().cy);
    r["screen_x"] = static_cast<int>(origin.x + pos.left);
    r["screen_y"] = static_cast<int>(origin.y + pos.top);
    r["w"] = static_cast<int>(pos.right - pos.left);
    r["h"] = static_cast<int>(pos.bottom - pos.top);
    const std::wstring textOf = Wide(args.get("text_of", "").asString());
    Json::Value rows(Json::arrayValue);
    for (int i = 0; i < list->GetCount(); ++i) {
      DuiLib::CControlUI* row = list->GetItemAt(i);
      uint64_t key = 0;
      if (!row || !list->KeyOfRow(row, &key)) continue;
      const RECT rc = row->GetPos();
      Json::Value e(Json::objectValue);
      e["key"] = static_cast<Json::UInt64>(key);
      e["screen_x"] = static_cast<int>(origin.x + rc.left);
      e["screen_y"] = static_cast<int>(origin.y + rc.top);
      e["w"] = static_cast<int>(rc.right - rc.left);
      e["h"] = static_cast<int>(rc.bottom - rc.top);
      e["selected"] = IsSelectedControl(row);
      e["index"] = list->GetSource() ? list->GetSource()->IndexOfKey(key) : -1;
      if (!textOf.empty() && row->GetManager())
        if (DuiLib::CControlUI* sub = row->GetManager()->FindSubControlByName(row, textOf.c_str()))
          e["text"] = Utf8(sub->GetText());
      rows.append(e);
    }
    r["rows"] = rows;
    // The items of keys asked for ("index_of"), -1 for one not in the list:
    // where a row stands that is no longer built.
    if (args.isMember("index_of")) {
      Json::Value indexes(Json::arrayValue);
      for (const Json::Value& k : args["index_of"])
        indexes.append(list->GetSource() ? list->GetSource()->IndexOfKey(k.asUInt64()) : -1);
      r["indexes"] = indexes;
    }
    return r;
  }
  if (cmd == "watch_presses") {
    // From now on the presses on this list are recorded ("presses").
    DuiLib::CPaintManagerUI* m = c->GetManager();
    if (!m || !c->GetInterface(L"VirtualList")) return Error("\"" + name + "\" is no virtual list");
    std::lock_guard<std::mutex> g(g_watchLock);
    std::unique_ptr<CPressWatch>& watch = g_watches[m->GetPaintWindow()];
    if (!watch) {
      watch.reset(new CPressWatch(m, c->GetName().GetData()));
      m->AddMessageFilter(watch.get());
    }
    return Ok();
  }
  if (cmd == "rect") {
    // The control's place: in its window's client area, and on the screen.
    const RECT pos = c->GetPos();
    HWND owner = c->GetManager() ? c->GetManager()->GetPaintWindow() : hwnd;
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    Json::Value r = Ok();
    r["x"] = static_cast<int>(pos.left);
    r["y"] = static_cast<int>(pos.top);
    r["w"] = static_cast<int>(pos.right - pos.left);
    r["h"] = static_cast<int>(pos.bottom - pos.top);
    r["screen_x"] = static_cast<int>(origin.x + pos.left);
    r["screen_y"] = static_cast<int>(origin.y + pos.top);
    r["visible"] = c->IsVisible();
    r["laid_out"] = LaidOut(c->GetManager());
    return r;
  }
  return Error("unknown command " + cmd);
}

// ---- pictures --------------------------------------------------------------------

Json::Value SavePng(const std::string& file, int timeoutMs) {
  struct Piece {
    cairo_surface_t* image = nullptr;
    RECT rc{};
  };
  std::vector<Piece> pieces;
  std::vector<HWND> windows = TopLevelWindows();
  // EnumWindows lists the top of the z-order first: draw the bottom first.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    HWND h = *it;
    if (!IsWindowVisible(h)) continue;
    Piece p;
    GetWindowRect(h, &p.rc);
    if (p.rc.right <= p.rc.left || p.rc.bottom <= p.rc.top) continue;
    cairo_surface_t* image = nullptr;
    OnWindowThread(
        h,
        [&image, h]() {
          image = g_driver->ComposeWindow(h);
          return Ok();
        },
        timeoutMs);
    // A time-out leaves the window out; its late image is never read.
    if (!image) continue;
    p.image = image;
    pieces.push_back(p);
  }
  LONG left = 0, top = 0, right = 1, bottom = 1;
  bool first = true;
  for (const Piece& p : pieces) {
    if (first) {
      left = p.rc.left;
      top = p.rc.top;
      right = p.rc.right;
      bottom = p.rc.bottom;
      first = false;
    }
    left = std::min(left, p.rc.left);
    top = std::min(top, p.rc.top);
    right = std::max(right, p.rc.right);
    bottom = std::max(bottom, p.rc.bottom);
  }
  const int w = std::max<LONG>(1, std::min<LONG>(right - left, 8000));
  const int h = std::max<LONG>(1, std::min<LONG>(bottom - top, 8000));
  cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(canvas);
  cairo_set_source_rgb(cr, 0.18, 0.2, 0.24);  // the desktop behind the windows
  cairo_paint(cr);
  for (const Piece& p : pieces) {
    cairo_set_source_surface(cr, p.image, p.rc.left - left, p.rc.top - top);
    cairo_paint(cr);
    cairo_surface_destroy(p.image);
  }
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(canvas, file.c_str());
  cairo_surface_destroy(canvas);
  Json::Value r = Result(status == CAIRO_STATUS_SUCCESS, "the picture cannot be written");
  r["windows"] = static_cast<int>(pieces.size());
  return r;
}

// ---- the commands ---------------------------------------------------------------

HWND FindWindowOf(const std::string& cls, const std::string& title, bool visibleOnly) {
  for (HWND top : TopLevelWindows()) {
    std::vector<HWND> candidates{top};
    for (HWND child : ChildWindows(top)) candidates.push_back(child);
    for (HWND h : candidates) {
      if (!SameClass(ClassOf(h), cls)) continue;
      if (!title.empty() && TitleOf(h) != title) continue;
      if (visibleOnly && !IsWindowVisible(h)) continue;
      return h;
    }
  }
  return nullptr;
}

Json::Value Handle(const Json::Value& req) {
  const std::string cmd = req["cmd"].asString();
  const int timeoutMs = std::max(1, std::min(req.get("timeout_ms", 10000).asInt(), 120000));
  if (cmd == "windows" || cmd == "children") {
    Json::Value list(Json::arrayValue);
    std::vector<HWND> windows =
        cmd == "windows" ? TopLevelWindows() : ChildWindows(ToHwnd(req["hwnd"]));
    for (HWND h : windows) list.append(Describe(h));
    Json::Value r = Ok();
    r["windows"] = list;
    return r;
  }
  if (cmd == "layered") {
    // What a layered window was last given (off the window thread: a
    // look that does not wait behind the thread's queue).
    const HWND h = ToHwnd(req["hwnd"]);
    gdi::TLayeredInfo info;
    if (!gdi::GetLayeredInfo(h, &info)) return Error("layered: no image for that window");
    Json::Value r = Ok();
    r["updates"] = info.updates;
    r["w"] = static_cast<int>(info.size.cx);
    r["h"] = static_cast<int>(info.size.cy);
    int opaque = 0;
    if (cairo_surface_t* image = gdi::CopyWindowImage(h)) {
      cairo_surface_flush(image);
      const int w = cairo_image_surface_get_width(image),
                ih = cairo_image_surface_get_height(image);
      const int stride = cairo_image_surface_get_stride(image);
      const unsigned char* data = cairo_image_surface_get_data(image);
      for (int y = 0; y < ih; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) opaque += (row[x] >> 24) >= 128;
      }
      cairo_surface_destroy(image);
    }
    r["opaque"] = opaque;  // pixels of at least half alpha
    return r;
  }
  if (cmd == "wait_window") {
    HWND h = nullptr;
    if (!zavo_test::WaitUntil(
            [&] {
              h = FindWindowOf(req["class"].asString(), req.get("title", "").asString(),
                               req.get("visible", false).asBool());
              return h != nullptr;
            },
            timeoutMs))
      return Error("time-out: no window of class \"" + req["class"].asString() + "\"");
    Json::Value r = Describe(h);
    r["ok"] = true;
    return r;
  }
  if (cmd == "presses") {
    // The last presses recorded on the window's watched list, oldest first
    // (off the window's thread: a look that does not wait behind its queue).
    CPressWatch* watch = nullptr;
    {
      std::lock_guard<std::mutex> g(g_watchLock);
      auto it = g_watches.find(ToHwnd(req["hwnd"]));
      if (it != g_watches.end()) watch = it->second.get();
    }
    if (!watch) return Error("presses: the window's list is not watched");
    Json::Value all(Json::arrayValue);
    for (const TPress& p : watch->Presses()) {
      Json::Value one(Json::objectValue);
      one["seq"] = static_cast<Json::UInt64>(p.seq);
      one["x"] = p.x;
      one["y"] = p.y;
      one["hit"] = p.hit;
      one["key"] = static_cast<Json::UInt64>(p.key);
      one["index"] = p.index;
      all.append(one);
    }
    Json::Value r = Ok();
    r["presses"] = all;
    return r;
  }
  if (cmd == "wait_laid_out") {
    // Until the kit window has been laid out at its size and painted: what
    // a control's place is read after.
    const HWND h = ToHwnd(req["hwnd"]);
    Json::Value r;
    const bool done = zavo_test::WaitUntil(
        [&] {
          r = OnWindowThread(
              h,
              [h] {
                DuiLib::CPaintManagerUI* m = DuiLib::CUiTestDriver::GetManager(h);
                if (!m) return Error("no kit window " + std::to_string(FromHwnd(h)));
                Json::Value v = Ok();
                v["laid_out"] = LaidOut(m);
                v["paints"] = m->GetPaintCount();
                return v;
              },
              timeoutMs);
          return !r["ok"].asBool() || r["laid_out"].asBool();
        },
        timeoutMs);
    if (done && !r["ok"].asBool()) return r;
    if (!done) return Error("time-out: the window has not been laid out and painted");
    return r;
  }
  if (cmd == "wait_gone") {
    HWND h = ToHwnd(req["hwnd"]);
    if (!zavo_test::WaitUntil([h] { return !IsWindow(h); }, timeoutMs))
      return Error("time-out: the window is still there");
    return Ok();
  }
  if (cmd == "tray") {
    std::vector<win32::TrayIconRecord> icons = win32::GetTrayIcons();
    Json::Value r = Ok();
    r["visible"] = !icons.empty();
    r["tip"] = icons.empty() ? std::string() : Utf8(icons.front().tip);
    Json::Value all(Json::arrayValue);
    for (const auto& icon : icons) {
      Json::Value one(Json::objectValue);
      one["hwnd"] = FromHwnd(icon.hwnd);
      one["id"] = icon.id;
      one["tip"] = Utf8(icon.tip);
      one["has_icon"] = icon.icon != nullptr;
      all.append(one);
    }
    r["icons"] = all;
    return r;
  }
  if (cmd == "post") {
    const bool ok = PostMessageW(ToHwnd(req["hwnd"]), req["msg"].asUInt(),
                                 static_cast<WPARAM>(req.get("wparam", 0).asUInt64()),
                                 static_cast<LPARAM>(req.get("lparam", 0).asInt64()));
    return Result(ok, "the message was not posted");
  }
  if (cmd == "send") {
    HWND h = ToHwnd(req["hwnd"]);
    const UINT msg = req["msg"].asUInt();
    const WPARAM wp = static_cast<WPARAM>(req.get("wparam", 0).asUInt64());
    const LPARAM lp = static_cast<LPARAM>(req.get("lparam", 0).asInt64());
    return OnWindowThread(
        h,
        [=]() {
          Json::Value r = Ok();
          r["result"] = static_cast<Json::Int64>(SendMessageW(h, msg, wp, lp));
          g_driver->Pump();
          return r;
        },
        timeoutMs);
  }
  if (cmd == "heap") {
    // The allocator's own account of the heap: what is in use, what it keeps
    // free, and how many arenas the threads have made (malloc_info's XML).
    // With "trim", free pages are handed back first (malloc_trim), so the
    // part of the resident memory that is kept free memory shows.
    if (req.get("trim", false).asBool()) malloc_trim(0);
    const struct mallinfo2 mi = mallinfo2();
    Json::Value r = Ok();
    r["in_use"] = static_cast<Json::UInt64>(mi.uordblks + mi.hblkhd);
    r["free"] = static_cast<Json::UInt64>(mi.fordblks);
    r["mapped"] = static_cast<Json::UInt64>(mi.hblkhd);
    r["releasable"] = static_cast<Json::UInt64>(mi.keepcost);
    char* text = nullptr;
    size_t size = 0;
    if (FILE* f = open_memstream(&text, &size)) {
      malloc_info(0, f);
      std::fclose(f);
      const std::string xml(text ? text : "", size);
      int arenas = 0;
      for (size_t at = 0; (at = xml.find("<heap nr=", at)) != std::string::npos; ++at) ++arenas;
      r["arenas"] = arenas;
    }
    std::free(text);
    return r;
  }
  if (cmd == "save_png") return SavePng(req["file"].asString(), std::min(timeoutMs, 5000));
  static const char* const kControlCommands[] = {
      "click",    "double_click", "right_click",  "hover",     "click_at",      "type",
      "ime_type", "key",          "focus",        "select",    "text",          "visible",
      "enabled",  "selected",     "cursel",       "count",     "exists",        "browser",
      "external", "flash",        "page_content", "page_html", "page_navigate", "rect",
      "rows",     "watch_presses"};
  for (const char* c : kControlCommands) {
    if (cmd == c) {
      HWND h = ToHwnd(req["hwnd"]);
      Json::Value args = req;
      return OnWindowThread(
          h, [cmd, h, args]() { return ControlCommand(cmd, h, args); }, timeoutMs);
    }
  }
  return Error("unknown command \"" + cmd + "\"");
}

// ---- the connection ------------------------------------------------------------

int g_fd = -1;
std::thread g_thread;

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Serve(int fd) {
  DuiLib::CUiTestDriver driver(false, false);  // real clock, real text metrics
  g_driver = &driver;
  std::string buffer;
  char chunk[4096];
  Json::CharReaderBuilder readers;
  Json::StreamWriterBuilder writers;
  writers["indentation"] = "";
  while (!g_stop) {
    size_t eol;
    while ((eol = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      Json::Value req, reply;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(readers.newCharReader());
      if (!reader->parse(line.data(), line.data() + line.size(), &req, &errors) ||
          !req.isObject()) {
        reply = Error("not a JSON object: " + errors);
      } else {
        reply = Handle(req);
      }
      if (req.isObject() && req.isMember("id")) reply["id"] = req["id"];
      if (!WriteAll(fd, Json::writeString(writers, reply) + "\n")) return;
    }
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  g_driver = nullptr;
}

}  // namespace

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore*) {
  const char* path = std::getenv("ZAVO_ROAD_SOCKET");
  if (!path || !*path) return 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return 1;
  std::strcpy(addr.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 1;
  }
  g_fd = fd;
  g_stop = false;
  // Gift movies show the pictures beside them, fetched from the platform as
  // on a desktop, so the road's pictures show what a person would see.
  flash::picture::SetEnabled(true);
  MakeHelper();  // on the launcher's UI thread, where start-up runs
  WatchForStuckThreads();
  g_thread = std::thread([fd] { Serve(fd); });
  return 0;
}

ZAVO_EXPORT int Dll_Shutdown() {
  // The lists' windows forget the press watches before the driver goes.
  std::map<HWND, std::unique_ptr<CPressWatch>> watches;
  {
    std::lock_guard<std::mutex> g(g_watchLock);
    watches.swap(g_watches);
  }
  for (auto& w : watches) {
    const HWND h = w.first;
    CPressWatch* watch = w.second.get();
    auto forget = [h, watch] {
      if (DuiLib::CPaintManagerUI* m = DuiLib::CUiTestDriver::GetManager(h))
        m->RemoveMessageFilter(watch);
      return Ok();
    };
    if (!IsWindow(h)) continue;
    if (GetWindowThreadProcessId(h, nullptr) == win32::CurrentThreadId())
      forget();
    else if (!OnWindowThread(h, forget, 2000)["ok"].asBool())
      w.second.release();  // still held by a window that did not answer: kept
  }
  g_stop = true;
  if (g_fd >= 0) shutdown(g_fd, SHUT_RDWR);
  if (g_thread.joinable()) g_thread.join();
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  DestroyHelper();
  return 0;
}
