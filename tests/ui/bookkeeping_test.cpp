// The paint manager's per-control bookkeeping: names, and what it keeps of
// controls that leave the tree.
#include <gtest/gtest.h>

#include <string>

#include "UIlib.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

CControlUI* Named(const wchar_t* name) {
  auto* c = new CControlUI();
  c->SetName(name);
  return c;
}

}  // namespace

// A name answers the first control that took it and still holds it; renaming
// moves a control to the back of its new name; removing or destroying one
// leaves the others of its name.
TEST(UiNames, FirstHolderAnswersThroughRenamesAndRemovals) {
  CPaintManagerUI pm;
  auto* root = new CVerticalLayoutUI();
  pm.AttachDialog(root);
  CControlUI* a = Named(L"dup");
  CControlUI* b = Named(L"dup");
  CControlUI* c = Named(L"dup");
  CControlUI* other = Named(L"other");
  root->Add(a);
  root->Add(b);
  root->Add(c);
  root->Add(other);
  EXPECT_EQ(pm.FindControl(L"dup"), a);
  EXPECT_EQ(pm.FindControl(L"other"), other);

  a->SetName(L"renamed");  // found by its new name only
  EXPECT_EQ(pm.FindControl(L"renamed"), a);
  EXPECT_EQ(pm.FindControl(L"dup"), b);
  a->SetName(L"dup");  // back, behind the others
  EXPECT_EQ(pm.FindControl(L"dup"), b);
  EXPECT_EQ(pm.FindControl(L"renamed"), nullptr);
  b->SetName(L"dup");  // naming again queues it again
  EXPECT_EQ(pm.FindControl(L"dup"), c);
  c->SetName(L"");  // an empty name is no name
  EXPECT_EQ(pm.FindControl(L""), nullptr);
  EXPECT_EQ(pm.FindControl(L"dup"), a);

  root->Remove(a, true);  // kept by its caller, but out of the window
  EXPECT_EQ(pm.FindControl(L"dup"), b);
  delete a;
  root->Remove(b);  // delayed destruction: gone from the names at once
  EXPECT_EQ(pm.FindControl(L"dup"), nullptr);
  pm.ReapDelayedCleanup();
  root->SetDelayedDestroy(false);
  root->Remove(other);  // destroyed in place
  EXPECT_EQ(pm.FindControl(L"other"), nullptr);
  c->SetName(L"other");
  EXPECT_EQ(pm.FindControl(L"other"), c);
}
