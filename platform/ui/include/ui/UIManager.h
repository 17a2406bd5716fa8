// The paint manager: one per window. It owns the control tree's root, the
// window's fonts, images and default attributes, routes window messages to
// controls, delivers notifications and control timers, and draws the window
// into one 32-bit image.
#pragma once

#include "ui/UIBase.h"

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuiLib {

class CControlUI;
class COptionUI;
class CUiDC;
class CToolTipPopup;

struct TFontInfo {
  CDuiString sFontName;
  int iSize = 12;
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

// A decoded picture: straight frames of premultiplied 32-bit pixels. A GIF
// has several frames with their delays; a PNG has one.
struct TImageInfo {
  int nX = 0;
  int nY = 0;
  std::vector<cairo_surface_t*> frames;
  std::vector<int> delays_ms;
  bool bAlpha = true;
  DWORD dwMask = 0;
  ~TImageInfo();
  cairo_surface_t* Frame(size_t index) const {
    return frames.empty() ? nullptr : frames[index % frames.size()];
  }
};

// Text measurement and drawing behind one interface: Pango in the product,
// fixed metrics in tests that check pixel rules.
class ITextEngine {
 public:
  virtual ~ITextEngine() = default;
  // Width in pixels of one run of text without line breaks.
  virtual int MeasureRun(const TFontInfo& font, const std::wstring& text) = 0;
  // Height of one line, and the baseline offset from the line's top.
  virtual int LineHeight(const TFontInfo& font) = 0;
  // Draws one run with its top-left corner at (x, y), clipped by the context.
  virtual void DrawRun(cairo_t* cr, const TFontInfo& font, double x, double y,
                       const std::wstring& text, DWORD argb) = 0;
};

// Pango with a CJK-capable fallback font; created on first use.
ITextEngine* GetPangoTextEngine();
// The runs the Pango engine laid out for drawing on the calling thread so
// far (a run drawn again is laid out once), for tests that count it.
uint64_t PangoRunsLaidOut();

// Fixed metrics: every character below U+0100 is half the font size wide,
// every other character the full size, a line is size + 2 pixels high, and
// glyphs are drawn as solid boxes so that pictures do not depend on fonts.
class CFixedTextEngine : public ITextEngine {
 public:
  int MeasureRun(const TFontInfo& font, const std::wstring& text) override;
  int LineHeight(const TFontInfo& font) override;
  void DrawRun(cairo_t* cr, const TFontInfo& font, double x, double y, const std::wstring& text,
               DWORD argb) override;
  static int CharWidth(const TFontInfo& font, wchar_t ch);
};

// Process-wide choice of text engine (Pango unless a test sets another).
void SetTextEngine(ITextEngine* engine);
ITextEngine* GetTextEngine();

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();

  // --- process-wide set-up --------------------------------------------------
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  static CDuiString GetInstancePath();
  // Test hook: GetInstancePath answers this folder (a trailing '/' is
  // added) instead of the program's; null or empty restores the default.
  static void SetInstancePath(const wchar_t* folder);
  static void SetResourcePath(const wchar_t* path);
  static CDuiString GetResourcePath();
  // Selects the skin archive: a file below the resource path, or an archive
  // in memory (copied). An empty name drops the archive.
  static bool SetResourceZip(const wchar_t* zipName, bool cached = false);
  static bool SetResourceZip(const void* data, unsigned int length);
  static CDuiString GetResourceZip();
  static bool IsCachedResourceZip();
  // Reads a resource: from the archive when one is selected, else from a
  // file below the resource path. '\' and '/' are both separators.
  static bool LoadResource(const wchar_t* name, std::string* bytes);
  // Resource reads larger than this are refused.
  static constexpr size_t kMaxResourceBytes = 64u * 1024u * 1024u;
  // Bounds checked against a picture's declared size before any pixel is
  // decoded: a file of a few kilobytes can declare gigabytes. The skin's own
  // pictures are decoded on the window thread when first drawn, so the
  // bounds also bound how long that takes (a tenth of a second or so for
  // the largest).
  // Our largest picture is 1212 x 440 and our longest animation has 12
  // frames; pictures from the platform (gifts, avatars, banners) are of the
  // same order.
  static constexpr int kMaxImageSide = 8192;
  static constexpr size_t kMaxImagePixels = 1024u * 1024u;  // one frame
  static constexpr size_t kMaxImageFrames = 1000;
  // All frames together (width x height x 4 bytes x frames).
  static constexpr size_t kMaxDecodedImageBytes = 32u * 1024u * 1024u;
  // Whether a picture of this size may be decoded (every frame a whole
  // w x h canvas).
  static bool ImageSizeAllowed(long long w, long long h, long long frames = 1);
  // Pictures decoded by paint managers so far, refused ones included (for
  // tests and logs).
  static size_t ImageDecodeCount();

  // Pictures from outside the skin: a file named by an absolute path that
  // is not below the resource path (the picture cache, where avatars, gift
  // icons and adverts are written). A file from outside can cost far more
  // to decode than its size suggests, so these are never decoded on a
  // window thread: workers decode them, GetImage answers null until one is
  // ready (as for a picture not loaded yet) and the windows that asked for
  // it are then repainted. The skin's own pictures are decoded when asked.
  static bool IsOutsidePicture(const wchar_t* name);
  // Decoded outside pictures of the whole process stay within one budget,
  // the least recently shown dropped first (and decoded again when shown
  // again). 256 MB holds eight pictures at the per-picture bound, or some
  // thousands of avatars and icons, and leaves most of a 32-bit process's
  // address space to the rest. 0 restores the default (tests set less).
  static constexpr size_t kDefaultPictureBudgetBytes = 256u * 1024u * 1024u;
  static void SetPictureBudget(size_t bytes);
  static size_t GetPictureBudget();
  struct TPictureStats {
    size_t heldBytes = 0;  // decoded outside pictures in the store
    size_t liveBytes = 0;  // the same, with those a paint still draws
    size_t budgetBytes = 0;
    size_t pictures = 0;     // decoded pictures in the store
    size_t refused = 0;      // refusals remembered
    size_t sharedBytes = 0;  // pictures held outside the store in its budget
    size_t pending = 0;      // queued or being decoded
    size_t decodes = 0;      // outside pictures read and decoded so far
    size_t evictions = 0;    // dropped to keep within the budget
    size_t refusals = 0;     // refused so far
  };
  static TPictureStats GetPictureStats();
  // Test hook: runs on the decoding thread before each outside picture is
  // read (null: none). A hook that waits must be released by its test.
  static void SetPictureDecodeHook(std::function<void(const std::wstring& name)> hook);
  // Stops and joins the decoding threads; a decode in progress stops at its
  // next work charge. Pictures queued or being decoded are dropped, and the
  // windows waiting for them are woken to ask again; a later request starts
  // the threads again. Done at exit too, for good then.
  static void StopPictureDecoding();
  // Posted to a window when outside pictures it waited for are ready.
  static UINT PictureReadyMessage();
  // The decoded outside picture of this file when one is at hand: in the
  // store, or held by a CPictureRequest. Never decodes; null otherwise.
  // Any thread.
  static std::shared_ptr<const TImageInfo> FindDecodedPicture(const wchar_t* name, DWORD mask = 0);
  // Offers a window message to every paint manager's pre-message filters.
  static bool TranslateMessage(const void* msg);
  // Every paint manager of this process (windows and tests look them up).
  static std::vector<CPaintManagerUI*> GetAllManagers();

  // --- window ---------------------------------------------------------------
  void Init(HWND hWnd, const wchar_t* name = nullptr);
  HWND GetPaintWindow() const { return m_hWnd; }
  CDuiString GetName() const { return m_sName; }
  bool AttachDialog(CControlUI* root);
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  void ReapObjects(CControlUI* control);
  CControlUI* GetRoot() const { return m_pRoot; }

  SIZE GetClientSize() const;
  // Headless windows without a window handle get their size here.
  void SetClientSize(int cx, int cy);
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy);
  RECT& GetSizeBox() { return m_rcSizeBox; }
  void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
  RECT& GetCaptionRect() { return m_rcCaption; }
  void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = {cx, cy}; }
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
  SIZE GetMaxInfo() const { return m_szMaxWindow; }
  void SetMaxInfo(int cx, int cy) { m_szMaxWindow = {cx, cy}; }
  int GetShadowSize() const { return m_nShadowSize; }
  void SetShadowSize(int size) { m_nShadowSize = size; }
  BYTE GetTransparent() const { return m_nOpacity; }
  void SetTransparent(int opacity) { m_nOpacity = static_cast<BYTE>(opacity); }
  bool IsLayered() const { return m_bLayered; }
  void SetLayered(bool layered) { m_bLayered = layered; }
  void SetBackgroundTransparent(bool on) { m_bLayered = on; }

  // --- fonts, colours, images, defaults ------------------------------------
  void AddFont(int id, const wchar_t* name, int size, bool bold, bool underline, bool italic,
               bool isDefault = false);
  TFontInfo* GetFontInfo(int id);
  TFontInfo* GetDefaultFontInfo() { return &m_defaultFont; }
  DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(DWORD color) { m_dwDefaultFontColor = color; }
  DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  void SetDefaultDisabledColor(DWORD color) { m_dwDefaultDisabledColor = color; }
  DWORD GetDefaultLinkFontColor() const { return m_dwDefaultLinkColor; }
  DWORD GetDefaultLinkHoverFontColor() const { return m_dwDefaultLinkHoverColor; }
  void SetDefaultLinkFontColor(DWORD color) { m_dwDefaultLinkColor = color; }

  // Loads (and caches) a picture by resource name; null when missing or bad,
  // and for a picture from outside (IsOutsidePicture) also while it is being
  // decoded. The pointer is good until the end of the next paint.
  const TImageInfo* GetImage(const wchar_t* name);
  const TImageInfo* GetImageEx(const wchar_t* name, const wchar_t* type = nullptr, DWORD mask = 0);
  const TImageInfo* AddImage(const wchar_t* name, const wchar_t* type = nullptr, DWORD mask = 0);
  // Drops a cached picture so the next use reads it again (pictures written
  // to disk at run time, such as avatars).
  bool RemoveImage(const wchar_t* name);
  void RemoveAllImages();

  void AddDefaultAttributeList(const wchar_t* controlName, const wchar_t* attrList);
  const wchar_t* GetDefaultAttributeList(const wchar_t* controlName) const;

  // --- controls -------------------------------------------------------------
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindControl(const wchar_t* name) const;
  CControlUI* FindSubControlByPoint(CControlUI* parent, POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, const wchar_t* name) const;
  CControlUI* FindSubControlByClass(CControlUI* parent, const wchar_t* className, int index = 0);
  void NameControl(CControlUI* control);  // (re)registers a control's name
  void UnnameControl(CControlUI* control);
  bool IsAlive(const CControlUI* control) const;
  // Entries the kit's per-control bookkeeping has visited so far, in every
  // window (names, timers, the window's pointers to controls): tests check
  // that this work per control does not grow with the number of controls.
  // A child's place among its parent's children is not counted: children
  // are one array of pointers, moved and searched as a block.
  static uint64_t BookkeepingVisits();
  void ControlCreated(CControlUI* control);
  void ControlDestroyed(CControlUI* control);
  // Options by group: an option is listed under its group while it belongs
  // to this window (an empty group lists it under none), so selecting one
  // looks at its group, not at every control of the window. Its selected
  // options are listed apart: selecting one clears only those, so the work
  // follows them, not the size of the group.
  void SetOptionGroup(COptionUI* option, const wchar_t* group);
  // An option of this window was selected or cleared.
  void OptionSelectionChanged(COptionUI* option);
  // The options of a group that stand in this window's tree, in the order
  // in which they stand there.
  std::vector<COptionUI*> GetOptionGroup(const wchar_t* group) const;
  // The same, of the group's selected options only.
  std::vector<COptionUI*> GetSelectedOptions(const wchar_t* group) const;

  CControlUI* GetFocus() const { return m_pFocus; }
  void SetFocus(CControlUI* control);
  // Closes the focused combo's open drop-down; true when one was open. The
  // drop-down is drawn in the window, not a window of its own, so the window
  // does for it what its own window would: close on Escape and when the
  // keyboard leaves.
  bool CloseFocusedDropDown();
  // The control under the mouse. When it is removed or destroyed the window
  // looks again, once the tree has settled, at the last mouse point: the
  // control found there hears a mouse-enter (HoverLostMessage).
  CControlUI* GetHot() const { return m_pEventHover; }
  // Makes a control the one under the mouse without telling it (a list that
  // rebuilt the row under a resting pointer).
  void ResetHot(CControlUI* control) { m_pEventHover = control; }
  static UINT HoverLostMessage();
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return m_bMouseCapture; }

  // --- notifications ---------------------------------------------------------
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  // Synchronous delivery on the UI thread, or asynchronous from any thread:
  // the asynchronous list is locked and the UI thread is woken to drain it.
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* control, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false);
  // An asynchronous notification carrying a heap payload in wParam/lParam:
  // `dropped` frees it when the notification is not delivered (its control
  // was removed first, or the manager goes away with it queued). A delivered
  // notification hands the payload to its receiver. Any thread.
  void SendNotifyAsync(CControlUI* control, const wchar_t* type, WPARAM wParam, LPARAM lParam,
                       std::function<void()> dropped);
  // Delivers the queued asynchronous notifications (UI thread).
  void DrainAsyncNotify();
  size_t PendingAsyncNotifyCount() const;
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);
  bool AddPostPaint(CControlUI* control);
  bool RemovePostPaint(CControlUI* control);

  // --- control timers (delivered as UIEVENT_TIMER, then "timer" notify) ---
  // They run as window timers on the layer's clock, so they need a window.
  bool SetTimer(CControlUI* control, UINT timerId, UINT elapse_ms);
  bool KillTimer(CControlUI* control, UINT timerId);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();
  bool HasTimer(CControlUI* control, UINT timerId) const;
  // When the animated picture `image` began to play in this window (the
  // first ask makes it now): every control showing it follows that one
  // timeline, so its copies in many rows show the same frame and change it
  // together, drawn in one composition a frame rather than one a copy.
  DWORD AnimationStart(const CDuiString& image);

  // --- layout and drawing --------------------------------------------------
  void NeedUpdate() { m_bUpdateNeeded = true; }
  void Invalidate();
  void Invalidate(const RECT& rc);
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  // Lays the tree out for the client size when needed.
  void UpdateLayout();
  // Lays out and draws the whole window into its image.
  void Paint();
  // Lays out and draws what lies in `area` (the window's update rectangle),
  // the rest of the image kept; the whole window after a layout, a new size,
  // or while a drop-down is open.
  void Paint(const RECT& area);
  // The same for an update area of several parts (disjoint rectangles):
  // each is drawn on its own, so a frame of pictures in many rows draws
  // those pictures, not every row between them.
  void Paint(const std::vector<RECT>& parts);
  // Whether the kit's picture is what Paint would make now: painted at the
  // window's size, with no layout due and no invalidation of the window
  // since (WM_PAINT validates, then paints).
  bool PaintIsCurrent();
  cairo_surface_t* GetSurface() const { return m_surface; }
  HDC GetPaintDC();
  bool SaveToPng(const wchar_t* path);
  int GetPaintCount() const { return m_nPaintCount; }

  // --- window messages -----------------------------------------------------
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  // Message used to wake the UI thread for asynchronous notifications.
  static UINT AsyncNotifyMessage();

  // Text measured in this window's font, for code that sizes labels.
  SIZE GetTextSize(const wchar_t* text, int font, UINT style, int width = 9999);

  POINT GetMousePos() const { return m_ptLastMousePos; }

  // --- tooltips ---------------------------------------------------------------
  // The tooltip of a control shows when the mouse has rested on it this
  // long (the desktop's usual hover time), below the pointer; it goes when
  // the mouse leaves the control or the window, or on a click or key.
  static constexpr UINT kToolTipHoverMs = 400;
  // Offset of the tip from the pointer, so the pointer never covers it.
  static constexpr int kToolTipOffsetY = 20;
  // The tooltip pop-up while it is shown, else null.
  HWND GetToolTipWindow() const;
  void HideToolTip();

 private:
  void ArmToolTip(CControlUI* control);
  void ShowToolTip();
  void DeliverNotify(TNotifyUI& msg);
  void EnsureSurface(int cx, int cy);
  // null: the whole window; `parts` (within `area`) drawn one by one.
  void PaintArea(const RECT* area, const std::vector<RECT>* parts = nullptr);
  void HandleMouse(int type, POINT pt, WPARAM wParam);
  // Makes control the one under the mouse, telling the old one it left and
  // the new one it was entered.
  void MoveHover(CControlUI* control, const TEventUI& event);

  HWND m_hWnd = nullptr;
  CDuiString m_sName;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  bool m_bHoverLost = false;  // the hovered control went; a new look is posted
  CControlUI* m_pEventClick = nullptr;
  bool m_bMouseCapture = false;
  bool m_bUpdateNeeded = true;
  bool m_bFirstLayout = true;
  bool m_bLayered = false;
  BYTE m_nOpacity = 255;
  int m_nShadowSize = 0;
  int m_nPaintCount = 0;
  bool m_bLaidOut = false;  // a layout since the last paint: the whole window is drawn
  POINT m_ptLastMousePos{-1, -1};
  SIZE m_szClient{0, 0};
  SIZE m_szInitWindowSize{0, 0};
  SIZE m_szMinWindow{0, 0};
  SIZE m_szMaxWindow{0, 0};
  SIZE m_szRoundCorner{0, 0};
  RECT m_rcSizeBox{0, 0, 0, 0};
  RECT m_rcCaption{0, 0, 0, 0};

  TFontInfo m_defaultFont;
  std::map<int, TFontInfo> m_fonts;
  DWORD m_dwDefaultFontColor = 0xFF000000;
  DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
  DWORD m_dwDefaultLinkColor = 0xFF0000FF;
  DWORD m_dwDefaultLinkHoverColor = 0xFFD3215F;
  std::map<std::wstring, std::unique_ptr<TImageInfo>> m_images;
  // Pictures that could not be decoded, with the stamp of the file then
  // (size and time): a paint does not decode them again until it changes.
  std::map<std::wstring, std::string> m_failedImages;
  std::map<std::wstring, std::wstring> m_defaultAttrs;
  // Outside pictures live in the process's store, which may drop them at
  // any time; those this window used since its last paint are held here so
  // that no picture goes while a paint draws it. Released after each paint.
  std::map<std::pair<std::wstring, DWORD>, std::shared_ptr<const TImageInfo>> m_shownPictures;
  const TImageInfo* GetOutsideImage(const wchar_t* name, DWORD mask);
  int m_nPaintDepth = 0;
  // Names this manager to the store's workers, which wake it by id: a
  // manager that is gone is simply not found.
  const uint64_t m_pictureClient;
  std::atomic<bool> m_pictureWakePosted{false};
  void PostPictureWake();
  friend void UiWakePictureClient(uint64_t client);

  // Names in the order controls took them: FindControl answers the first
  // control that took a name still held. Each control's own entry is kept
  // beside, so that renaming or destroying one does not search the names.
  using NameMap = std::multimap<std::wstring, CControlUI*>;
  NameMap m_names;
  std::unordered_map<const CControlUI*, NameMap::iterator> m_nameOf;
  std::set<const CControlUI*> m_alive;
  struct TOptionGroup {
    std::set<const CControlUI*> members;
    std::set<const CControlUI*> selected;  // those of the members selected
  };
  using OptionGroups = std::map<std::wstring, TOptionGroup>;
  OptionGroups m_optionGroups;
  std::unordered_map<const CControlUI*, OptionGroups::iterator> m_optionGroupOf;
  void DropOptionGroup(const CControlUI* control);
  std::vector<COptionUI*> StandingInOrder(const std::set<const CControlUI*>& options) const;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<IMessageFilterUI*> m_filters;
  std::vector<CControlUI*> m_postPaint;

  struct TimerInfo {
    CControlUI* control;
    UINT id;
    UINT elapse;    // ms
    DWORD armedAt;  // tick of the last (re)start or turn
  };
  void FireTimer(CControlUI* control, UINT id, LPARAM lParam);
  void FireDueTimers(UINT id, UINT_PTR fired);
  // Control timers by control and id, and by the window timer behind each:
  // a control's timers and a tick's control are looked up, never searched.
  // Both ordered: a walk of either steps through the standard library's
  // tree steps, where the bookkeeping test counts it.
  std::map<std::pair<const CControlUI*, UINT>, UINT_PTR> m_timerIds;
  std::map<UINT_PTR, TimerInfo> m_timers;
  UINT_PTR m_nextNativeTimerId = 0x4000;
  std::map<std::wstring, DWORD> m_animationStarts;

  // Controls taken out of the tree while an event may still be using them;
  // freed at the start of the next message or paint.
  std::vector<CControlUI*> m_delayedCleanup;

 public:
  void AddDelayedCleanup(CControlUI* control);
  void ReapDelayedCleanup();

 private:
  // Guards m_asyncNotify, m_asyncWakePosted and writes of m_hWnd: other
  // threads append, the UI thread takes the whole list under the lock and
  // delivers it unlocked.
  mutable std::mutex m_asyncLock;
  struct TAsyncNotify {
    TNotifyUI msg;
    std::function<void()> dropped;
    // The sender's serial when queued on the window's thread: a control
    // built later at a freed sender's address is not the sender.
    uint64_t senderSerial = 0;
  };
  // The thread the window was made on (Init).
  std::atomic<uint64_t> m_ownerThread{0};
  std::vector<TAsyncNotify> m_asyncNotify;
  void QueueAsync(TNotifyUI& msg, std::function<void()> dropped);
  // A wake-up message is on its way to the window; cleared when the UI
  // thread takes the list, so the next notification posts again.
  bool m_asyncWakePosted = false;
  void PostAsyncWake(HWND wnd);

  cairo_surface_t* m_surface = nullptr;
  std::unique_ptr<CUiDC> m_paintDC;

  // The window timer that waits for the mouse to rest (below the ids of
  // control timers, above those windows pick for themselves).
  static constexpr UINT_PTR kToolTipTimerId = 0x3F7E;
  // The control whose tooltip is shown or waited for, and the pop-up.
  CControlUI* m_pToolTipControl = nullptr;
  bool m_bToolTipArmed = false;
  CToolTipPopup* m_pToolTip = nullptr;

  friend class CControlUI;
};

// An outside picture decoded on the workers for code that draws it itself,
// outside any paint manager (GDI+ effects). `done` runs once, later, on the
// thread that asked, from its message loop and never inside the
// constructor: true when the picture is ready, false when it is missing or
// refused (a picture of the skin: true, it is decoded where it is drawn).
// While the request lives the decoded picture is held for
// FindDecodedPicture, so that the store cannot drop it before it is drawn.
// Destroying the request (on the asking thread) cancels `done` and
// releases the picture.
class CPictureRequest {
 public:
  CPictureRequest() = default;
  CPictureRequest(const wchar_t* name, std::function<void(bool ready)> done);
  ~CPictureRequest();
  CPictureRequest(CPictureRequest&& other) noexcept;
  CPictureRequest& operator=(CPictureRequest&& other) noexcept;
  CPictureRequest(const CPictureRequest&) = delete;
  CPictureRequest& operator=(const CPictureRequest&) = delete;
  bool Empty() const { return m_id == 0; }

 private:
  uint64_t m_id = 0;
};

}  // namespace DuiLib
