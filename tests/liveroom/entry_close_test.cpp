// Leaving the room while its entry dialog is modal: the dialog is closed,
// never deleted inside its own loop (this suite runs under ASan).
#include "ModalBoxes.h"
#include "RoomTestEnv.h"
#include "UI/EntryDialogs.h"

using namespace DuiLib;

namespace roomtest {
namespace {

class EntryCloseTest : public RoomTest {
 protected:
  // The entry dialog under test is a modal window the tests close.
  zavo_test::ExpectModal m_expectModal;
  HWND DialogWindow() { return m_driver->FindWindowByClass(L"UIPswInputDlg"); }
};

TEST_F(EntryCloseTest, LeavingTheRoomClosesTheDialog) {
  SetInitReply(RoomBody("", ",\"limit\":2"));
  bool inDialog = false;
  m_driver->RunWhenIdle([&] {
    inDialog = DialogWindow() != nullptr;
    mf().LeaveRoomShowHall();
  });
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(w().PumpUntil([&] { return room() == nullptr && DialogWindow() == nullptr; }));
  EXPECT_TRUE(inDialog);
  EXPECT_EQ(1, mf().hall);  // only the leave itself: the closed dialog adds no second trip
}

TEST_F(EntryCloseTest, ChangingRoomClosesTheDialogAndEntersTheNewRoom) {
  SetInitReply(RoomBody("", ",\"limit\":2"));
  HWND first = nullptr;
  m_driver->RunWhenIdle([&] {
    first = DialogWindow();
    SetInitReply(RoomBody());
    // A room id above 2^31 travels whole.
    PostMessageW(room()->GetHWND(), WM_GO_ROOM, static_cast<WPARAM>(5000000000LL), 0);
  });
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(w().PumpUntil([&] { return Visible(L"hMainArea"); }));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(5000000000LL, room()->GetRoomId());
  EXPECT_EQ(0, mf().hall);
  EXPECT_EQ(nullptr, room()->EntryDialog());
}

}  // namespace
}  // namespace roomtest
