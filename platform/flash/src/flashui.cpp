#include "UIFlash.h"

#include <cstring>

namespace DuiLib {

CFlashUI::CFlashUI() = default;

CFlashUI::~CFlashUI() = default;

void* CFlashUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Flash") == 0) return this;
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

namespace {

// Skins name the control "Flash"; the kit builds it from here once this
// library is loaded.
const bool g_registered = [] {
  DuiLib::CDialogBuilder::RegisterControlClass(L"Flash", []() -> DuiLib::CControlUI* { return new DuiLib::CFlashUI; });
  return true;
}();

}  // namespace
