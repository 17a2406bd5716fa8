#include "UiSetup.h"

#ifdef ZAVO_HAVE_UI
#if __has_include("UIlib.h")
#include "UIlib.h"
#else
#include "ui/UIControls.h"
#include "ui/UIManager.h"
#endif

void SetupUiKit(HINSTANCE instance, const std::wstring& programFolder, const std::wstring& buttonGifFolder) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::CPaintManagerUI::SetResourcePath(programFolder.c_str());
  DuiLib::CPaintManagerUI::SetResourceZip(L"orbo.ui", false);
  DuiLib::CButtonGifUI::SetImageUnzipDirectory(buttonGifFolder.c_str());
}

bool UiKitTranslateMessage(MSG* msg) { return DuiLib::CPaintManagerUI::TranslateMessage(msg); }

#else
// PENDING: built without the UI kit; nothing to set up and no filter.
void SetupUiKit(HINSTANCE, const std::wstring&, const std::wstring&) {}
bool UiKitTranslateMessage(MSG*) { return false; }
#endif
