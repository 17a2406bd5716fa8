// The launcher's only calls into the UI kit.
#pragma once

#include <windows.h>

#include <string>

// Points the kit at the program folder, the skin archive "orbo.ui" and the
// animated-button unpack folder. False when the skin archive cannot be opened.
bool SetupUiKit(HINSTANCE instance, const std::wstring& programFolder,
                const std::wstring& buttonGifFolder);
// The kit's message filter; true when it consumed the message.
bool UiKitTranslateMessage(MSG* msg);
