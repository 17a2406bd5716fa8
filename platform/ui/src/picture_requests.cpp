// Outside pictures asked for by code that draws them itself. Each request is
// a client of the picture store like a paint manager; its wake-up is posted
// to a hidden window of the asking thread, which runs the request's `done`
// there. A request that is gone is simply not found.
#include <windows.h>

#include <map>
#include <mutex>

#include "pictures.h"

namespace DuiLib {

namespace {

const wchar_t kNoticeClass[] = L"ZavoUiPictureNotice";

struct TRequest {
  CPictureStore::Key key;
  HWND notice = nullptr;
  std::function<void(bool)> done;  // empty once it ran
  // Not from outside: no decode to wait for (a skin picture is decoded
  // where it is drawn); an empty name has nothing to show.
  bool outside = true;
  bool named = true;
  std::shared_ptr<const TImageInfo> held;
};

std::mutex& RequestsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Never destroyed: workers may wake requests while statics go away.
std::map<uint64_t, TRequest>& Requests() {
  static auto* requests = new std::map<uint64_t, TRequest>();
  return *requests;
}

UINT NoticeMessage() {
  static UINT msg = RegisterWindowMessageW(L"ZavoUiPictureRequestReady");
  return msg;
}

// On the asking thread: asks the store again and, unless the picture is
// still being decoded, runs `done` once.
void Deliver(uint64_t id) {
  CPictureStore::Key key;
  bool outside = false;
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(RequestsLock());
    auto it = Requests().find(id);
    if (it == Requests().end() || !it->second.done) return;
    key = it->second.key;
    outside = it->second.outside;
    ready = it->second.named;
  }
  bool pending = false;
  std::shared_ptr<const TImageInfo> info;
  if (outside) {
    info = CPictureStore::Get().Lookup(key, id, nullptr, &pending);
    if (pending) return;  // woken again when it is ready
    ready = info != nullptr;
  }
  std::function<void(bool)> done;
  {
    std::lock_guard<std::mutex> lock(RequestsLock());
    auto it = Requests().find(id);
    if (it == Requests().end() || !it->second.done) return;
    it->second.held = info;
    done.swap(it->second.done);
  }
  // Unlocked: `done` may drop this request or ask for others.
  done(ready);
}

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == NoticeMessage()) {
    Deliver(static_cast<uint64_t>(lParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The asking thread's hidden window; it goes with the thread.
HWND ThreadNoticeWindow() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kNoticeClass;
    RegisterClassExW(&wc);
  });
  thread_local HWND notice = nullptr;
  if (!notice || !IsWindow(notice))
    notice = CreateWindowExW(0, kNoticeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  return notice;
}

void Cancel(uint64_t id) {
  if (!id) return;
  TRequest gone;
  {
    std::lock_guard<std::mutex> lock(RequestsLock());
    auto it = Requests().find(id);
    if (it == Requests().end()) return;
    gone = std::move(it->second);
    Requests().erase(it);
  }
  CPictureStore::Get().DropClient(id);
  // `gone` (its callback and picture) is released unlocked.
}

}  // namespace

bool UiWakePictureRequest(uint64_t client) {
  std::lock_guard<std::mutex> lock(RequestsLock());
  auto it = Requests().find(client);
  if (it == Requests().end()) return false;
  // A window gone with its thread takes the message with it.
  PostMessageW(it->second.notice, NoticeMessage(), 0, static_cast<LPARAM>(client));
  return true;
}

std::shared_ptr<const TImageInfo> UiRequestHeldPicture(const CPictureStore::Key& key) {
  std::lock_guard<std::mutex> lock(RequestsLock());
  for (const auto& kv : Requests())
    if (kv.second.held && kv.second.key == key) return kv.second.held;
  return nullptr;
}

CPictureRequest::CPictureRequest(const wchar_t* name, std::function<void(bool ready)> done) {
  if (!done) return;
  HWND notice = ThreadNoticeWindow();
  if (!notice) return;
  m_id = UiNewPictureClient();
  {
    std::lock_guard<std::mutex> lock(RequestsLock());
    TRequest& r = Requests()[m_id];
    r.named = name && *name;
    r.outside = r.named && CPaintManagerUI::IsOutsidePicture(name);
    if (r.named) r.key = CPictureStore::Key(UiPictureKeyName(name), 0);
    r.notice = notice;
    r.done = std::move(done);
  }
  // Answered from the loop even when the answer is known now (a picture
  // already decoded, a missing file), so that `done` never runs inside its
  // asker's call.
  UiWakePictureRequest(m_id);
}

CPictureRequest::~CPictureRequest() { Cancel(m_id); }

CPictureRequest::CPictureRequest(CPictureRequest&& other) noexcept : m_id(other.m_id) {
  other.m_id = 0;
}

CPictureRequest& CPictureRequest::operator=(CPictureRequest&& other) noexcept {
  if (this != &other) {
    Cancel(m_id);
    m_id = other.m_id;
    other.m_id = 0;
  }
  return *this;
}

}  // namespace DuiLib
