/*
 * Takes the controls of one list row out of a skin, and gives a label the width its text needs on
 * a single line.
 */
#include "RankRows.h"

#include <cwchar>

using namespace DuiLib;

namespace ranks {

CControlUI* BuildRow(CPaintManagerUI* pm, const wchar_t* skin) {
  if (!pm) return nullptr;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(skin, nullptr, nullptr, pm);
  if (!root) return nullptr;
  if (std::wcscmp(root->GetName().GetData(), L"aItem") == 0) return root;
  CControlUI* item = pm->FindSubControlByName(root, L"aItem");
  if (item && item->GetParent()) {
    // Removed from its parent without being destroyed, so deleting the root below frees the rest
    // and leaves the item alive for the caller to own.
    if (auto* parent = static_cast<CContainerUI*>(item->GetParent()->GetInterface(L"Container")))
      parent->RemoveAt(parent->GetItemIndex(item), true);
    else
      item = nullptr;
  } else {
    item = nullptr;
  }
  delete root;
  return item;
}

void FitLabelWidth(CPaintManagerUI* pm, CLabelUI* label) {
  if (!pm || !label) return;
  const SIZE sz = pm->GetTextSize(label->GetText().GetData(), label->GetFont(),
                                  label->GetTextStyle() | DT_SINGLELINE);
  label->SetFixedWidth(static_cast<int>(sz.cx));
}

}  // namespace ranks
