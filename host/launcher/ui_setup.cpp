/*
 * Points the UI kit at its instance, resource and image folders and hands window messages to the
 * kit's own filter.
 */
#include "UiSetup.h"

#include "UIlib.h"

bool SetupUiKit(HINSTANCE instance, const std::wstring& programFolder,
                const std::wstring& buttonGifFolder) {
  DuiLib::CPaintManagerUI::SetInstance(instance);
  DuiLib::CPaintManagerUI::SetResourcePath(programFolder.c_str());
  // The result is kept until the end, so the button folder is set even when the archive fails to
  // open.
  const bool skin = DuiLib::CPaintManagerUI::SetResourceZip(L"orbo.ui", false);
  DuiLib::CButtonGifUI::SetImageUnzipDirectory(buttonGifFolder.c_str());
  return skin;
}

bool UiKitTranslateMessage(MSG* msg) { return DuiLib::CPaintManagerUI::TranslateMessage(msg); }
