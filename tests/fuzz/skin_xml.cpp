// libFuzzer target: a skin file read from the skin folder and built into a
// control tree, with and without a paint manager.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "UIlib.h"

using namespace DuiLib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzzutil::TempDir();
  fuzzutil::WriteFile(dir + "/skin.xml", data, size);
  const std::wstring wdir(dir.begin(), dir.end());
  CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
  CPaintManagerUI::SetResourcePath(wdir.c_str());

  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"skin.xml");
  delete root;

  CPaintManagerUI manager;
  CDialogBuilder withManager;
  root = withManager.Create(L"skin.xml", nullptr, nullptr, &manager);
  if (root) {
    manager.AttachDialog(root);
  }
  return 0;
}
