#include "UiSetup.h"

#include "UIlib.h"

void SetupUiKit(HINSTANCE instance, const std::wstring& programFolder, const std::wstring& buttonGifFolder) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::CPaintManagerUI::SetResourcePath(programFolder.c_str());
  DuiLib::CPaintManagerUI::SetResourceZip(L"orbo.ui", false);
  DuiLib::CButtonGifUI::SetImageUnzipDirectory(buttonGifFolder.c_str());
}

bool UiKitTranslateMessage(MSG* msg) { return DuiLib::CPaintManagerUI::TranslateMessage(msg); }
