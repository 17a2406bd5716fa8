// What the user list costs per viewer, counted rather than timed: a viewer's
// number picture is asked for when his row is first built (not on entry,
// not again for a row built anew), and a keystroke of the search allocates
// nothing per viewer. Allocations are counted by this program's own
// operator new on the window's thread.
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "UserListTestEnv.h"

namespace {
thread_local bool t_counting = false;
thread_local unsigned long long t_allocations = 0;

void* Allocate(size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateOrNull(size_t n) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace roomtest;
using namespace DuiLib;

namespace {

int g_rowsMade = 0;

class CMadeRow : public CUserListContainerElementUI {
 public:
  CMadeRow() { ++g_rowsMade; }
};

CUserListContainerElementUI* MakeRow() { return new CMadeRow; }

// Allocations made on this thread while `step` runs.
template <class Step>
unsigned long long AllocationsOf(Step step) {
  const unsigned long long before = t_allocations;
  t_counting = true;
  step();
  t_counting = false;
  return t_allocations - before;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

class UserListCostTest : public UserListTest {
 protected:
  void SetUp() override {
    g_rowsMade = 0;
    CUserListWnd::SetRowMaker(&MakeRow);
    UserListTest::SetUp();
  }
  void TearDown() override {
    UserListTest::TearDown();
    CUserListWnd::SetRowMaker(nullptr);
  }
  CPaintManagerUI* Pm() { return model->ListWnd()->GetPaintManager(); }
  CUserListUI* List() { return model->ListWnd()->List(); }
};

// The server holds every number picture, so each one asked stays pending:
// after a page of 3,000 viewers and 200 entries through the room's chat
// listener, no more pictures are asked than rows were built; scrolling on
// asks for the new rows' pictures, and scrolling back to rows built before
// asks for none again.
TEST_F(UserListCostTest, ANumberPictureIsAskedWhenItsRowIsFirstBuilt) {
  zavo_peer::Reply held;
  held.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/ChatRoomWnd/face/闭嘴.gif");
  held.contentType = "image/gif";
  held.gate = "numbers";
  w().server->setReply("/pic/number.gif", held);
  const std::string icon = w().server->baseUrl() + "/pic/number.gif?n=";
  ASSERT_TRUE(w().PumpUntilIdle());
  auto viewer = [&](int i) {
    ChatRoomUserInfo u = User(100000 + i, L"viewer" + std::to_wstring(i));
    u.masterNoIcon = icon + std::to_string(i);
    return u;
  };
  const size_t before = core().PendingPictureCount();
  std::vector<ChatRoomUserInfo> page;
  for (int i = 0; i < 3000; ++i) page.push_back(viewer(i));
  Page(page);
  for (int i = 3000; i < 3200; ++i) Enter(viewer(i));
  ASSERT_EQ(3200u, model->ListedCount());
  Pm()->Paint();
  const size_t atTop = core().PendingPictureCount() - before;
  EXPECT_GT(atTop, 0u) << "the rows in view ask for theirs";
  EXPECT_LE(atTop, static_cast<size_t>(g_rowsMade));

  const int range = List()->GetScrollRange().cy;
  ASSERT_GT(range, 0);
  const int made = g_rowsMade;
  List()->SetScrollPos(SIZE{0, range / 2});
  Pm()->Paint();
  const size_t inMiddle = core().PendingPictureCount() - before;
  EXPECT_GT(inMiddle, atTop) << "new rows ask for theirs";
  EXPECT_LE(inMiddle, static_cast<size_t>(g_rowsMade));
  List()->SetScrollPos(SIZE{0, 0});
  Pm()->Paint();
  EXPECT_GT(g_rowsMade, made + 1) << "the top rows were built again";
  EXPECT_EQ(inMiddle, core().PendingPictureCount() - before) << "and asked for nothing";
  RecordProperty("pictures_asked", static_cast<int>(inMiddle));
  RecordProperty("rows_built", g_rowsMade);

  w().server->openGate("numbers");
  EXPECT_TRUE(w().PumpUntilIdle());
}

// The same keystroke at 2,000 and at 20,000 viewers, five of whom match each
// time, allocates the same within a margin: the names are compared in place.
TEST_F(UserListCostTest, AKeystrokeOfTheSearchAllocatesNothingPerViewer) {
  std::vector<ChatRoomUserInfo> page;
  for (int i = 0; i < 5; ++i) page.push_back(User(50 + i, L"Zora" + std::to_wstring(i)));
  auto addViewers = [&](int first, int count) {
    for (int i = first; i < first + count; ++i)
      page.push_back(User(100000 + i, L"viewer number " + std::to_wstring(i)));
  };
  addViewers(0, 1995);
  Page(page);
  ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"search_opt")));
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"zo"));
  ASSERT_NE(nullptr, model->SearchWnd());
  auto keystroke = [&] {
    // Back to "zo" first: the pop-up and its rows are made before counting.
    EXPECT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"\b"));
    return AllocationsOf([&] {
      EXPECT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"R"));
      UpdateWindow(model->SearchWnd()->GetHWND());
    });
  };
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"r"));
  const unsigned long long few = keystroke();
  EXPECT_EQ(5, model->SearchWnd()->RowCount());

  page.resize(5);
  addViewers(0, 19995);
  Page(page);
  ASSERT_EQ(20000u, model->ListedCount());
  const unsigned long long many = keystroke();
  EXPECT_EQ(5, model->SearchWnd()->RowCount());
  EXPECT_GT(few, 0u) << "the count sees the keystroke";
  RecordProperty("allocations_at_2000", static_cast<int>(few));
  RecordProperty("allocations_at_20000", static_cast<int>(many));
  EXPECT_LE(many, few + 200) << "at 2,000 viewers: " << few << ", at 20,000: " << many;
}
