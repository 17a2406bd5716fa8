// The Flash window object: a transparent layered popup over a hidden host
// window that hosts the Flash control windowless, draws each frame into a
// 32-bit buffer and shows it with per-pixel alpha, and turns the movie's
// events into the gift messages.
#pragma once

#include <memory>
#include <string>

#include <GiftAnimation.h>
#include <flash/FlashPlayer.h>
#include <wingdi.h>

namespace _gift2014 {

// {D27CDB6E-AE6D-11CF-96B8-444553540000}
extern const CLSID CLSID_ShockwaveFlash;

class CFlashWnd : public DuiLib::CFlashEventHandler {
 public:
  CFlashWnd();
  ~CFlashWnd() override;
  CFlashWnd(const CFlashWnd&) = delete;
  CFlashWnd& operator=(const CFlashWnd&) = delete;

  // Creates the Flash window over the host and the control in it; false
  // when either fails (the window object then has no control).
  bool CreateControlWindow(const CLSID& clsid, DWORD exStyle, DWORD style, HWND host,
                           HINSTANCE instance);
  // Destroys the Flash window and the host window, if they still exist.
  void DestroyWindows();

  HWND GetHWND() const { return m_hwnd; }
  HWND GetHostWnd() const { return m_host; }
  flash::CFlashPlayer* Control() const { return m_control.get(); }

  // The record being shown: its texts, its show id, the loaded movie.
  void CopyTexts(const GiftEffectShow& show);
  GUID& ShowId() { return m_showId; }
  const std::wstring& MoviePath() const { return m_moviePath; }
  // Loads a movie; it is started at its first "complete" report. 0 / 1.
  long LoadMovie(const std::wstring& path);
  // Calls "start", posts WM_GIFT_FLASH_START and sends the texts. 0 / 1.
  long StartMovie();

  // Draws the movie into the layer (transparent mode) or into the DC.
  void RenderToLayer(HDC hdc, const RECT* rect, BOOL erase);

  // Events of the movie.
  HRESULT OnReadyStateChange(long newState) override;
  HRESULT FlashCall(const wchar_t* request) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  static std::wstring NewWindowClassName();
  bool ConfigureControl();
  void AfterActivation();
  void SendTexts();
  void PostToHostParent(UINT msg, WPARAM wParam);
  void FreeBuffers();
  void ClearAndHide();

  // Container.
  CLSID m_clsid{};
  HINSTANCE m_instance = nullptr;
  HWND m_host = nullptr;  // the parent given at creation
  HWND m_hwnd = nullptr;  // the Flash window
  std::wstring m_className;
  bool m_transparent = false;
  bool m_child = false;
  std::unique_ptr<flash::CFlashPlayer> m_control;
  // Drawing buffers: the first pair (and, for version 8, a second pair for
  // the pass over white), made for m_lastRect.
  struct SDrawBuffer {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    BYTE* bits = nullptr;
    // A 32-bit top-down picture of w x h selected into its own memory DC;
    // false when a part could not be made (Free releases what was).
    bool Make(int w, int h);
    void Free();
  };
  SDrawBuffer m_buffer;
  SDrawBuffer m_white;
  RECT m_lastRect{0, 0, 0, 0};
  int m_bitsPerPixel = -1;
  bool m_flash8 = false;
  BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ULONG_PTR m_gdiplusToken = 0;

  // Gift.
  GUID m_showId{};
  std::wstring m_userName;
  std::wstring m_toUserName;
  std::wstring m_giftName;
  int32_t m_giftCount = 0;
  std::wstring m_moviePath;
  // Set by each load: the movie starts at the first "complete" report after
  // it, once. Kept per window, so windows never steal each other's start.
  bool m_awaitingStart = false;
};

}  // namespace _gift2014
