// Controls taken out of their place but kept by their caller (Remove or
// RemoveAt with doNotDestroy, containers that do not destroy their
// children): whatever is done with them afterwards reads no memory of the
// place they left, in any order of calls. Run under AddressSanitizer.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UIlib.h"

using namespace DuiLib;

namespace {

// A window without a system window: laid out and notified all the same.
struct TWindow {
  std::unique_ptr<CPaintManagerUI> pm{new CPaintManagerUI()};
  CVerticalLayoutUI* root = new CVerticalLayoutUI();
  TWindow() {
    pm->SetClientSize(300, 400);
    pm->AttachDialog(root);
    root->SetDelayedDestroy(false);  // removed means freed at once
  }
};

COptionUI* Option(const wchar_t* name, const wchar_t* group, bool selected = false) {
  auto* option = new COptionUI();
  option->SetName(name);
  option->SetGroup(group);
  option->Selected(selected, false);
  return option;
}

template <class T>
T* Box(const wchar_t* name = L"") {
  auto* box = new T();
  box->SetName(name);
  box->SetDelayedDestroy(false);
  return box;
}

// Sends a click as the mouse would: an event that goes up to the parents
// of a control that does not take it.
void Press(CControlUI* control) {
  TEventUI event;
  event.Type = UIEVENT_BUTTONDOWN;
  event.pSender = control;
  control->Event(event);
}

// Records the notifications of a window: type, sender's name and the
// virtual window they were sent for.
class CNotifyLog : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    log.push_back(msg.sType.str() + L":" + msg.pSender->GetName().str() + L"@" +
                  msg.sVirtualWnd.str());
  }
  std::vector<std::wstring> log;
};

struct TKeptCase {
  const char* what;
  std::function<void(std::unique_ptr<TWindow>& w)> run;
};

const TKeptCase kKeptCases[] = {
    {"options of a kept part stay out of the group after the part's old parent is gone",
     [](std::unique_ptr<TWindow>& w) {
       auto* mid = Box<CVerticalLayoutUI>();
       auto* bar = Box<CHorizontalLayoutUI>();
       COptionUI* a = Option(L"a", L"g", true);
       COptionUI* b = Option(L"b", L"g");
       bar->Add(a);
       mid->Add(bar);
       w->root->Add(mid);
       w->root->Add(b);
       ASSERT_TRUE(mid->Remove(bar, true));
       EXPECT_EQ(w->pm->FindControl(L"a"), nullptr);  // its children left the window too
       ASSERT_TRUE(w->root->Remove(mid));             // the part's old parent is freed
       b->Selected(true);
       EXPECT_TRUE(a->IsSelected());  // kept, out of the window: not cleared
       a->Selected(false);
       a->Selected(true);  // selecting a kept option clears nothing in the window
       EXPECT_TRUE(b->IsSelected());
       EXPECT_EQ(bar->GetParent(), nullptr);
       EXPECT_EQ(a->GetManager(), nullptr);
       w->root->Add(bar);  // back: in the window and its group again
       EXPECT_EQ(w->pm->FindControl(L"a"), a);
       b->Selected(false);
       b->Selected(true);
       EXPECT_FALSE(a->IsSelected());
     }},
    {"a kept option regrouped after its old parent is gone joins no group of the window",
     [](std::unique_ptr<TWindow>& w) {
       auto* bar = Box<CHorizontalLayoutUI>();
       COptionUI* a = Option(L"a", L"g", true);
       COptionUI* b = Option(L"b", L"g");
       bar->Add(a);
       w->root->Add(bar);
       w->root->Add(b);
       ASSERT_TRUE(bar->Remove(a, true));
       ASSERT_TRUE(w->root->Remove(bar));
       a->SetGroup(L"h");
       a->SetGroup(L"g");
       b->Selected(true);
       EXPECT_TRUE(a->IsSelected());
       delete a;
       b->Selected(false);
       b->Selected(true);
       EXPECT_TRUE(b->IsSelected());
     }},
    {"a kept row is selected and laid out after its list is gone",
     [](std::unique_ptr<TWindow>& w) {
       auto* list = Box<CListUI>();
       auto* r0 = new CListLabelElementUI();
       auto* r1 = new CListLabelElementUI();
       r0->SetText(L"row");
       list->Add(r0);
       list->Add(r1);
       w->root->Add(list);
       w->pm->UpdateLayout();
       ASSERT_TRUE(list->RemoveAt(0, true));
       ASSERT_TRUE(w->root->Remove(list));
       EXPECT_EQ(r0->GetOwner(), nullptr);
       EXPECT_EQ(r0->GetIndex(), 0);  // the place it had
       EXPECT_TRUE(r0->Select(true));
       EXPECT_TRUE(r0->IsSelected());
       r0->SetFixedHeight(24);
       w->root->Add(r0);  // a plain place now: laid out at its own size
       w->pm->UpdateLayout();
       EXPECT_EQ(r0->GetHeight(), 24);
       ASSERT_TRUE(w->root->Remove(r0, true));
       auto* other = Box<CListUI>();
       w->root->Add(other);
       r0->Select(false);
       other->Add(r0);  // another list owns it now
       EXPECT_TRUE(r0->Select(true));
       EXPECT_EQ(other->GetCurSel(), 0);
     }},
    {"a kept control's events and notifications stop at it once its old parent is gone",
     [](std::unique_ptr<TWindow>& w) {
       CNotifyLog log;
       w->pm->AddNotifier(&log);
       auto* bar = Box<CHorizontalLayoutUI>(L"bar");
       bar->SetVirtualWnd(L"area");
       auto* c = new CControlUI();
       c->SetName(L"c");
       bar->Add(c);
       w->root->Add(bar);
       w->pm->SendNotify(c, L"ping");
       ASSERT_TRUE(bar->Remove(c, true));
       ASSERT_TRUE(w->root->Remove(bar));
       Press(c);
       w->pm->SendNotify(c, L"ping");  // not in the window: heard by none of it
       w->root->Add(c);
       w->pm->SendNotify(c, L"ping");
       EXPECT_EQ(log.log, (std::vector<std::wstring>{L"ping:c@area", L"ping:c@"}));
       w->pm->RemoveNotifier(&log);
     }},
    {"a container is never put under itself or one of its own children",
     [](std::unique_ptr<TWindow>& w) {
       auto* bar = Box<CHorizontalLayoutUI>(L"bar");
       auto* inner = Box<CVerticalLayoutUI>(L"inner");
       auto* deep = Box<CListUI>(L"deep");
       auto* row = Box<CListContainerElementUI>(L"row");
       deep->Add(row);
       inner->Add(deep);
       bar->Add(inner);
       w->root->Add(bar);
       ASSERT_TRUE(w->root->Remove(bar, true));
       EXPECT_FALSE(inner->Add(bar));
       EXPECT_FALSE(inner->AddAt(bar, 0));
       EXPECT_FALSE(deep->Add(bar));
       EXPECT_FALSE(row->AddAt(bar, 0));
       EXPECT_FALSE(bar->Add(bar));
       EXPECT_FALSE(w->root->Add(w->root));
       EXPECT_EQ(bar->GetParent(), nullptr);
       EXPECT_EQ(inner->GetCount(), 1);
       EXPECT_EQ(bar->GetCount(), 1);
       EXPECT_TRUE(w->root->Add(bar));
       CNotifyLog log;
       w->pm->AddNotifier(&log);
       w->pm->SendNotify(row, L"ping");
       EXPECT_EQ(log.log, (std::vector<std::wstring>{L"ping:row@"}));
       w->pm->RemoveNotifier(&log);
     }},
    {"a kept control outlives its window",
     [](std::unique_ptr<TWindow>& w) {
       auto* bar = Box<CHorizontalLayoutUI>();
       COptionUI* a = Option(L"a", L"g", true);
       bar->Add(a);
       w->root->Add(bar);
       ASSERT_TRUE(w->root->Remove(bar, true));
       w.reset();
       a->Selected(false);
       a->Selected(true);
       Press(a);
       delete bar;
     }},
    {"children of a container that keeps them outlive it",
     [](std::unique_ptr<TWindow>& w) {
       auto* box = Box<CVerticalLayoutUI>();
       box->SetAutoDestroy(false);
       COptionUI* a = Option(L"a", L"g");
       COptionUI* b = Option(L"b", L"g");
       auto* c = new CControlUI();
       box->Add(a);
       box->Add(c);
       w->root->Add(box);
       w->root->Add(b);
       ASSERT_TRUE(w->root->Remove(box));  // freed; a and c stay with their caller
       EXPECT_EQ(a->GetParent(), nullptr);
       EXPECT_EQ(c->GetParent(), nullptr);
       Press(c);
       a->SetGroup(L"g");
       a->Selected(true);
       b->Selected(true);
       EXPECT_TRUE(a->IsSelected());
       delete a;
       delete c;
     }},
};

}  // namespace

// Each sequence ends the old place of a kept control (its parent, its list,
// its window) and then uses the control: nothing reads the place it left
// (AddressSanitizer fails the run otherwise), and it behaves as a control
// of no window until it is added again.
TEST(UiKeptControls, OutliveThePlaceTheyLeft) {
  for (const TKeptCase& c : kKeptCases) {
    SCOPED_TRACE(c.what);
    auto w = std::make_unique<TWindow>();
    c.run(w);
  }
}

// ---------------------------------------------------------------------------
// The work of selecting one option of a large group.

namespace {

// Calls a walk of the tree makes on its controls, counted by the controls.
uint64_t g_calls = 0;

class CCountedOption : public COptionUI {
 public:
  CControlUI* GetParent() const override {
    ++g_calls;
    return COptionUI::GetParent();
  }
  void* GetInterface(const wchar_t* name) override {
    ++g_calls;
    return COptionUI::GetInterface(name);
  }
};

class CCountedLine : public CHorizontalLayoutUI {
 public:
  CControlUI* GetParent() const override {
    ++g_calls;
    return CHorizontalLayoutUI::GetParent();
  }
  void* GetInterface(const wchar_t* name) override {
    ++g_calls;
    return CHorizontalLayoutUI::GetInterface(name);
  }
  int GetItemIndex(CControlUI* control) const override {
    ++g_calls;
    return CHorizontalLayoutUI::GetItemIndex(control);
  }
};

// A gift panel: n options of one group, ten to a line.
struct TPanel {
  TWindow w;
  std::vector<COptionUI*> options;
  explicit TPanel(int n) {
    CContainerUI* line = nullptr;
    for (int i = 0; i < n; ++i) {
      if (i % 10 == 0) {
        line = new CCountedLine();
        w.root->Add(line);
      }
      options.push_back(new CCountedOption());
      options.back()->SetGroup(L"gifts");
      line->Add(options.back());
    }
  }
  // Selects options spread over the panel, one after another; `between`
  // runs around each selection.
  template <class F>
  void SelectSpread(int count, F&& between) {
    for (int i = 0; i < count; ++i) {
      COptionUI* option = options[(i * 7919u) % options.size()];
      between([option] { option->Selected(true); });
    }
  }
};

constexpr int kSelections = 40;

// A counter of the instructions this thread runs in user space: work no
// code under test can leave out of its own count.
class CInstructionCounter {
 public:
  CInstructionCounter() {
    perf_event_attr attr{};
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (m_fd < 0) m_error = std::strerror(errno);
  }
  ~CInstructionCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }
  const std::string& Error() const { return m_error; }
  template <class F>
  uint64_t Count(F&& work) {
    ioctl(m_fd, PERF_EVENT_IOC_RESET, 0);
    ioctl(m_fd, PERF_EVENT_IOC_ENABLE, 0);
    work();
    ioctl(m_fd, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t value = 0;
    if (read(m_fd, &value, sizeof(value)) != sizeof(value)) return 0;
    return value;
  }

 private:
  int m_fd = -1;
  std::string m_error;
};

}  // namespace

// Selecting an option clears the selected others of its group: the calls
// made on the group's options and lines per selection are the same in a
// group of 10,000 as in one of 100 (a walk of every member up to the root
// would make them grow with the group).
TEST(UiOptionGroups, SelectionCallsDoNotGrowWithTheGroup) {
  auto callsPerSelection = [](int n) {
    TPanel panel(n);
    panel.options[1]->Selected(true);
    g_calls = 0;
    panel.SelectSpread(kSelections, [](auto select) { select(); });
    return double(g_calls) / kSelections;
  };
  const double small = callsPerSelection(100);
  const double large = callsPerSelection(10000);
  EXPECT_GT(small, 0);  // the counting reaches the walk that orders the selected
  EXPECT_LE(large, small + 1);
}

// The same bound on everything a selection runs, counted in instructions
// by the processor.
TEST(UiOptionGroups, SelectionInstructionsDoNotGrowWithTheGroup) {
  CInstructionCounter counter;
  if (!counter.Ok())
    GTEST_SKIP() << "no user-space instruction counter here (perf_event_open: " << counter.Error()
                 << ")";
  auto instructionsPerSelection = [&counter](int n) {
    TPanel panel(n);
    panel.options[1]->Selected(true);
    uint64_t total = 0;
    panel.SelectSpread(kSelections, [&](auto select) { total += counter.Count(select); });
    return double(total) / kSelections;
  };
  const double small = instructionsPerSelection(100);
  const double large = instructionsPerSelection(10000);
  ASSERT_GT(small, 0);
  EXPECT_LE(large, 2 * small) << "per selection: " << small << " at 100, " << large << " at 10,000";
}
