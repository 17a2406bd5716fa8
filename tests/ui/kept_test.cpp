// Controls taken out of their place but kept by their caller (Remove or
// RemoveAt with doNotDestroy, containers that do not destroy their
// children): whatever is done with them afterwards reads no memory of the
// place they left, in any order of calls. Run under AddressSanitizer.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    {"options of a part waiting for deletion stay out of the group after its old parent is gone",
     [](std::unique_ptr<TWindow>& w) {
       auto* mid = Box<CVerticalLayoutUI>();
       mid->SetDelayedDestroy(true);
       auto* bar = Box<CHorizontalLayoutUI>();
       COptionUI* a = Option(L"a", L"g", true);
       COptionUI* b = Option(L"b", L"g");
       bar->Add(a);
       mid->Add(bar);
       w->root->Add(mid);
       w->root->Add(b);
       ASSERT_TRUE(mid->Remove(bar));  // freed when the window next cleans up
       ASSERT_TRUE(w->root->Remove(mid));
       b->Selected(true);
       EXPECT_TRUE(a->IsSelected());
       w->pm->ReapDelayedCleanup();
       b->Selected(false);
       b->Selected(true);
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

// ---------------------------------------------------------------------------
// Random sequences of calls on a small tree, checked against a model of it.

namespace {

enum class Kind { Column, Row, List, ListBox, ListLabel, Option, Label };

struct TNode {
  explicit TNode(Kind k = Kind::Label) : kind(k) {}
  Kind kind;
  CControlUI* parent = nullptr;
  std::vector<CControlUI*> children;
  bool autoDestroy = true;
  bool delayed = false;
  bool usable = true;  // false while it waits for a delayed deletion
};

bool IsContainer(Kind k) {
  return k == Kind::Column || k == Kind::Row || k == Kind::List || k == Kind::ListBox;
}
bool IsListItem(Kind k) { return k == Kind::ListBox || k == Kind::ListLabel; }

// Counts the "ping" notifications the window hands its notifiers.
class CPingCount : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"ping") ++count;
  }
  int count = 0;
};

// What the tree should be: parents, children in order, which controls are
// alive and which still belong to the caller. Every step of the kit is
// checked against it; AddressSanitizer checks that no step reads freed
// memory, and LeakSanitizer that the kept controls are the caller's to free.
class CRandomTree {
 public:
  // How often the sequences reached the paths they are for.
  struct TReached {
    int cycles = 0, kept = 0, keptByContainer = 0, delayed = 0, deletedKept = 0, cleared = 0,
        keptNotified = 0;
  };
  TReached reached;

  explicit CRandomTree(uint32_t seed) : m_random(seed) {
    m_pm->SetClientSize(320, 480);
    m_pm->AttachDialog(m_root);
    m_nodes[m_root] = TNode(Kind::Column);
    m_nodes[m_root].delayed = Chance(50);
    m_made.push_back(m_root);
    m_root->SetDelayedDestroy(m_nodes[m_root].delayed);
    m_pm->AddNotifier(&m_pings);
  }

  ~CRandomTree() {
    if (m_pm) m_pm->RemoveNotifier(&m_pings);
  }

  void Step() {
    switch (Pick(16)) {
      case 0:
      case 1:
        Make();
        break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        Add();
        break;
      case 7:
        Remove(true);
        break;
      case 8:
        Remove(false);
        break;
      case 9:
        if (Chance(25)) Destroy();  // seldom: the tree grows
        break;
      case 10:
      case 11:
        SelectOption();
        break;
      case 12:
        SelectRow();
        break;
      case 13:
        Layout();
        break;
      case 14:
        Notify();
        break;
      case 15:
        Regroup();
        break;
    }
    if (Chance(5)) Reap();
    Check();
  }

  // The window goes, then every control its caller kept.
  void Finish() {
    m_pm->RemoveNotifier(&m_pings);
    m_pm.reset();
    for (CControlUI* c : std::vector<CControlUI*>(m_pending)) Kill(c);
    m_pending.clear();
    Kill(m_root);
    // A kept container's own kept children are left to the caller in turn.
    for (auto tops = Tops(); !tops.empty(); tops = Tops()) {
      for (CControlUI* top : tops) {
        delete top;
        Kill(top);
      }
    }
    EXPECT_TRUE(m_nodes.empty());
  }

 private:
  int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // In the order they were made, so that a seed makes one sequence.
  template <class F>
  std::vector<CControlUI*> Usable(F&& keep) const {
    std::vector<CControlUI*> out;
    for (CControlUI* c : m_made) {
      const TNode& n = m_nodes.at(c);
      if (n.usable && keep(c, n)) out.push_back(c);
    }
    return out;
  }
  CControlUI* Any(const std::vector<CControlUI*>& from) {
    return from.empty() ? nullptr : from[Pick(static_cast<int>(from.size()))];
  }
  std::vector<CControlUI*> Tops() const {
    return Usable([this](CControlUI* c, const TNode& n) { return !n.parent && c != m_root; });
  }
  bool Stands(CControlUI* c) const {
    while (c && c != m_root) c = m_nodes.at(c).parent;
    return c == m_root && m_pm;
  }
  bool Within(CControlUI* c, CControlUI* top) const {
    for (; c; c = m_nodes.at(c).parent)
      if (c == top) return true;
    return false;
  }
  void SetUsable(CControlUI* c, bool usable) {
    TNode& n = m_nodes.at(c);
    n.usable = usable;
    for (CControlUI* child : n.children) SetUsable(child, usable);
  }
  // The kit freed c: its children go with it unless it keeps them.
  void Kill(CControlUI* c) {
    TNode n = m_nodes.at(c);
    m_nodes.erase(c);
    m_made.erase(std::find(m_made.begin(), m_made.end(), c));
    for (CControlUI* child : n.children) {
      if (n.autoDestroy) {
        Kill(child);
      } else {
        m_nodes.at(child).parent = nullptr;
        SetUsable(child, true);
      }
    }
  }
  void Detach(CControlUI* c) {
    TNode& n = m_nodes.at(c);
    auto& siblings = m_nodes.at(n.parent).children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), c));
    n.parent = nullptr;
  }

  void Make() {
    if (m_nodes.size() >= 40) return;
    const Kind kind = static_cast<Kind>(Pick(7));
    CControlUI* c = nullptr;
    switch (kind) {
      case Kind::Column:
        c = new CVerticalLayoutUI();
        break;
      case Kind::Row:
        c = new CHorizontalLayoutUI();
        break;
      case Kind::List:
        c = new CListUI();
        break;
      case Kind::ListBox:
        c = new CListContainerElementUI();
        break;
      case Kind::ListLabel:
        c = new CListLabelElementUI();
        break;
      case Kind::Option: {
        auto* option = new COptionUI();
        option->SetGroup(Chance(50) ? L"g1" : L"g2");
        option->Selected(Chance(30), false);
        c = option;
        break;
      }
      case Kind::Label:
        c = new CLabelUI();
        break;
    }
    c->SetName(Chance(50) ? L"same" : L"other");
    c->SetText(L"text");
    TNode n(kind);
    if (IsContainer(kind)) {
      auto* box = static_cast<CContainerUI*>(c->GetInterface(L"Container"));
      n.autoDestroy = Chance(75);
      n.delayed = Chance(50);
      box->SetAutoDestroy(n.autoDestroy);
      box->SetDelayedDestroy(n.delayed);
    }
    m_nodes[c] = n;
    m_made.push_back(c);
  }

  static CContainerUI* AsBox(CControlUI* c) {
    return static_cast<CContainerUI*>(c->GetInterface(L"Container"));
  }

  void Add() {
    CControlUI* top = Any(Tops());
    // Half the time into the window, so that it holds more than its root.
    const bool intoWindow = Chance(50);
    CControlUI* to = Any(Usable([this, intoWindow](CControlUI* c, const TNode& n) {
      return IsContainer(n.kind) && (!intoWindow || Stands(c));
    }));
    if (!top || !to) return;
    CContainerUI* box = AsBox(to);
    const int count = box->GetCount();
    const int index = Chance(10) ? count + 1 : Pick(count + 1);
    const bool expected = index <= count && !Within(to, top);
    const bool added = (index == count && Chance(50)) ? box->Add(top) : box->AddAt(top, index);
    ASSERT_EQ(added, expected) << "adding under " << (Within(to, top) ? "itself" : "another");
    if (Within(to, top)) ++reached.cycles;
    if (!added) return;
    m_nodes.at(top).parent = to;
    auto& children = m_nodes.at(to).children;
    children.insert(children.begin() + index, top);
  }

  void Remove(bool keep) {
    CControlUI* c = Any(Usable([](CControlUI*, const TNode& n) { return n.parent != nullptr; }));
    if (!c) return;
    CControlUI* parent = m_nodes.at(c).parent;
    const TNode& p = m_nodes.at(parent);
    CContainerUI* box = AsBox(parent);
    const int index =
        static_cast<int>(std::find(p.children.begin(), p.children.end(), c) - p.children.begin());
    const bool removed = Chance(50) ? box->Remove(c, keep) : box->RemoveAt(index, keep);
    ASSERT_TRUE(removed);
    const bool standing = Stands(parent);
    const bool freed = !keep && p.autoDestroy;
    const bool delayed = freed && p.delayed && standing;
    Detach(c);
    if (!freed) {
      ++(keep ? reached.kept : reached.keptByContainer);
      return;
    }
    if (delayed) {
      ++reached.delayed;
      SetUsable(c, false);
      m_pending.push_back(c);
    } else {
      Kill(c);
    }
  }

  void Destroy() {
    CControlUI* top = Any(Tops());
    if (!top) return;
    delete top;
    Kill(top);
    ++reached.deletedKept;
  }

  void Reap() {
    m_pm->ReapDelayedCleanup();
    for (CControlUI* c : m_pending) Kill(c);
    m_pending.clear();
  }

  void SelectOption() {
    auto* option = static_cast<COptionUI*>(
        Any(Usable([](CControlUI*, const TNode& n) { return n.kind == Kind::Option; })));
    if (!option) return;
    const bool select = Chance(70);
    const bool was = option->IsSelected();
    const std::wstring group = option->GetGroup();
    std::map<COptionUI*, bool> before;
    for (CControlUI* c : Usable(
             [this](CControlUI*c, const TNode&n) { return n.kind == Kind::Option && Stands(c); })) {
      auto* o = static_cast<COptionUI*>(c);
      if (o != option && group == o->GetGroup()) before[o] = o->IsSelected();
    }
    option->Selected(select, Chance(50));
    EXPECT_EQ(option->IsSelected(), select);
    // Selecting one in the window clears the others of its group there;
    // one outside the window changes nothing in it.
    const bool clears = select && !was && !group.empty() && Stands(option);
    for (const auto& [o, selected] : before) reached.cleared += clears && selected;
    for (const auto& [o, selected] : before)
      EXPECT_EQ(o->IsSelected(), clears ? false : selected)
          << "option of group " << std::string(group.begin(), group.end());
  }

  void SelectRow() {
    CControlUI* row = Any(Usable([](CControlUI*, const TNode& n) { return IsListItem(n.kind); }));
    if (!row) return;
    auto* item = static_cast<IListItemUI*>(row->GetInterface(L"ListItem"));
    CControlUI* parent = m_nodes.at(row).parent;
    const bool inList = parent && m_nodes.at(parent).kind == Kind::List;
    if (Chance(30) && inList) {
      auto* list = static_cast<CListUI*>(parent);
      const int index = list->GetItemIndex(row);
      if (list->SelectItem(index)) {
        EXPECT_EQ(list->GetCurSel(), index);
      }
      return;
    }
    const bool was = item->IsSelected();
    const bool select = Chance(70);
    item->Select(select);
    EXPECT_EQ(item->IsSelected(), select);
    if (select && !was && inList) {
      EXPECT_EQ(static_cast<CListUI*>(parent)->GetCurSel(), AsBox(parent)->GetItemIndex(row));
    }
  }

  void Layout() {
    if (Chance(50)) {
      m_pm->UpdateLayout();
      return;
    }
    CControlUI* c = Any(Usable([](CControlUI*, const TNode&) { return true; }));
    if (!c) return;
    c->EstimateSize(SIZE{200, 200});
    if (!m_nodes.at(c).parent && c != m_root) c->SetPos(RECT{0, 0, 200, 150});
  }

  void Notify() {
    CControlUI* c = Any(Usable([](CControlUI*, const TNode&) { return true; }));
    if (!c) return;
    switch (Pick(3)) {
      case 0: {
        const int before = m_pings.count;
        m_pm->SendNotify(c, L"ping");
        // Heard in the window only while the control stands in it.
        EXPECT_EQ(m_pings.count - before, Stands(c) ? 1 : 0);
        reached.keptNotified += !Stands(c);
        break;
      }
      case 1:
        Press(c);
        break;
      case 2:
        m_pm->SendNotify(c, L"later", 0, 0, true);
        if (Chance(50)) m_pm->DrainAsyncNotify();
        break;
    }
  }

  void Regroup() {
    auto* option = static_cast<COptionUI*>(
        Any(Usable([](CControlUI*, const TNode& n) { return n.kind == Kind::Option; })));
    if (option) option->SetGroup(Chance(40) ? L"g1" : Chance(60) ? L"g2" : L"");
  }

  // The kit's tree is the model's: parents, children, the window each
  // control belongs to and the list each row belongs to.
  void Check() {
    for (const auto& [c, n] : m_nodes) {
      if (!n.usable) continue;
      ASSERT_EQ(c->GetParent(), c == m_root ? nullptr : n.parent);
      ASSERT_EQ(c->GetManager(), Stands(c) ? m_pm.get() : nullptr);
      if (IsContainer(n.kind)) {
        CContainerUI* box = AsBox(c);
        ASSERT_EQ(box->GetCount(), static_cast<int>(n.children.size()));
        for (size_t i = 0; i < n.children.size(); ++i)
          ASSERT_EQ(box->GetItemAt(static_cast<int>(i)), n.children[i]);
      }
      if (IsListItem(n.kind)) {
        auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"));
        IListOwnerUI* owner =
            n.parent && m_nodes.at(n.parent).kind == Kind::List
                ? static_cast<IListOwnerUI*>(n.parent->GetInterface(L"IListOwner"))
                : nullptr;
        ASSERT_EQ(item->GetOwner(), owner);
      }
    }
  }

  std::mt19937 m_random;
  std::unique_ptr<CPaintManagerUI> m_pm{new CPaintManagerUI()};
  CVerticalLayoutUI* m_root = new CVerticalLayoutUI();
  std::map<CControlUI*, TNode> m_nodes;
  std::vector<CControlUI*> m_made;
  std::vector<CControlUI*> m_pending;
  CPingCount m_pings;
};

}  // namespace

// Seeded sequences of adds, removals (kept or freed), deletions, selections
// of options and rows, layouts, notifications and regroupings on a small
// tree: the tree stays the model's, and no call reads freed memory.
TEST(UiKeptControls, RandomCallSequencesKeepTheTreeSound) {
  CRandomTree::TReached all;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    CRandomTree tree(seed);
    for (int step = 0; step < 1500 && !testing::Test::HasFatalFailure(); ++step) tree.Step();
    tree.Finish();
    const auto& r = tree.reached;
    for (auto [sum, add] : {std::pair{&all.cycles, r.cycles},
                            {&all.kept, r.kept},
                            {&all.keptByContainer, r.keptByContainer},
                            {&all.delayed, r.delayed},
                            {&all.deletedKept, r.deletedKept},
                            {&all.cleared, r.cleared},
                            {&all.keptNotified, r.keptNotified}})
      *sum += add;
  }
  EXPECT_GT(all.cycles, 0);
  EXPECT_GT(all.kept, 0);
  EXPECT_GT(all.keptByContainer, 0);
  EXPECT_GT(all.delayed, 0);
  EXPECT_GT(all.deletedKept, 0);
  EXPECT_GT(all.cleared, 0);
  EXPECT_GT(all.keptNotified, 0);
  std::printf(
      "reached: %d cycles, %d kept, %d kept by containers, %d delayed, %d kept deleted, "
      "%d cleared, %d kept notified\n",
      all.cycles, all.kept, all.keptByContainer, all.delayed, all.deletedKept, all.cleared,
      all.keptNotified);
}
