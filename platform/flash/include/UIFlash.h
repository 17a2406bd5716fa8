// The kit's Flash control on the Flash player stand-in. Skins place it with
// the tag "Flash"; the movie is drawn windowless into the window's image.
#pragma once

#include <UIlib.h>

#include <memory>

#include "flash/FlashPlayer.h"

namespace DuiLib {

class CFlashUI : public CControlUI {
 public:
  CFlashUI();
  ~CFlashUI() override;

  const wchar_t* GetClass() const override { return L"FlashUI"; }
  void* GetInterface(const wchar_t* name) override;
  void DoInit() override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;

  // Makes the Flash object when there is none; false when that fails.
  bool CreateFlash();
  // The Flash object, or null.
  flash::CFlashPlayer* GetFlash() const { return m_flash.get(); }
  void SetFlashEventHandler(CFlashEventHandler* handler);
  CFlashEventHandler* GetFlashEventHandler() const { return m_pHandler; }
  // Whether the movie draws at a point of the window.
  bool HitTest(POINT pt) const;
  // Registers the skin tag "Flash" (idempotent). Including this header does
  // it, so the library cannot be dropped by the linker while skins name it.
  static bool RegisterTag();

 private:
  std::unique_ptr<flash::CFlashPlayer> m_flash;
  CFlashEventHandler* m_pHandler = nullptr;
};

}  // namespace DuiLib

namespace {
[[maybe_unused]] const bool g_zavoFlashTagRegistered = DuiLib::CFlashUI::RegisterTag();
}  // namespace
