// The paint manager's per-control bookkeeping: names, and what it keeps of
// controls that leave the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Instructions.h"
#include "TestWindowClass.h"
#include "UIlib.h"
#include "tree_steps.h"
#include "ui_test_util.h"
#include "win32/clock.h"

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

namespace {

// A list row as the room's user list makes them: a list element holding
// named controls, the same names in every row.
const wchar_t kRow[] =
    L"<ListContainerElement height=\"20\"><HorizontalLayout>"
    L"<Label name=\"nick\" width=\"80\"/><Control name=\"badge\" width=\"16\" tooltip=\"tip\"/>"
    L"<Control name=\"medal\" width=\"16\"/></HorizontalLayout></ListContainerElement>";

struct TRowCost {
  double visits = 0;        // bookkeeping entries the kit reports visiting, per row
  double steps = 0;         // steps through ordered containers, per row
  double instructions = 0;  // instructions this thread retired, per row
};

struct TRowCosts {
  TRowCost add, rename, fire, remove, destroy;
};

// The counts around one step: what the kit reports, and what no unreported
// walk escapes: the steps through maps and sets, and the instructions.
class CStepMeter {
 public:
  explicit CStepMeter(zavo_test::CInstructionCounter& counter) : m_counter(counter) {}
  void Start() {
    m_visits = CPaintManagerUI::BookkeepingVisits();
    m_steps = uitest::TreeSteps();
    m_counter.Start();
  }
  TRowCost Stop(int rows) {
    const uint64_t instructions = m_counter.Stop();
    return TRowCost{double(CPaintManagerUI::BookkeepingVisits() - m_visits) / rows,
                    double(uitest::TreeSteps() - m_steps) / rows, double(instructions) / rows};
  }

 private:
  zavo_test::CInstructionCounter& m_counter;
  uint64_t m_visits = 0;
  uint64_t m_steps = 0;
};

// Each row holds a timer, as an animated row does, so that adding, removing
// and destroying rows exercise the timers of the kit and of the window below.
const UINT kRowTimer = 1;
const UINT kDueTimer = 2;

TRowCosts MeasureRows(int rows, zavo_test::CInstructionCounter& counter) {
  TRowCosts cost{};
  CStepMeter meter(counter);
  // The timers fall due on the test's clock only.
  win32::ManualClock clock;
  win32::IClock* const before = win32::GetClock();
  win32::SetClock(&clock);
  zavo_test::RegisterTestClass(L"UiBookkeepingRows");
  HWND hwnd = CreateWindowExW(0, L"UiBookkeepingRows", L"", WS_POPUP, 0, 0, 200, 100, nullptr,
                              nullptr, nullptr, nullptr);
  auto* pm = new CPaintManagerUI();
  pm->Init(hwnd);
  pm->SetClientSize(200, 100);
  auto* list = new CListUI();
  pm->AttachDialog(list);
  CDialogBuilder builder;
  delete builder.Create(kRow, nullptr, nullptr, pm);  // parses the template
  std::vector<CControlUI*> made;
  meter.Start();
  for (int i = 0; i < rows; ++i) {
    CControlUI* row = builder.Create(nullptr, pm);
    list->AddAt(row, i % 2 ? 0 : list->GetCount() / 2);  // rows sorted in, not appended
    pm->SetTimer(row, kRowTimer, 60000);
    made.push_back(row);
  }
  cost.add = meter.Stop(rows);
  meter.Start();
  for (CControlUI* row : made) {
    CControlUI* nick = pm->FindSubControlByName(row, L"nick");
    nick->SetName(L"renamed");
    nick->SetName(L"nick");
  }
  cost.rename = meter.Stop(rows);
  // A few rows' timers fall due among all the others: each is found and
  // fired without a look at the ones still pending.
  const int kDue = 20;
  for (int i = 0; i < kDue; ++i) pm->SetTimer(made[static_cast<size_t>(i)], kDueTimer, 10);
  clock.Advance(10);
  int fired = 0;
  MSG msg;
  meter.Start();
  while (fired < kDue && PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE))
    fired += msg.hwnd == hwnd;
  cost.fire = meter.Stop(kDue);
  EXPECT_EQ(fired, kDue);
  meter.Start();
  for (size_t i = 0; i < made.size(); i += 2) list->RemoveAt(list->GetCount() / 2);
  pm->ReapDelayedCleanup();
  cost.remove = meter.Stop((rows + 1) / 2);
  meter.Start();
  delete pm;
  DestroyWindow(hwnd);
  cost.destroy = meter.Stop(rows / 2);
  win32::SetClock(before);
  return cost;
}

// A control that counts the searches of the tree that look at it.
int g_looks = 0;

class CLookedAtControl : public CControlUI {
 public:
  CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override {
    ++g_looks;
    return CControlUI::FindControl(proc, data, flags);
  }
};

uint64_t OptionWork() { return CPaintManagerUI::BookkeepingVisits() + g_looks; }

struct TOptionCosts {
  double add, select, remove;  // bookkeeping entries and controls looked at per option
};

// Options of one group (tab captions, gift tiles) in a window of this many
// other controls.
TOptionCosts MeasureOptions(int controls) {
  const int kOptions = 20;
  TOptionCosts cost{};
  CPaintManagerUI pm;
  auto* root = new CVerticalLayoutUI();
  pm.AttachDialog(root);
  auto* others = new CVerticalLayoutUI();
  root->Add(others);
  for (int i = 0; i < controls; ++i) others->Add(new CLookedAtControl());
  auto* bar = new CHorizontalLayoutUI();
  root->Add(bar);
  std::vector<COptionUI*> options;
  uint64_t start = OptionWork();
  for (int i = 0; i < kOptions; ++i) {
    auto* option = new COptionUI();
    option->SetGroup(L"tabs");
    bar->Add(option);
    options.push_back(option);
  }
  cost.add = double(OptionWork() - start) / kOptions;
  start = OptionWork();
  for (COptionUI* option : options) option->Selected(true);
  cost.select = double(OptionWork() - start) / kOptions;
  start = OptionWork();
  while (bar->GetCount() > 0) bar->RemoveAt(0);
  pm.ReapDelayedCleanup();
  cost.remove = double(OptionWork() - start) / kOptions;
  return cost;
}

}  // namespace

// The bookkeeping of a control (its name, timers, place in a list, option
// group, the window's pointers to it) costs the same in a window of a
// hundred rows as in one of ten thousand: none of it walks the window's
// controls.
TEST(UiBookkeeping, WorkPerRowDoesNotGrowWithTheRows) {
  zavo_test::CInstructionCounter counter;
  const TRowCosts small = MeasureRows(100, counter);
  const TRowCosts large = MeasureRows(10000, counter);
  const TOptionCosts smallOptions = MeasureOptions(100);
  const TOptionCosts largeOptions = MeasureOptions(10000);
  const struct {
    const char* what;
    double small, large;
  } cases[] = {{"add", small.add.visits, large.add.visits},
               {"rename", small.rename.visits, large.rename.visits},
               {"remove", small.remove.visits, large.remove.visits},
               {"destroy", small.destroy.visits, large.destroy.visits},
               {"option add", smallOptions.add, largeOptions.add},
               {"option select", smallOptions.select, largeOptions.select},
               {"option remove", smallOptions.remove, largeOptions.remove}};
  for (const auto& c : cases) {
    EXPECT_GT(c.small, 0) << c.what;
    EXPECT_LE(c.large, c.small + 1) << c.what;
  }
  const struct {
    const char* what;
    TRowCost small, large;
  } steps[] = {{"add", small.add, large.add},
               {"rename", small.rename, large.rename},
               {"fire", small.fire, large.fire},
               {"remove", small.remove, large.remove},
               {"destroy", small.destroy, large.destroy}};
  // Map and set look-ups step a few times a row at most; a walk of the
  // names or the timers steps once per entry: thousands of times a row.
  double counted = 0;
  for (const auto& s : steps) {
    counted += s.small.steps;
    EXPECT_LE(s.large.steps, 2 * s.small.steps + 8)
        << s.what << ": " << s.small.steps << " steps a row among 100, " << s.large.steps
        << " among 10000";
  }
  EXPECT_GT(counted, 0) << "the steps through maps and sets are not counted";
  if (!counter.Available()) GTEST_SKIP() << "no instruction counter: " << counter.Why();
  // A row among 10,000 may cost a few times one among 100 (deeper trees and
  // maps, colder caches); a walk of the rows, their names or their timers
  // costs a hundred times.
  const double kGrowth = 6;
  for (const auto& s : steps) {
    EXPECT_GT(s.small.instructions, 0) << s.what;
    EXPECT_LE(s.large.instructions, kGrowth * s.small.instructions)
        << s.what << ": " << s.small.instructions << " instructions a row among 100, "
        << s.large.instructions << " among 10000";
  }
}

// Rows learn their place when asked: after rows are sorted in and taken
// out, each tells its place; one taken out keeps the place it had, also
// when its list is gone.
TEST(UiBookkeeping, ListRowsKnowTheirPlace) {
  CPaintManagerUI pm;
  auto* root = new CVerticalLayoutUI();
  pm.AttachDialog(root);
  auto* list = new CListUI();
  root->Add(list);
  for (int i = 0; i < 6; ++i) list->AddAt(new CListLabelElementUI(), i % 2 ? 0 : list->GetCount());
  auto place = [](CControlUI* c) {
    return static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))->GetIndex();
  };
  CControlUI* kept = list->GetItemAt(2);
  ASSERT_TRUE(list->RemoveAt(2, true));
  EXPECT_EQ(place(kept), 2);
  ASSERT_TRUE(list->SetItemIndex(list->GetItemAt(0), 3));
  for (int i = 0; i < list->GetCount(); ++i) EXPECT_EQ(place(list->GetItemAt(i)), i);
  ASSERT_TRUE(list->SelectItem(1));
  list->AddAt(kept, 0);  // the selection stays on its row
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_EQ(place(kept), 0);
  list->SetAutoDestroy(false);
  CControlUI* last = list->GetItemAt(list->GetCount() - 1);
  const int lastPlace = list->GetCount() - 1;
  std::vector<CControlUI*> rows;
  for (int i = 0; i < list->GetCount(); ++i) rows.push_back(list->GetItemAt(i));
  root->Remove(list);
  pm.ReapDelayedCleanup();  // the list goes, its rows stay
  EXPECT_EQ(place(last), lastPlace);
  for (CControlUI* row : rows) delete row;
}

namespace {

// Records "selectchanged" as the option's name and its new state.
class CSelectLog : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    if (msg.sType != DUI_MSGTYPE_SELECTCHANGED) return;
    auto* option = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"));
    log.push_back(msg.pSender->GetName().str() + (option->IsSelected() ? L"+" : L"-"));
  }
  std::vector<std::wstring> Take() {
    std::vector<std::wstring> out;
    out.swap(log);
    return out;
  }
  std::vector<std::wstring> log;
};

COptionUI* Option(const wchar_t* name, const wchar_t* group, bool selected) {
  auto* option = new COptionUI();
  option->SetName(name);
  option->SetGroup(group);
  option->Selected(selected, false);
  return option;
}

using Log = std::vector<std::wstring>;

}  // namespace

// Selecting an option clears the others of its group that stand in the
// window, in the order in which they stand there (not the order in which
// they joined); options taken out of the window, of another group or of
// another window keep their selection.
TEST(UiOptionGroups, SelectingClearsTheGroupInTheWindowInWindowOrder) {
  CPaintManagerUI elsewhere;
  elsewhere.AttachDialog(Option(L"x", L"g", true));
  CPaintManagerUI pm;
  auto* root = new CVerticalLayoutUI();
  pm.AttachDialog(root);
  CSelectLog log;
  pm.AddNotifier(&log);
  COptionUI* d = Option(L"d", L"g", false);
  root->Add(d);
  auto* bar = new CHorizontalLayoutUI();
  auto* inner = new CHorizontalLayoutUI();
  COptionUI* a = Option(L"a", L"g", true);  // built selected: all join so
  COptionUI* b = Option(L"b", L"g", true);
  COptionUI* c = Option(L"c", L"g", true);
  bar->Add(a);
  inner->Add(b);
  bar->Add(inner);
  root->Add(bar);
  bar->AddAt(c, 0);  // joins last, stands first: c, a, b
  d->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"c-", L"a-", L"b-", L"d+"}));

  a->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"d-", L"a+"}));
  ASSERT_TRUE(bar->Remove(a, true));  // kept by its caller
  d->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"d+"}));
  EXPECT_TRUE(a->IsSelected());
  bar->Add(a);  // back, behind b
  b->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"d-", L"a-", L"b+"}));

  ASSERT_TRUE(root->Remove(bar, true));  // b stands in a part taken out
  d->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"d+"}));
  EXPECT_TRUE(b->IsSelected());
  root->Add(bar);

  d->SetGroup(L"other");  // keeps its selection, now in another group
  COptionUI* e = Option(L"e", L"g", false);
  root->Add(e);
  e->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"b-", L"e+"}));
  EXPECT_TRUE(d->IsSelected());

  ASSERT_TRUE(root->Remove(e));  // destroyed: no longer in its group
  pm.ReapDelayedCleanup();
  c->Selected(true);
  EXPECT_EQ(log.Take(), (Log{L"c+"}));
  EXPECT_TRUE(static_cast<COptionUI*>(elsewhere.GetRoot())->IsSelected());
  pm.RemoveNotifier(&log);
}
