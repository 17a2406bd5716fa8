// The room's activity operations (lucky draw, red packet, treasure box,
// sign-in, pop-up notices). Not built yet: each does nothing.
#include "LiveRoomWnd.h"

// Gives the room window's activity calls their bodies, so callers may make them in any state of
// the room. All but OnPresentShowPictureReady leave the room as it is; that one hands a fetched
// picture on to the present-show slot. The two visibility queries answer false.
void CLiveRoomWnd::SetRoomNotice(const std::wstring&, const std::wstring&) {}
void CLiveRoomWnd::ArrangePopups() {}
void CLiveRoomWnd::SetLuckyJoinState(int) {}
void CLiveRoomWnd::SetRedPacketJoinState(int) {}
void CLiveRoomWnd::OnSigninInfo(const RespSigninInfo&) {}
void CLiveRoomWnd::OnOpenBoxResult(const std::wstring&) {}
void CLiveRoomWnd::OnTreasureBoxStatus(const RespTreasureBoxStatus&, bool) {}
void CLiveRoomWnd::OnSetGradRedPacketInfo(const RespRedpacketInfo&) {}
void CLiveRoomWnd::OnPresentShowPictureReady(const std::wstring& path, uintptr_t pictureId) {
  // The slot is null while it is not built, so a picture that comes too early or after teardown is
  // dropped here. pictureId goes through unchanged for the slot to match against its request.
  if (PresentShow()) PresentShow()->OnPictureReady(path, pictureId);
}
void CLiveRoomWnd::DestroyLuckyDrawWnd() {}
void CLiveRoomWnd::DestroyLuckyResultWnd() {}
void CLiveRoomWnd::DestroyGradRedPacketWnd() {}
void CLiveRoomWnd::DestroyRedPacketResultWnd() {}
void CLiveRoomWnd::CreateLuckyDrawWnd(int, int) {}
void CLiveRoomWnd::CreateLuckyResultWnd() {}
bool CLiveRoomWnd::IsLuckyDrawWndVisible() { return false; }
void CLiveRoomWnd::CreateGradRedPacketWnd(int) {}
void CLiveRoomWnd::CreateRedPacketResultWnd() {}
bool CLiveRoomWnd::IsGradRedPacketWndVisible() { return false; }
void CLiveRoomWnd::DestroyOpenBoxWnd() {}
void CLiveRoomWnd::CreateOpenBoxWnd(bool, bool, bool) {}
void CLiveRoomWnd::DestroyOpenBoxResultWnd() {}
void CLiveRoomWnd::DestroyOpenBoxResWnd() {}
void CLiveRoomWnd::CreateOpenBoxResWnd(const TreasureBoxLuckyInfo&) {}
void CLiveRoomWnd::DestroySignInResWnd() {}
void CLiveRoomWnd::CreateSignInResWnd(const SigninAwardInfo&) {}
void CLiveRoomWnd::DestroyGainMedalResWnd() {}
void CLiveRoomWnd::CreateGainMedalResWnd(const GainMedalInfo&) {}
