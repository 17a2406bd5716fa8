// The gift animation library (Sparkwell): Flash gift movies played
// windowless in transparent layered windows (CFlashGift), and special
// presents drawn with GDI+ into a fading layered window (CPngGift).
//
// Every object and window of the library lives on the UI thread: the thread
// that owns the parent window given to it. The caller allocates and frees
// the records it hands over; the library keeps none of them beyond what the
// operations below say.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#define SPARKWELL_API __attribute__((visibility("default")))

// Posted to the parent window of a Flash gift (the parent given to
// CreateGiftWnd or ShowGift). lParam points at the 16-byte show id of the
// showing; compare it by value with GiftEffectShow::showId. The id lives in
// storage of the library that stays readable for the life of the process
// (it is reused only after many later showings), so a message handled after
// the gift object was replaced or deleted still reads a valid id.
#define WM_GIFT_FLASH_END 2024    // wParam 0: the movie made its end call
#define WM_GIFT_FLASH_START 2034  // wParam 0: "start" succeeded, 1: it failed
// Posted to the parent of a special-present window when a showing has faded
// out; wParam 0, lParam the SpecialPresent pointer that was shown. The
// caller frees the present after the message.
#define WM_GIFT_PRESENT_END 2025
// Posted by a special-present window to itself for each animation step.
#define WM_GIFT_PNG_PAINT 1124

// The special-present window's animation timer.
#define PNG_TIMER_ID 1000
#define PNG_TIMER_MS 50

// One Flash gift showing.
struct GiftEffectShow {
  std::wstring swfPath;     // full path (or http/https address) of the movie
  std::wstring userName;    // first text for the movie (sender)
  std::wstring toUserName;  // second text (receiver)
  std::wstring giftName;    // fourth text (gift name)
  int32_t giftCount = 0;    // third text, written in decimal
  GUID showId{};            // written by the library at each ShowGift
};

// One special present. presentType 99, 333, 521, 999 or 1314: a digit
// present of that many gifts; 1500: a lucky win; any other value: the
// background alone.
struct SpecialPresent {
  std::wstring bkImage;     // background picture; required
  std::wstring toUserName;  // receiver
  std::wstring userName;    // sender
  std::wstring levelIcon;   // sender's level picture (type 1500 only)
  std::wstring giftIcon;    // gift picture (type 1500 only; required there)
  std::wstring giftName;
  int32_t presentType = 0;
  int32_t multiple = 0;     // reward multiple of a lucky win
  int32_t wealthLevel = 0;  // below 26 the level picture is still, from 26 on an animated GIF
};

namespace Gdiplus {
class Image;
class Graphics;
class FontFamily;
}  // namespace Gdiplus

namespace _gift2014 {

class CFlashWnd;

// Carries nothing; kept for callers that pass one.
struct struMovieclipParam {};

class SPARKWELL_API GiftInterfaceI {
 public:
  virtual HWND CreateGiftWnd(HWND parent, int x, int y, unsigned cx, unsigned cy) = 0;
  virtual long LoadGift(const wchar_t* path) = 0;
  virtual void OnWindowSize() = 0;
  virtual void OnWindowMove() = 0;
  virtual ~GiftInterfaceI() = default;
};

// Plays GiftEffectShow records: a hidden "button" host window inside the
// parent, and over it a transparent layered popup that shows the movie.
class SPARKWELL_API CFlashGift : public GiftInterfaceI {
 public:
  CFlashGift();
  ~CFlashGift() override;
  // Copies would share and free one window object twice.
  CFlashGift(const CFlashGift&) = delete;
  CFlashGift& operator=(const CFlashGift&) = delete;

  // Replaces any windows by new ones; returns the host window, or null.
  HWND CreateGiftWnd(HWND parent, int x, int y, unsigned cx, unsigned cy) override;
  // Stores the path; always 0.
  long LoadGift(const wchar_t* path) override;
  // Host and Flash window take the size of the parent's client area.
  void OnWindowSize() override;
  // The Flash window follows the host window's screen position.
  void OnWindowMove() override;

  // Plays a record: 0 accepted (WM_GIFT_FLASH_START follows), 1 failure
  // (nothing posted).
  long ShowGift(GiftEffectShow* show, HWND parent, int x, int y, unsigned cx, unsigned cy);
  // true: raise the Flash window above the others without activating it;
  // false: show it without activation.
  void SetFront(bool front);
  // The Flash window (not the host), or null.
  HWND GetHWND();
  void DestroyShowObject() {}
  long SetFlashMovieclipParam(struMovieclipParam&) { return 0; }

 private:
  void DestroyFlashWnd();

  CFlashWnd* m_flashWnd = nullptr;  // owned
  std::wstring m_moviePath;         // set by LoadGift, used by nothing else
};

// Shows SpecialPresent records in a layered popup ("PngWnd") owned by the
// parent: one step every 50 ms, fading out over 57 steps.
class SPARKWELL_API CPngGift : public GiftInterfaceI {
 public:
  CPngGift();
  ~CPngGift() override;
  CPngGift(const CPngGift&) = delete;
  CPngGift& operator=(const CPngGift&) = delete;

  HWND CreateGiftWnd(HWND parent, int x, int y, unsigned cx, unsigned cy) override;
  long LoadGift(const wchar_t*) override { return 1; }
  void OnWindowSize() override {}
  void OnWindowMove() override {}

  // 0 shown, 1 failure (nothing shown).
  long ShowPresent(SpecialPresent* present);
  // Moves the window (screen coordinates) to the top without activation; the
  // size stays the background picture's.
  void SetWindowPos(int x, int y, int cx, int cy);
  // true: sized to the background, shown without activation, timer
  // (re)started; false: the timer stops (the window stays as it is).
  void SetVisible(bool visible);
  bool GetVisible() const { return m_visible; }
  HWND GetHWND() const { return m_hwnd; }
  void OnTimer(HWND hwnd, UINT_PTR id);
  // One animation step: 1 still showing, 0 finished or nothing to paint.
  int CustomPaintWindow();

 protected:
  void OnShowCompleted();
  void OnClose();
  static const wchar_t* CreateClassName();
  long LoadBkImage(const wchar_t* path);
  long LoadLevelIcon(const wchar_t* path);
  long LoadGiftIcon(const wchar_t* path);
  long LoadGifResource(const wchar_t* path);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void DrawDigitPresent(Gdiplus::Graphics& graphics, const Gdiplus::FontFamily& family);
  void DrawLuckyWin(Gdiplus::Graphics& graphics, const Gdiplus::FontFamily& family);

  Gdiplus::Image* m_bkImage = nullptr;  // each owned, replaced at the next load
  Gdiplus::Image* m_levelIcon = nullptr;
  Gdiplus::Image* m_giftIcon = nullptr;
  Gdiplus::Image* m_gif = nullptr;
  UINT m_frameCount = 0;
  UINT m_frameIndex = 0;
  std::vector<GUID> m_frameDimensions;
  BYTE m_alpha = 255;  // constant alpha of the blend
  HWND m_parent = nullptr;
  HWND m_hwnd = nullptr;
  std::wstring m_className;
  int m_width = 0;  // the background picture's size
  int m_height = 0;
  ULONG_PTR m_gdiplusToken = 0;
  bool m_visible = false;
  SpecialPresent* m_present = nullptr;  // not owned
  int m_counter = 255;                  // fade counter
};

// Start-up check of the live room.
class SPARKWELL_API Utils {
 public:
  // True exactly when the system folder holds "FlashPlayerApp.exe".
  static bool AdobeFlashPlayerIsInstalled();
  Utils& operator=(const Utils&) { return *this; }
};

}  // namespace _gift2014
