#include "ui/UIManager.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ui/UIControl.h"
#include "ui/UIControls.h"
#include "ui/UIList.h"
#include "ui/UIRender.h"
#include "internal.h"
#include "pictures.h"

namespace DuiLib {

std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask);
std::string UiResourceStamp(const wchar_t* name);

namespace {

std::mutex& ManagersLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Registration lists (notifiers, filters, post-paint controls) hold each entry
// once; both return false when nothing changed.
template <class T>
bool AddOnce(std::vector<T*>& list, T* item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

template <class T>
bool RemoveOnce(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Offers a message to each filter in turn until one handles it. The list is
// copied first: a filter may add or remove filters while it runs.
bool RunFilters(std::vector<IMessageFilterUI*> filters, UINT uMsg, WPARAM wParam, LPARAM lParam,
                LRESULT& lRes) {
  for (IMessageFilterUI* f : filters) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  return false;
}

// A key or character message as an event to the control with the focus.
void SendKeyEvent(CControlUI* focus, int type, WPARAM wParam, LPARAM lParam, POINT mouse) {
  TEventUI event;
  event.Type = type;
  event.pSender = focus;
  event.chKey = static_cast<wchar_t>(wParam);
  event.wParam = wParam;
  event.lParam = lParam;
  event.ptMouse = mouse;
  event.dwTimestamp = GetTickCount();
  focus->Event(event);
}

std::vector<CPaintManagerUI*>& Managers() {
  static auto* list = new std::vector<CPaintManagerUI*>();
  return *list;
}

std::atomic<uint64_t> g_nextPictureClient{1};

// Outside pictures are keyed by their path with one separator kind, so that
// two spellings of one file share one decode.
std::wstring PictureKeyName(const wchar_t* name) {
  std::wstring out;
  for (const wchar_t* p = name; *p; ++p) {
    const wchar_t ch = *p == L'\\' ? L'/' : *p;
    if (ch == L'/' && !out.empty() && out.back() == L'/') continue;
    out += ch;
  }
  return out;
}

// The UI event a mouse button message becomes. The context menu follows the
// right button's release, as the system's default handling does.
int ButtonEvent(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      return UIEVENT_BUTTONDOWN;
    case WM_LBUTTONDBLCLK:
      return UIEVENT_DBLCLICK;
    case WM_LBUTTONUP:
      return UIEVENT_BUTTONUP;
    case WM_RBUTTONDOWN:
      return UIEVENT_RBUTTONDOWN;
    default:
      return UIEVENT_CONTEXTMENU;  // WM_RBUTTONUP
  }
}

CControlUI* CALLBACK FindControlFromPoint(CControlUI* control, void* data) {
  const POINT* pt = static_cast<const POINT*>(data);
  return UiPtInRect(control->GetPos(), *pt) ? control : nullptr;
}

CControlUI* CALLBACK FindControlFromName(CControlUI* control, void* data) {
  const wchar_t* name = static_cast<const wchar_t*>(data);
  return control->GetName() == name ? control : nullptr;
}

struct TFindClass {
  const wchar_t* className;
  int index;
};

CControlUI* CALLBACK FindControlFromClass(CControlUI* control, void* data) {
  auto* find = static_cast<TFindClass*>(data);
  if (wcscmp(control->GetClass(), find->className) != 0) return nullptr;
  return find->index-- == 0 ? control : nullptr;
}

}  // namespace

uint64_t UiNewPictureClient() { return g_nextPictureClient++; }

std::wstring UiPictureKeyName(const wchar_t* name) { return PictureKeyName(name); }

CPaintManagerUI::CPaintManagerUI() : m_pictureClient(UiNewPictureClient()) {
  m_defaultFont.sFontName = L"";
  m_defaultFont.iSize = 12;
  std::lock_guard<std::mutex> lock(ManagersLock());
  Managers().push_back(this);
}

CPaintManagerUI::~CPaintManagerUI() {
  {
    std::lock_guard<std::mutex> lock(ManagersLock());
    auto& list = Managers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // Pictures still being decoded for this window are no longer waited for;
  // those no other window waits for stop at their next work charge.
  CPictureStore::Get().DropClient(m_pictureClient);
  m_shownPictures.clear();
  RemoveAllTimers();
  HideToolTip();
  delete m_pToolTip;
  m_pToolTip = nullptr;
  ReapDelayedCleanup();
  // Notifications nobody will deliver free their payloads.
  std::vector<TAsyncNotify> pending;
  {
    std::lock_guard<std::mutex> lock(m_asyncLock);
    pending.swap(m_asyncNotify);
  }
  for (auto& n : pending)
    if (n.dropped) n.dropped();
  m_pEventHover = nullptr;
  delete m_pRoot;
  m_pRoot = nullptr;
  if (m_paintDC && m_paintDC->GetCairo()) cairo_destroy(m_paintDC->GetCairo());
  m_paintDC.reset();
  if (m_surface) cairo_surface_destroy(m_surface);
}

std::vector<CPaintManagerUI*> CPaintManagerUI::GetAllManagers() {
  std::lock_guard<std::mutex> lock(ManagersLock());
  return Managers();
}

void CPaintManagerUI::Init(HWND hWnd, const wchar_t* name) {
  HWND wake = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_asyncLock);
    m_hWnd = hWnd;
    m_ownerThread = win32::CurrentThreadId();
    // Notifications queued before there was a window get their wake-up now.
    m_asyncWakePosted = hWnd && !m_asyncNotify.empty();
    if (m_asyncWakePosted) wake = hWnd;
  }
  if (wake) PostAsyncWake(wake);
  m_sName = name ? name : L"";
  m_bUpdateNeeded = true;
  m_bFirstLayout = true;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  SetFocus(nullptr);
  m_pEventHover = nullptr;
  m_pEventClick = nullptr;
  if (m_pRoot && m_pRoot != root) {
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    delete old;
  }
  m_pRoot = root;
  m_bUpdateNeeded = true;
  m_bFirstLayout = true;
  return InitControls(root, nullptr);
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (!control) return false;
  control->SetManager(this, parent ? parent : control->GetParent(), true);
  return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (!control) return;
  if (control == m_pEventHover) {
    m_pEventHover = nullptr;
    // The pointer is still in the window: what lies under it now hears of
    // it once the caller is done changing the tree.
    if (m_pRoot && m_hWnd && !m_bHoverLost)
      m_bHoverLost = ::PostMessageW(m_hWnd, HoverLostMessage(), 0, 0) != FALSE;
  }
  if (control == m_pEventClick) m_pEventClick = nullptr;
  if (control == m_pFocus) m_pFocus = nullptr;
  if (control == m_pToolTipControl) HideToolTip();
  KillTimer(control);
  UnnameControl(control);
  DropOptionGroup(control);
  UiCountVisits(m_postPaint.size());  // the open drop-downs: a few at most
  m_postPaint.erase(std::remove(m_postPaint.begin(), m_postPaint.end(), control),
                    m_postPaint.end());
}

SIZE CPaintManagerUI::GetClientSize() const {
  if (m_hWnd && IsWindow(m_hWnd)) {
    RECT rc{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
  }
  return m_szClient;
}

void CPaintManagerUI::SetClientSize(int cx, int cy) {
  m_szClient = SIZE{cx, cy};
  m_bUpdateNeeded = true;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = SIZE{cx, cy};
  if (!m_hWnd)
    SetClientSize(cx, cy);
  else if (IsWindow(m_hWnd))
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ------------------------------------------------------------ resources --

void CPaintManagerUI::AddFont(int id, const wchar_t* name, int size, bool bold, bool underline,
                              bool italic, bool isDefault) {
  TFontInfo info;
  info.sFontName = name;
  info.iSize = size;
  info.bBold = bold;
  info.bUnderline = underline;
  info.bItalic = italic;
  m_fonts[id] = info;
  if (isDefault) m_defaultFont = info;
}

TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
  if (id < 0) return &m_defaultFont;
  auto it = m_fonts.find(id);
  return it == m_fonts.end() ? &m_defaultFont : &it->second;
}

const TImageInfo* CPaintManagerUI::GetImage(const wchar_t* name) {
  return GetImageEx(name, nullptr, 0);
}

const TImageInfo* CPaintManagerUI::GetImageEx(const wchar_t* name, const wchar_t* type,
                                              DWORD mask) {
  if (!name || !*name) return nullptr;
  if (IsOutsidePicture(name)) return GetOutsideImage(name, mask);
  auto it = m_images.find(name);
  if (it != m_images.end()) return it->second.get();
  return AddImage(name, type, mask);
}

// A picture that is missing or bad is reported once per process, not on
// every paint.
void UiReportPictureOnce(const wchar_t* name, const char* what) {
  static std::mutex lock;
  static auto* reported = new std::set<std::wstring>();
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!reported->insert(name).second) return;
  }
  fprintf(stderr, "ui: picture %s %s\n", WideToUtf8(name).c_str(), what);
}

size_t CPaintManagerUI::ImageDecodeCount() { return UiImageDecodes().load(); }

bool CPaintManagerUI::IsOutsidePicture(const wchar_t* name) {
  if (!name) return false;
  const std::wstring path = PictureKeyName(name);
  if (path.empty() || path[0] != L'/') return false;
  const std::wstring skins = PictureKeyName(GetResourcePath().GetData());
  return skins.size() <= 1 || path.compare(0, skins.size(), skins) != 0;
}

void CPaintManagerUI::SetPictureBudget(size_t bytes) { CPictureStore::Get().SetBudget(bytes); }

size_t CPaintManagerUI::GetPictureBudget() { return CPictureStore::Get().Budget(); }

CPaintManagerUI::TPictureStats CPaintManagerUI::GetPictureStats() {
  return CPictureStore::Get().Stats();
}

void CPaintManagerUI::SetPictureDecodeHook(std::function<void(const std::wstring&)> hook) {
  CPictureStore::Get().SetDecodeHook(std::move(hook));
}

void CPaintManagerUI::StopPictureDecoding() { CPictureStore::Get().Stop(); }

UINT CPaintManagerUI::HoverLostMessage() {
  static UINT msg = RegisterWindowMessageW(L"ZavoUiHoverLost");
  return msg;
}

UINT CPaintManagerUI::PictureReadyMessage() {
  static UINT msg = RegisterWindowMessageW(L"ZavoUiPicturesReady");
  return msg;
}

const TImageInfo* CPaintManagerUI::GetOutsideImage(const wchar_t* name, DWORD mask) {
  std::pair<std::wstring, DWORD> key(PictureKeyName(name), mask);
  auto held = m_shownPictures.find(key);
  if (held != m_shownPictures.end()) return held->second.get();
  bool missing = false;
  std::shared_ptr<const TImageInfo> info =
      CPictureStore::Get().Lookup(key, m_pictureClient, &missing);
  if (missing) UiReportPictureOnce(name, "not found");
  if (!info) return nullptr;
  const TImageInfo* raw = info.get();
  m_shownPictures.emplace(std::move(key), std::move(info));
  return raw;
}

std::shared_ptr<const TImageInfo> CPaintManagerUI::FindDecodedPicture(const wchar_t* name,
                                                                      DWORD mask) {
  if (!name || !*name) return nullptr;
  const CPictureStore::Key key(PictureKeyName(name), mask);
  std::shared_ptr<const TImageInfo> info = CPictureStore::Get().Find(key);
  return info ? info : UiRequestHeldPicture(key);
}

void UiWakePictureClient(uint64_t client) {
  {
    std::lock_guard<std::mutex> lock(ManagersLock());
    for (CPaintManagerUI* m : Managers()) {
      if (m->m_pictureClient != client) continue;
      m->PostPictureWake();
      return;
    }
  }
  UiWakePictureRequest(client);
}

// Any thread, under the managers' lock: one wake-up is on its way at a time.
void CPaintManagerUI::PostPictureWake() {
  HWND wnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_asyncLock);
    wnd = m_hWnd;
  }
  if (!wnd || m_pictureWakePosted.exchange(true)) return;
  if (!PostMessageW(wnd, PictureReadyMessage(), 0, 0)) m_pictureWakePosted = false;
}

const TImageInfo* CPaintManagerUI::AddImage(const wchar_t* name, const wchar_t* type, DWORD mask) {
  if (!name || !*name) return nullptr;
  if (IsOutsidePicture(name)) return GetOutsideImage(name, mask);
  // Taken before reading: a file that changes afterwards gets another try.
  std::string stamp = UiResourceStamp(name);
  auto failed = m_failedImages.find(name);
  if (failed != m_failedImages.end()) {
    if (failed->second == stamp) return nullptr;
    m_failedImages.erase(failed);
  }
  std::string bytes;
  if (!LoadResource(name, &bytes)) {
    UiReportPictureOnce(name, "not found");
    return nullptr;
  }
  ++UiImageDecodes();
  std::unique_ptr<TImageInfo> info = UiDecodeImage(bytes, mask);
  if (!info) {
    UiReportPictureOnce(name, "cannot be decoded");
    m_failedImages[name] = std::move(stamp);
    return nullptr;
  }
  const TImageInfo* raw = info.get();
  m_images[name] = std::move(info);
  return raw;
}

bool CPaintManagerUI::RemoveImage(const wchar_t* name) {
  if (!name) return false;
  if (IsOutsidePicture(name)) {
    // The file is being replaced (a new avatar): every window reads it again.
    const std::wstring key = PictureKeyName(name);
    bool held = false;
    for (auto it = m_shownPictures.begin(); it != m_shownPictures.end();) {
      if (it->first.first == key) {
        it = m_shownPictures.erase(it);
        held = true;
      } else {
        ++it;
      }
    }
    return CPictureStore::Get().Forget(key) || held;
  }
  m_failedImages.erase(name);
  return m_images.erase(name) > 0;
}

void CPaintManagerUI::RemoveAllImages() {
  m_images.clear();
  m_failedImages.clear();
  m_shownPictures.clear();
}

void CPaintManagerUI::AddDefaultAttributeList(const wchar_t* controlName, const wchar_t* attrList) {
  if (!controlName || !attrList) return;
  m_defaultAttrs[controlName] = attrList;
}

const wchar_t* CPaintManagerUI::GetDefaultAttributeList(const wchar_t* controlName) const {
  if (!controlName) return nullptr;
  auto it = m_defaultAttrs.find(controlName);
  return it == m_defaultAttrs.end() ? nullptr : it->second.c_str();
}

// -------------------------------------------------------------- controls --

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  const UINT flags = UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST;
  // What is drawn last (an open drop-down) lies on top and is hit first.
  for (auto it = m_postPaint.rbegin(); it != m_postPaint.rend(); ++it)
    if (CControlUI* hit = (*it)->FindControl(FindControlFromPoint, &pt, flags)) return hit;
  return m_pRoot->FindControl(FindControlFromPoint, &pt, flags);
}

CControlUI* CPaintManagerUI::FindControl(const wchar_t* name) const {
  if (!name) return nullptr;
  auto it = m_names.find(name);
  return it == m_names.end() ? nullptr : it->second;
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT pt) const {
  if (!parent) parent = m_pRoot;
  if (!parent) return nullptr;
  return parent->FindControl(FindControlFromPoint, &pt,
                             UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const wchar_t* name) const {
  if (!parent) parent = m_pRoot;
  if (!parent || !name) return nullptr;
  return parent->FindControl(FindControlFromName, const_cast<wchar_t*>(name), UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* parent, const wchar_t* className,
                                                   int index) {
  if (!parent) parent = m_pRoot;
  if (!parent || !className) return nullptr;
  TFindClass find{className, index};
  return parent->FindControl(FindControlFromClass, &find, UIFIND_ALL);
}

void CPaintManagerUI::NameControl(CControlUI* control) {
  UnnameControl(control);
  CDuiString name = control->GetName();
  if (!name.IsEmpty()) m_nameOf.emplace(control, m_names.emplace(name.str(), control));
}

void CPaintManagerUI::UnnameControl(CControlUI* control) {
  UiCountVisits(1);
  auto own = m_nameOf.find(control);
  if (own == m_nameOf.end()) return;
  m_names.erase(own->second);
  m_nameOf.erase(own);
}

void CPaintManagerUI::SetOptionGroup(COptionUI* option, const wchar_t* group) {
  if (!option) return;
  const std::wstring name = group ? group : L"";
  auto own = m_optionGroupOf.find(option);
  if (own != m_optionGroupOf.end() && own->second->first == name) return;
  DropOptionGroup(option);
  if (name.empty()) return;
  auto members = m_optionGroups.emplace(name, TOptionGroup()).first;
  members->second.members.insert(option);
  if (option->IsSelected()) members->second.selected.insert(option);
  m_optionGroupOf.emplace(option, members);
}

void CPaintManagerUI::OptionSelectionChanged(COptionUI* option) {
  UiCountVisits(1);
  auto own = m_optionGroupOf.find(option);
  if (own == m_optionGroupOf.end()) return;
  if (option->IsSelected())
    own->second->second.selected.insert(option);
  else
    own->second->second.selected.erase(option);
}

void CPaintManagerUI::DropOptionGroup(const CControlUI* control) {
  UiCountVisits(1);
  auto own = m_optionGroupOf.find(control);
  if (own == m_optionGroupOf.end()) return;
  own->second->second.members.erase(control);
  own->second->second.selected.erase(control);
  if (own->second->second.members.empty()) m_optionGroups.erase(own->second);
  m_optionGroupOf.erase(own);
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const wchar_t* group) const {
  auto members = m_optionGroups.find(group ? group : L"");
  if (members == m_optionGroups.end()) return {};
  return StandingInOrder(members->second.members);
}

std::vector<COptionUI*> CPaintManagerUI::GetSelectedOptions(const wchar_t* group) const {
  auto members = m_optionGroups.find(group ? group : L"");
  if (members == m_optionGroups.end()) return {};
  return StandingInOrder(members->second.selected);
}

std::vector<COptionUI*> CPaintManagerUI::StandingInOrder(
    const std::set<const CControlUI*>& options) const {
  std::vector<COptionUI*> found;
  if (!m_pRoot) return found;
  UiCountVisits(options.size());
  // An option stands in the tree when each control up to the root holds it
  // among its children; the children's places on the way give its order in
  // the window. The way up goes only through controls alive in this window:
  // a parent that left it (or is gone) is not looked into.
  std::vector<std::pair<std::vector<int>, COptionUI*>> placed;
  for (const CControlUI* member : options) {
    auto* option = static_cast<COptionUI*>(const_cast<CControlUI*>(member));
    std::vector<int> path;
    CControlUI* c = option;
    while (c && c != m_pRoot) {
      CControlUI* parent = c->GetParent();
      auto* box = parent && IsAlive(parent)
                      ? static_cast<CContainerUI*>(parent->GetInterface(L"Container"))
                      : nullptr;
      const int index = box ? box->GetItemIndex(c) : -1;
      c = index >= 0 ? parent : nullptr;
      path.push_back(index);
    }
    if (!c) continue;
    std::reverse(path.begin(), path.end());
    placed.emplace_back(std::move(path), option);
  }
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& p : placed) found.push_back(p.second);
  return found;
}

namespace {
std::atomic<uint64_t> g_bookkeepingVisits{0};
}  // namespace

void UiCountVisits(size_t entries) {
  g_bookkeepingVisits.fetch_add(entries, std::memory_order_relaxed);
}

uint64_t CPaintManagerUI::BookkeepingVisits() { return g_bookkeepingVisits.load(); }

bool CPaintManagerUI::IsAlive(const CControlUI* control) const {
  return m_alive.count(control) > 0;
}

void CPaintManagerUI::ControlCreated(CControlUI* control) { m_alive.insert(control); }

void CPaintManagerUI::ControlDestroyed(CControlUI* control) {
  m_alive.erase(control);
  ReapObjects(control);
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* control) {
  if (!control) return;
  // Out of the tree at once: no events, names or notifications reach it.
  ControlDestroyed(control);
  m_delayedCleanup.push_back(control);
}

void CPaintManagerUI::ReapDelayedCleanup() {
  std::vector<CControlUI*> list;
  list.swap(m_delayedCleanup);
  for (CControlUI* c : list) delete c;
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  // A row of a list that keeps the focus for its items (its rows come and
  // go) hands it to the list.
  for (CControlUI* up = control; up; up = up->GetParent()) {
    auto* item = static_cast<IListItemUI*>(up->GetInterface(L"ListItem"));
    CControlUI* target = item && item->GetOwner() ? item->GetOwner()->ItemFocusTarget() : nullptr;
    if (target) {
      control = target;
      break;
    }
  }
  if (control == m_pFocus) return;
  // The control hears of it first, then the notifiers, unless the event
  // destroyed it. Both events name the control that gains the focus.
  auto tell = [this, control](CControlUI* target, int type, const wchar_t* notify) {
    TEventUI event;
    event.Type = type;
    event.pSender = control;
    event.dwTimestamp = GetTickCount();
    target->Event(event);
    if (IsAlive(target)) SendNotify(target, notify);
  };
  if (m_pFocus) {
    CControlUI* old = m_pFocus;
    m_pFocus = nullptr;
    tell(old, UIEVENT_KILLFOCUS, DUI_MSGTYPE_KILLFOCUS);
  }
  if (control && control->GetManager() == this && control->IsVisible() && control->IsEnabled()) {
    m_pFocus = control;
    tell(control, UIEVENT_SETFOCUS, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::SetCapture() {
  if (m_hWnd) ::SetCapture(m_hWnd);
  m_bMouseCapture = true;
}

void CPaintManagerUI::ReleaseCapture() {
  if (m_bMouseCapture && m_hWnd) ::ReleaseCapture();
  m_bMouseCapture = false;
}

// --------------------------------------------------------- notifications --

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  return notifier && AddOnce(m_notifiers, notifier);
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  return RemoveOnce(m_notifiers, notifier);
}

UINT CPaintManagerUI::AsyncNotifyMessage() {
  static UINT msg = RegisterWindowMessageW(L"ZavoUiAsyncNotify");
  return msg;
}

void CPaintManagerUI::SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam,
                                 LPARAM lParam, bool async) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  if (!async) {
    DeliverNotify(msg);
    return;
  }
  QueueAsync(msg, nullptr);
}

void CPaintManagerUI::SendNotifyAsync(CControlUI* control, const wchar_t* type, WPARAM wParam,
                                      LPARAM lParam, std::function<void()> dropped) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  QueueAsync(msg, std::move(dropped));
}

void CPaintManagerUI::QueueAsync(
    TNotifyUI& msg,
    std::function<void()>
        dropped) {  // Any thread: queue a copy under the lock, then wake the window's thread.
  // The virtual window is resolved at delivery, on the UI thread.
  // One wake-up is outstanding at a time; without a window, Init posts it.
  HWND wake = nullptr;
  {
    // A sender is read only on the thread that may free it.
    const uint64_t serial =
        msg.pSender && m_ownerThread != 0 && m_ownerThread == win32::CurrentThreadId()
            ? msg.pSender->GetSerial()
            : 0;
    std::lock_guard<std::mutex> lock(m_asyncLock);
    m_asyncNotify.push_back(TAsyncNotify{msg, std::move(dropped), serial});
    if (!m_asyncWakePosted && m_hWnd) {
      m_asyncWakePosted = true;
      wake = m_hWnd;
    }
  }
  if (wake) PostAsyncWake(wake);
}

void CPaintManagerUI::PostAsyncWake(HWND wnd) {
  if (PostMessageW(wnd, AsyncNotifyMessage(), 0, 0)) return;
  // Nothing is on its way: let the next notification (or Init) try again.
  std::lock_guard<std::mutex> lock(m_asyncLock);
  m_asyncWakePosted = false;
}

size_t CPaintManagerUI::PendingAsyncNotifyCount() const {
  std::lock_guard<std::mutex> lock(m_asyncLock);
  return m_asyncNotify.size();
}

void CPaintManagerUI::DrainAsyncNotify() {
  for (;;) {
    std::vector<TAsyncNotify> list;
    {
      std::lock_guard<std::mutex> lock(m_asyncLock);
      list.swap(m_asyncNotify);
      m_asyncWakePosted = false;
    }
    if (list.empty()) return;
    for (auto& n : list) {
      // A control removed since the notification was queued gets nothing;
      // its payload is freed.
      if (n.msg.pSender && (!IsAlive(n.msg.pSender) ||
                            (n.senderSerial && n.msg.pSender->GetSerial() != n.senderSerial))) {
        if (n.dropped) n.dropped();
        continue;
      }
      DeliverNotify(n.msg);
    }
  }
}

void CPaintManagerUI::DeliverNotify(TNotifyUI& msg) {
  msg.ptMouse = m_ptLastMousePos;
  msg.dwTimestamp = GetTickCount();
  if (msg.pSender && msg.sVirtualWnd.IsEmpty()) msg.sVirtualWnd = msg.pSender->GetVirtualWnd();
  if (msg.pSender) {
    CControlUI* sender = msg.pSender;
    if (!sender->OnNotify(&msg)) return;
    if (!IsAlive(sender) && sender->GetManager() != this) return;
  }
  std::vector<INotifyUI*> copy = m_notifiers;
  for (INotifyUI* n : copy) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) == m_notifiers.end()) continue;
    n->Notify(msg);
  }
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
  return filter && AddOnce(m_preFilters, filter);
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
  return RemoveOnce(m_preFilters, filter);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  return filter && AddOnce(m_filters, filter);
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  return RemoveOnce(m_filters, filter);
}

// A drop-down draws outside its control: opened or closed, the window is
// drawn again whole.
bool CPaintManagerUI::AddPostPaint(CControlUI* control) {
  Invalidate();
  return AddOnce(m_postPaint, control);
}

bool CPaintManagerUI::RemovePostPaint(CControlUI* control) {
  Invalidate();
  return RemoveOnce(m_postPaint, control);
}

// ---------------------------------------------------------------- timers --

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT timerId, UINT elapse_ms) {
  if (!control || !m_hWnd) return false;
  UiCountVisits(1);
  auto known = m_timerIds.find({control, timerId});
  // Restarting an existing timer keeps its native id.
  if (known != m_timerIds.end()) {
    auto t = m_timers.find(known->second);
    if (t != m_timers.end()) {
      t->second.elapse = elapse_ms;
      t->second.armedAt = ::GetTickCount();
    }
    return ::SetTimer(m_hWnd, known->second, elapse_ms, nullptr) != 0;
  }
  UINT_PTR nativeId = m_nextNativeTimerId++;
  if (!::SetTimer(m_hWnd, nativeId, elapse_ms, nullptr)) return false;
  m_timerIds.emplace(std::make_pair(control, timerId), nativeId);
  m_timers.emplace(nativeId, TimerInfo{control, timerId, elapse_ms, ::GetTickCount()});
  return true;
}

void CPaintManagerUI::FireTimer(CControlUI* control, UINT id, LPARAM lParam) {
  TEventUI event;
  event.Type = UIEVENT_TIMER;
  event.pSender = control;
  event.wParam = id;
  event.lParam = lParam;
  event.dwTimestamp = GetTickCount();
  event.ptMouse = m_ptLastMousePos;
  control->Event(event);
}

// The timers of the same kind as the one that fired whose turn has come as
// well (the frames of the copies of one picture, all due at once) take it
// now: WM_PAINT comes before the next WM_TIMER, so one turn a message would
// paint the window once a copy instead of once.
void CPaintManagerUI::FireDueTimers(UINT id, UINT_PTR fired) {
  const DWORD now = ::GetTickCount();
  std::vector<UINT_PTR> due;
  UiCountVisits(m_timers.size());
  for (const auto& t : m_timers)
    if (t.first != fired && t.second.id == id &&
        static_cast<DWORD>(now - t.second.armedAt) >= t.second.elapse)
      due.push_back(t.first);
  for (UINT_PTR native : due) {
    // A turn taken may have stopped or restarted the others.
    auto t = m_timers.find(native);
    if (t == m_timers.end() || static_cast<DWORD>(now - t->second.armedAt) < t->second.elapse)
      continue;
    // The next turn a period from now, as when the window's timer fires.
    t->second.armedAt = now;
    ::SetTimer(m_hWnd, native, t->second.elapse, nullptr);
    FireTimer(t->second.control, id, 0);
  }
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT timerId) {
  UiCountVisits(1);
  auto it = m_timerIds.find({control, timerId});
  if (it == m_timerIds.end()) return false;
  if (m_hWnd) ::KillTimer(m_hWnd, it->second);
  m_timers.erase(it->second);
  m_timerIds.erase(it);
  return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  UiCountVisits(1);
  auto it = m_timerIds.lower_bound({control, 0});
  while (it != m_timerIds.end() && it->first.first == control) {
    UiCountVisits(1);
    if (m_hWnd) ::KillTimer(m_hWnd, it->second);
    m_timers.erase(it->second);
    it = m_timerIds.erase(it);
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  if (m_hWnd && IsWindow(m_hWnd))
    for (auto& t : m_timerIds) ::KillTimer(m_hWnd, t.second);
  m_timerIds.clear();
  m_timers.clear();
}

bool CPaintManagerUI::HasTimer(CControlUI* control, UINT timerId) const {
  return m_timerIds.count({control, timerId}) > 0;
}

DWORD CPaintManagerUI::AnimationStart(const CDuiString& image) {
  // A control keeps the start it was given, so forgetting them all when
  // there are many only lets later copies begin a timeline of their own.
  constexpr size_t kMostKept = 1024;
  auto it = m_animationStarts.find(image.str());
  if (it != m_animationStarts.end()) return it->second;
  if (m_animationStarts.size() >= kMostKept) m_animationStarts.clear();
  const DWORD now = ::GetTickCount();
  m_animationStarts.emplace(image.str(), now);
  return now;
}

// --------------------------------------------------------------- drawing --

void CPaintManagerUI::Invalidate() {
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  if (m_hWnd) ::InvalidateRect(m_hWnd, &rc, FALSE);
}

void CPaintManagerUI::UpdateLayout() {
  if (!m_pRoot) return;
  SIZE sz = GetClientSize();
  RECT rc{0, 0, sz.cx, sz.cy};
  const RECT& cur = m_pRoot->GetPos();
  bool sizeChanged =
      cur.left != rc.left || cur.top != rc.top || cur.right != rc.right || cur.bottom != rc.bottom;
  if (m_bUpdateNeeded || sizeChanged || m_pRoot->IsUpdateNeeded()) {
    m_bUpdateNeeded = false;
    m_bLaidOut = true;
    m_pRoot->SetPos(rc, false);
  }
  if (m_bFirstLayout) {
    m_bFirstLayout = false;
    SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT, 0, 0, false);
  }
}

namespace {

// The kit's image of a client area: the area itself up to Cairo's limit.
SIZE ImageSizeOf(SIZE client) {
  return SIZE{std::min(std::max<LONG>(client.cx, 1), static_cast<LONG>(kMaxImageSide)),
              std::min(std::max<LONG>(client.cy, 1), static_cast<LONG>(kMaxImageSide))};
}

bool HasSize(cairo_surface_t* image, SIZE size) {
  return image && cairo_image_surface_get_width(image) == size.cx &&
         cairo_image_surface_get_height(image) == size.cy;
}

}  // namespace

void CPaintManagerUI::EnsureSurface(int cx, int cy) {
  const SIZE size = ImageSizeOf(SIZE{cx, cy});
  if (HasSize(m_surface, size)) return;
  if (m_surface) cairo_surface_destroy(m_surface);
  wchar_t cls[64] = L"";
  if (m_hWnd) ::GetClassNameW(m_hWnd, cls, 64);
  const std::string whose = "window " + WideToUtf8(cls);
  // Null when Cairo cannot make it: nothing is drawn, nothing breaks.
  m_surface = UiCreateImage(cx, cy, whose.c_str());
}

HDC CPaintManagerUI::GetPaintDC() {
  if (!m_paintDC) {
    SIZE sz = GetClientSize();
    EnsureSurface(sz.cx, sz.cy);
    m_paintDC.reset(new CUiDC(m_surface ? cairo_create(m_surface) : nullptr, this));
  }
  return m_paintDC->GetHDC();
}

void CPaintManagerUI::Paint() { PaintArea(nullptr); }

void CPaintManagerUI::Paint(const RECT& area) { PaintArea(&area); }

void CPaintManagerUI::Paint(const std::vector<RECT>& parts) {
  if (parts.empty()) return Paint();
  RECT box = parts[0];
  for (const RECT& r : parts) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  // Many small parts cost more walks of the tree than they save.
  constexpr size_t kMostParts = 32;
  if (parts.size() == 1 || parts.size() > kMostParts) return PaintArea(&box);
  PaintArea(&box, &parts);
}

void CPaintManagerUI::PaintArea(const RECT* area, const std::vector<RECT>* parts) {
  ++m_nPaintDepth;
  ReapDelayedCleanup();
  UpdateLayout();
  const SIZE client = GetClientSize();
  const SIZE sz = ImageSizeOf(client);
  const bool kept = m_nPaintCount > 0 && HasSize(m_surface, sz);
  EnsureSurface(client.cx, client.cy);
  if (m_paintDC) {
    if (m_paintDC->GetCairo()) cairo_destroy(m_paintDC->GetCairo());
    m_paintDC.reset();
  }
  if (!m_surface) {
    if (--m_nPaintDepth == 0) m_shownPictures.clear();
    return;
  }
  RECT rcPaint{0, 0, sz.cx, sz.cy};
  // A frame of one animated picture draws that picture, not the window.
  const bool onlyArea = area && kept && !m_bLaidOut && m_postPaint.empty();
  if (onlyArea && !UiIntersectRect(&rcPaint, *area, rcPaint)) {
    if (--m_nPaintDepth == 0) m_shownPictures.clear();
    return;
  }
  // The parts one by one while the area alone would be drawn (the same
  // conditions); else the area (or the window) whole.
  std::vector<RECT> each;
  if (parts && onlyArea) {
    for (const RECT& r : *parts) {
      RECT in{0, 0, 0, 0};
      if (UiIntersectRect(&in, r, rcPaint)) each.push_back(in);
    }
  }
  if (each.empty()) each.push_back(rcPaint);
  m_bLaidOut = false;
  cairo_t* cr = cairo_create(m_surface);
  CUiDC dc(cr, this);
  for (const RECT& part : each) {
    cairo_save(cr);
    cairo_rectangle(cr, part.left, part.top, part.right - part.left, part.bottom - part.top);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (m_pRoot) m_pRoot->DoPaint(dc.GetHDC(), part);
    std::vector<CControlUI*> post = m_postPaint;
    for (CControlUI* c : post) c->DoPostPaint(dc.GetHDC(), part);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(m_surface);
  ++m_nPaintCount;
  // Nothing draws the outside pictures now: the store may drop them.
  if (--m_nPaintDepth == 0) m_shownPictures.clear();
}

bool CPaintManagerUI::PaintIsCurrent() {
  if (!m_surface || m_nPaintCount == 0 || m_bUpdateNeeded || (m_pRoot && m_pRoot->IsUpdateNeeded()))
    return false;
  if (!HasSize(m_surface, ImageSizeOf(GetClientSize()))) return false;
  return !(m_hWnd && ::GetUpdateRect(m_hWnd, nullptr, FALSE));
}

bool CPaintManagerUI::SaveToPng(const wchar_t* path) {
  Paint();
  if (!m_surface || !path) return false;
  return cairo_surface_write_to_png(m_surface, WideToUtf8(path).c_str()) == CAIRO_STATUS_SUCCESS;
}

SIZE CPaintManagerUI::GetTextSize(const wchar_t* text, int font, UINT style, int width) {
  RECT rc{0, 0, width, 9999};
  CRenderEngine::DrawText(nullptr, this, rc, text, 0, font, style | DT_CALCRECT);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// -------------------------------------------------------------- tooltips --

HWND CPaintManagerUI::GetToolTipWindow() const {
  return m_pToolTip && m_pToolTip->IsShown() ? m_pToolTip->GetHWND() : nullptr;
}

void CPaintManagerUI::HideToolTip() {
  if (m_bToolTipArmed && m_hWnd && ::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, kToolTipTimerId);
  m_bToolTipArmed = false;
  m_pToolTipControl = nullptr;
  if (m_pToolTip) m_pToolTip->Hide();
}

// Called on every mouse move: a shown tip stays while the mouse stays on
// its control; otherwise the wait starts again, so the tip comes once the
// mouse rests.
void CPaintManagerUI::ArmToolTip(CControlUI* control) {
  if (m_pToolTip && m_pToolTip->IsShown() && control == m_pToolTipControl) return;
  HideToolTip();
  if (!control || !m_hWnd || control->GetToolTip().IsEmpty()) return;
  m_pToolTipControl = control;
  m_bToolTipArmed = ::SetTimer(m_hWnd, kToolTipTimerId, kToolTipHoverMs, nullptr) != 0;
}

void CPaintManagerUI::ShowToolTip() {
  m_bToolTipArmed = false;
  CControlUI* control = m_pToolTipControl;
  if (!control || !IsAlive(control) || control != m_pEventHover || !::IsWindowVisible(m_hWnd)) {
    m_pToolTipControl = nullptr;
    return;
  }
  CDuiString text = control->GetToolTip();
  if (text.IsEmpty()) return;
  POINT at = m_ptLastMousePos;
  ::ClientToScreen(m_hWnd, &at);
  at.y += kToolTipOffsetY;
  if (!m_pToolTip) m_pToolTip = new CToolTipPopup();
  HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
  m_pToolTip->Show(owner ? owner : m_hWnd, at, text, m_defaultFont);
}

// -------------------------------------------------------------- messages --

bool CPaintManagerUI::TranslateMessage(const void* msgIn) {
  const MSG* msg = static_cast<const MSG*>(msgIn);
  if (!msg || !msg->hwnd) return false;
  // Pre-filters of the window's own manager, then of its ancestors' (a child
  // window's keys reach the dialog that holds it).
  HWND wnd = msg->hwnd;
  for (int depth = 0; wnd && depth < 16; ++depth, wnd = ::GetParent(wnd)) {
    for (CPaintManagerUI* m : GetAllManagers()) {
      if (m->m_hWnd != wnd) continue;
      LRESULT res = 0;
      if (m->PreMessageHandler(msg->message, msg->wParam, msg->lParam, res)) return true;
    }
  }
  return false;
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  return RunFilters(m_preFilters, uMsg, wParam, lParam, lRes);
}

void CPaintManagerUI::MoveHover(CControlUI* control, const TEventUI& event) {
  if (control == m_pEventHover) return;
  if (m_pEventHover) {
    TEventUI leave = event;
    leave.Type = UIEVENT_MOUSELEAVE;
    leave.pSender = m_pEventHover;
    CControlUI* old = m_pEventHover;
    m_pEventHover = nullptr;
    old->Event(leave);
    // Leaving may remove controls, the one to enter too.
    if (control && !IsAlive(control)) return;
  }
  m_pEventHover = control;
  if (control) {
    TEventUI enter = event;
    enter.Type = UIEVENT_MOUSEENTER;
    enter.pSender = control;
    control->Event(enter);
  }
}

void CPaintManagerUI::HandleMouse(int type, POINT pt, WPARAM wParam) {
  m_ptLastMousePos = pt;
  if (type == UIEVENT_MOUSEMOVE) m_bHoverLost = false;
  TEventUI event;
  event.Type = type;
  event.ptMouse = pt;
  event.wParam = wParam;
  event.wKeyState = static_cast<WORD>(wParam);
  event.dwTimestamp = GetTickCount();
  CControlUI* control = FindControl(pt);
  if (control && control->GetManager() != this) control = nullptr;
  switch (type) {
    case UIEVENT_MOUSEMOVE: {
      // A press holding the mouse takes its moves alone, as a captured
      // window does: no other control takes the hover until the release.
      const bool held = m_pEventClick && m_bMouseCapture;
      MoveHover(held && control != m_pEventClick ? nullptr : control, event);
      if (control && !IsAlive(control)) control = nullptr;
      CControlUI* target = held ? m_pEventClick : control;
      if (!m_bMouseCapture && (control == nullptr || IsAlive(control))) ArmToolTip(control);
      if (target && IsAlive(target)) {
        event.pSender = target;
        target->Event(event);
      }
      break;
    }
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
    case UIEVENT_RBUTTONDOWN: {
      HideToolTip();
      // A click takes the Win32 focus (activating the window), so the window
      // that had it hears WM_KILLFOCUS / WM_ACTIVATE.
      if (m_hWnd && ::GetFocus() != m_hWnd && ::IsWindowEnabled(m_hWnd)) {
        ::SetFocus(m_hWnd);
        if (control && !IsAlive(control)) control = nullptr;
      }
      if (!control) break;
      m_pEventClick = control;
      control->SetFocus();
      if (!IsAlive(control)) break;
      if (type != UIEVENT_RBUTTONDOWN) SetCapture();
      event.pSender = control;
      control->Event(event);
      break;
    }
    case UIEVENT_BUTTONUP: {
      const bool held = m_bMouseCapture;
      ReleaseCapture();
      CControlUI* target = m_pEventClick;
      m_pEventClick = nullptr;
      if (target && IsAlive(target)) {
        event.pSender = target;
        target->Event(event);
      }
      if (held) {
        // The hover held while the mouse was captured is picked again here.
        m_bHoverLost = false;
        CControlUI* now = FindControl(pt);
        if (now && now->GetManager() != this) now = nullptr;
        MoveHover(now, event);
      }
      break;
    }
    case UIEVENT_CONTEXTMENU:
    case UIEVENT_SCROLLWHEEL: {
      if (!control) break;
      event.pSender = control;
      control->Event(event);
      break;
    }
    default:
      break;
  }
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (!m_hWnd) return false;
  ReapDelayedCleanup();
  if (uMsg == PictureReadyMessage()) {
    // A picture may change a control's size (rich text lays out around its
    // pictures): lay out again, then paint.
    m_pictureWakePosted = false;
    m_bUpdateNeeded = true;
    if (m_pRoot) m_pRoot->NeedUpdate();
    Invalidate();
    lRes = 0;
    return true;
  }
  if (uMsg == HoverLostMessage()) {
    // Unless the mouse moved or left meanwhile (each settles the hover
    // itself), the control now at the last mouse point is entered.
    // While a press holds the mouse nothing is entered: the release looks.
    if (m_bHoverLost && !m_bMouseCapture) {
      m_bHoverLost = false;
      UpdateLayout();
      CControlUI* control = m_pEventHover ? nullptr : FindControl(m_ptLastMousePos);
      if (control && control->GetManager() == this && IsAlive(control)) {
        m_pEventHover = control;
        TEventUI enter;
        enter.Type = UIEVENT_MOUSEENTER;
        enter.pSender = control;
        enter.ptMouse = m_ptLastMousePos;
        enter.dwTimestamp = GetTickCount();
        control->Event(enter);
      }
    }
    lRes = 0;
    return true;
  }
  if (RunFilters(m_filters, uMsg, wParam, lParam, lRes)) return true;
  if (uMsg == AsyncNotifyMessage()) {
    DrainAsyncNotify();
    lRes = 0;
    return true;
  }
  switch (uMsg) {
    case WM_PAINT: {
      // The kit draws into its own image: validate, no window DC needed.
      std::vector<RECT> update;
      const bool some = win32::GetUpdateRectangles(m_hWnd, &update);
      ::ValidateRect(m_hWnd, nullptr);
      if (some)
        Paint(update);
      else
        Paint();
      lRes = 0;
      return true;
    }
    case WM_ERASEBKGND:
      lRes = 1;
      return true;
    case WM_SIZE:
      if (m_pFocus) {
        TEventUI event;
        event.Type = UIEVENT_WINDOWSIZE;
        event.pSender = m_pFocus;
        event.dwTimestamp = GetTickCount();
        m_pFocus->Event(event);
      }
      m_bUpdateNeeded = true;
      if (m_pRoot) m_pRoot->NeedUpdate();
      // Laid out now, not at the next paint: a busy window's queue is seldom
      // empty and WM_PAINT comes only after it, so the controls (and the
      // child windows that follow them) kept the old size meanwhile. The
      // first layout stays with the first paint, and a minimised window
      // keeps the layout it comes back to.
      if (!m_bFirstLayout && !::IsIconic(m_hWnd)) UpdateLayout();
      Invalidate();
      return false;
    case WM_TIMER: {
      if (wParam == kToolTipTimerId) {
        ::KillTimer(m_hWnd, kToolTipTimerId);
        ShowToolTip();
        lRes = 0;
        return true;
      }
      auto t = m_timers.find(wParam);
      if (t == m_timers.end()) return false;
      // The window's timer starts its next period now.
      t->second.armedAt = ::GetTickCount();
      const UINT id = t->second.id;
      FireTimer(t->second.control, id, lParam);
      FireDueTimers(id, wParam);
      lRes = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      HandleMouse(UIEVENT_MOUSEMOVE, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam);
      return false;
    case WM_MOUSELEAVE:
      m_bHoverLost = false;
      HideToolTip();
      if (m_pEventHover) {
        TEventUI event;
        event.Type = UIEVENT_MOUSELEAVE;
        event.pSender = m_pEventHover;
        // Outside every control: the pointer is no longer in the window.
        event.ptMouse = POINT{-1, -1};
        CControlUI* old = m_pEventHover;
        m_pEventHover = nullptr;
        old->Event(event);
      }
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      HandleMouse(ButtonEvent(uMsg), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam);
      return false;
    case WM_MOUSEWHEEL: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ::ScreenToClient(m_hWnd, &pt);
      HandleMouse(UIEVENT_SCROLLWHEEL, pt, wParam);
      return false;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN: {
      if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN) HideToolTip();
      if (!m_pFocus) return false;
      SendKeyEvent(m_pFocus,
                   uMsg == WM_KEYDOWN ? UIEVENT_KEYDOWN
                   : uMsg == WM_KEYUP ? UIEVENT_KEYUP
                   : uMsg == WM_CHAR  ? UIEVENT_CHAR
                                      : UIEVENT_SYSKEY,
                   wParam, lParam, m_ptLastMousePos);
      return false;
    }
    case WM_IME_CHAR: {
      // An IME's character reaches the focused control like a typed one.
      if (!m_pFocus) return false;
      SendKeyEvent(m_pFocus, UIEVENT_CHAR, wParam, lParam, m_ptLastMousePos);
      lRes = 0;
      return true;
    }
    case WM_PASTE: {
      auto* edit = m_pFocus ? static_cast<CEditUI*>(m_pFocus->GetInterface(L"Edit")) : nullptr;
      if (!edit) return false;
      edit->Paste();
      lRes = 0;
      return true;
    }
    case WM_CLOSE:
      HideToolTip();
      SetFocus(nullptr);
      m_pEventHover = nullptr;
      m_bHoverLost = false;
      m_pEventClick = nullptr;
      ReleaseCapture();
      return false;
    case WM_KILLFOCUS:
      CloseFocusedDropDown();
      return false;
    case WM_SHOWWINDOW:
      if (!wParam) HideToolTip();
      return false;
    case WM_DESTROY:
      HideToolTip();
      return false;
    default:
      break;
  }
  return false;
}

bool CPaintManagerUI::CloseFocusedDropDown() {
  auto* combo = m_pFocus ? static_cast<CComboUI*>(m_pFocus->GetInterface(L"Combo")) : nullptr;
  if (!combo || !combo->IsDropped()) return false;
  combo->SetDropped(false);
  return true;
}

}  // namespace DuiLib
