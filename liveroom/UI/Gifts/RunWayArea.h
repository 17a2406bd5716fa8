// The runway: a one-line banner of the site-wide notable gifts the chat
// server announces (a gift, fireworks lit in a room, a gift grab or a red
// packet hand-out). Items arrive on the chat thread, are copied over to the
// UI thread and shown one at a time, each for at least one 3-second tick.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ChatHandOff.h"
#include "IOrboChatRoom.h"
#include "IOrboReqCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "UIlib.h"

struct RunwayItem {
  int fanLevel = 0;
  std::wstring userName;
  std::wstring toUserName;
  int giftCount = 0;
  std::wstring giftName;
  std::wstring giftIcon;      // picture address
  std::wstring giftIconPath;  // local picture once downloaded
  std::wstring timeText;      // "(" time ")"
  int type = 0;
  int64_t roomId = 0;
  std::wstring url;
  uintptr_t pendingPicture = 0;  // number of the picture asked for, 0 none
};

class CRunWayArea : public DuiLib::CNotifyPump, public IChatRoomCallback, public IRunWayAreaSlot {
 public:
  static constexpr UINT kTickTimer = 20001;
  static constexpr UINT kTickMs = 3000;
  static constexpr int kMaxWidth = 430;

  CRunWayArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
  ~CRunWayArea() override;

  const wchar_t* GetVirtualWndName() const override { return L"RunWayArea"; }
  // Finds the controls (once) and hides the banner and the name overlays.
  void Init();
  void Start() override;
  void Stop() override;
  void OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) override;

  // Chat thread: copies SYS_RUNWAY over to the UI thread.
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* payload) override;

  // Shares an excess width between the sender's and the receiver's name:
  // the larger gives first, then both lose half of what remains (never
  // below 0). On equal widths the receiver's counts as the larger.
  static void FitNames(int excess, int& from, int& to);

  // Tests: where the listener is registered, how pictures are asked for, and
  // what the room's click does without a room window.
  void SetChatRoom(IOrboChatRoom* chat) { m_chat = chat; }
  using PictureRequest = std::function<uintptr_t(ReqTaskContext* tag, const std::wstring& url)>;
  void SetPictureRequest(PictureRequest request) { m_requestPicture = std::move(request); }

  size_t QueuedCount() const { return m_queue.size(); }
  const RunwayItem* Current() const {
    return m_showing && !m_queue.empty() ? m_queue.front().get() : nullptr;
  }
  bool FromNameShortened() const { return m_fromShortened; }
  bool ToNameShortened() const { return m_toShortened; }

 protected:
  void OnRunwayUpdate(DuiLib::TNotifyUI& msg);
  void Enqueue(const RunwayInfo& info);
  void OnClick(DuiLib::TNotifyUI& msg);
  void OnTimer(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  void ShowItem(RunwayItem& item);
  int SetLabel(DuiLib::CLabelUI* label, const std::wstring& text);
  bool OnFromNameSized(void* param);
  bool OnToNameSized(void* param);
  void PlaceOverlay(DuiLib::CLabelUI* label, DuiLib::CControlUI* button);

  CLiveRoomWnd* m_room;
  DuiLib::CPaintManagerUI* m_pm;
  IOrboChatRoom* m_chat = nullptr;
  PictureRequest m_requestPicture;
  bool m_found = false;
  DuiLib::CControlUI* m_container = nullptr;
  DuiLib::CButtonGifUI* m_levelIcon = nullptr;
  DuiLib::CLabelUI* m_fromUser = nullptr;
  DuiLib::CLabelUI* m_sendGive = nullptr;
  DuiLib::CLabelUI* m_toUser = nullptr;
  DuiLib::CLabelUI* m_giftNum = nullptr;
  DuiLib::CLabelUI* m_giftName = nullptr;
  DuiLib::CControlUI* m_giftIcon = nullptr;
  DuiLib::CLabelUI* m_time = nullptr;
  DuiLib::CControlUI* m_goRoom = nullptr;
  DuiLib::CControlUI* m_fromButton = nullptr;
  DuiLib::CControlUI* m_toButton = nullptr;
  bool m_fromShortened = false;
  bool m_toShortened = false;
  std::deque<std::unique_ptr<RunwayItem>> m_queue;  // oldest first; the head is shown
  // Banners waiting to be shown, at most: under a flood the oldest waiting
  // ones would only show long after their moment, so they give way.
  static constexpr size_t kMaxWaiting = 16;
  CLatestHandOff<RunwayInfo> m_incoming{kMaxWaiting};  // from the chat thread
  bool m_showing = false;
  std::atomic<bool> m_running{false};
};
