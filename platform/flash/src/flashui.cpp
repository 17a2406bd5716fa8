#include "UIFlash.h"

#include <cstring>

namespace DuiLib {

CFlashUI::CFlashUI() = default;

CFlashUI::~CFlashUI() = default;

void* CFlashUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Flash") == 0) return this;
  // Asked by the window's picture: a movie playing a stream draws the real
  // picture (or black), so no placeholder goes over it.
  if (name && wcscmp(name, L"FlashOwnPicture") == 0)
    return m_flash && m_flash->ShowsStream() ? this : nullptr;
  return CControlUI::GetInterface(name);
}

void CFlashUI::DoInit() {
  CControlUI::DoInit();
  CreateFlash();
}

bool CFlashUI::CreateFlash() {
  if (m_flash) return true;
  m_flash = flash::CreatePlayer();
  if (!m_flash) return false;
  m_flash->SetEventHandler(m_pHandler);
  m_flash->SetRedraw([this] { Invalidate(); });
  // The control hosts the movie without its context menu.
  m_flash->PutMenu(false);
  return true;
}

void CFlashUI::SetFlashEventHandler(CFlashEventHandler* handler) {
  m_pHandler = handler;
  if (m_flash) m_flash->SetEventHandler(handler);
}

void CFlashUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  CControlUI::DoPaint(hDC, rcPaint);
  if (m_flash) m_flash->Draw(hDC, m_rcItem);
}

bool CFlashUI::HitTest(POINT pt) const { return m_flash && m_flash->HitTest(m_rcItem, pt); }

}  // namespace DuiLib

namespace DuiLib {

// Skins name the control "Flash". Every file that includes the header calls
// this, so a window using the control links this library and the tag is
// registered before any skin is built.
bool CFlashUI::RegisterTag() {
  static const bool registered = [] {
    CDialogBuilder::RegisterControlClass(L"Flash", []() -> CControlUI* { return new CFlashUI; });
    return true;
  }();
  return registered;
}

}  // namespace DuiLib

namespace {
const bool g_registered = DuiLib::CFlashUI::RegisterTag();
}  // namespace
