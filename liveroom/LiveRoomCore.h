// The live-room plug-in's entry point: registers "core_OrboLiveRoom", owns
// the room window, routes the request core's results (901/903) and the
// network notices (104) to the room, and fetches the room's pictures.
// Everything runs on the UI thread.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "IAppCore.h"
#include "IOrboLiveRoom.h"
#include "IOrboReqCore.h"
#include "ResHelper.h"

class CLiveRoomWnd;
class IOrboMainFrame;
namespace IAPP_interface {
class INetwork;
}
namespace RcMgr {
class RcInfo;
}

#define LR_LOG(level) ORBO_LOG(level, "ORBOMAINFRAME")

// The message handler of a room window: room code runs inside it, a modal
// loop among it, so nothing of the room is freed before it has returned.
#define LR_ROOM_WINDOW_MESSAGES(Base)                                       \
 public:                                                                    \
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override { \
    CLiveRoomCore::BusyScope busy;                                          \
    return Base::HandleMessage(uMsg, wParam, lParam);                       \
  }                                                                         \
                                                                            \
 private:

// Room data carried by the cover's picture tag (param1), so a late cover
// still adds the history entry of the room that asked for it.
struct CoverTagData {
  int64_t roomId = 0;
  std::wstring name, link, nickName;
};

class CLiveRoomCore : public IOrboLiveRoom,
                      public IAPP_interface::IEventHandler,
                      public CResHelper {
 public:
  static CLiveRoomCore& Instance();

  int Init(IAPP_interface::IAppCore* core);
  int Uninit();

  // IOrboLiveRoom
  bool EnterLiveRoom(HWND parent, int64_t roomId, DuiLib::CDuiString roomName) override;
  void ResizeLiveRoom() override;
  void ExitLiveRoom() override;
  void ShowLiveRoom(bool show) override;
  int64_t GetLiveRoomId() override;
  bool ChangeLiveRoom(int64_t roomId) override;
  void OnAddFollowMasterResult(int code, DuiLib::CDuiString message) override;
  void OnDeleteFollowMasterResult(int code, DuiLib::CDuiString message) override;
  void OnLoginFinished(int reason) override;

  // IEventHandler
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;

  // Picture requests. The core takes the tag (allocated with new by the
  // caller) in every case and frees it once the picture is ready and its
  // receiver ran, or when it cannot be fetched. The core writes the
  // picture's number into param2; receivers match by it and free nothing.
  // Returns that number, 0 when nothing was fetched.
  uintptr_t GetAvaterPicture(ReqTaskContext* tag, const std::wstring& url);
  uintptr_t GetGiftPicture(ReqTaskContext* tag, const std::wstring& url);
  // Tags still held (waiting for their picture).
  size_t PendingPictureCount() const { return m_tags.size(); }
  // The room is left, changed or entered again: its pictures not come yet
  // are not fetched (those queued) or not delivered (those under way), and
  // their tags are freed. A cover stays: it names the room that asked.
  void DropRoomPictures();

  // Completions given to the resource manager.
  void OnAvaterPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* tag);
  void OnGiftPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* tag);

  // Services for the room's code.
  IAPP_interface::IAppCore* GetCore() const { return m_core; }
  template <typename T>
  T* Query(const wchar_t* name) const {
    void* p = nullptr;
    if (!m_core || m_core->QueryComponent(name, &p) != 0) return nullptr;
    return static_cast<T*>(p);
  }
  IOrboMainFrame* MainFrame() const;
  // The request methods and the network service; null while not registered.
  IOrboReqMethod* ReqMethod() const;
  IAPP_interface::INetwork* Network() const;
  // The session id; empty without the network service or while signed out.
  std::string Sid() const;
  // The request methods and the session id for a request that needs a
  // signed-in user; false without them (a missing session id is logged with
  // `where`).
  bool TakeMethodAndSid(const char* where, IOrboReqMethod*& method, std::string& sid) const;
  // A modal box of the main window; with once set, nothing is shown (0)
  // while a box of the same caption is open. Without the main window: 0.
  int ShowBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
              const wchar_t* text2, const wchar_t* ok, const wchar_t* cancel, bool once = false);
  static bool IsBoxOpen(const wchar_t* caption);
  void BackToHall();
  bool IsNetworkLost() const { return m_netLost; }
  CLiveRoomWnd* GetRoomWnd() const { return m_pLiveRoomWnd; }

  // Room code on the stack: every handler of a room window and every modal
  // loop the room runs holds one. Nothing retired is freed before the
  // outermost scope ends.
  class BusyScope {
   public:
    BusyScope();
    ~BusyScope();
  };

  // The one deferred teardown of the room, shared by leaving, changing and
  // re-entering: `free` runs at once when no room code is on the stack, else
  // when the outermost BusyScope ends. Until then IsRetired(object) holds, so
  // code that comes back from a modal loop can tell its object was dropped.
  void Retire(const void* object, std::function<void()> free);
  bool IsRetired(const void* object) const;
  // Room code after a modal loop goes on only while this holds: `room`
  // (when given) was not left, changed or re-entered since `mark` (its
  // Mark() before the loop), and `object` (when given) was not retired.
  bool Alive(const CLiveRoomWnd* room, uintptr_t mark, const void* object = nullptr) const;
  // The login window (modal) for an action of the room.
  void ShowLogin(int reason);
  // Ends the loops of the message boxes the room has open.
  void CloseRoomBoxes();

  // Tests: the room window is made by this function when set.
  typedef CLiveRoomWnd* (*WndFactory)();
  void SetWndFactoryForTests(WndFactory f) { m_wndFactory = f; }

 private:
  CLiveRoomCore() = default;
  void OnNetEvent(uintptr_t what);
  void OnResult(unsigned task, void* p2, uintptr_t p3, const ReqTaskContext* ctx);
  // A request's reply as its handlers see it: the room window it answers
  // (null when none), that window's handle, the reply's code and record.
  struct Reply {
    CLiveRoomWnd* wnd;
    HWND owner;
    int code;
    void* data;
    const ReqTaskContext* ctx;
  };
  // OnResult's handlers, one per kind of request; false: not their task.
  bool OnRoomReply(unsigned task, const Reply& r);
  bool OnGiftReply(unsigned task, const Reply& r);
  bool OnHostToolReply(unsigned task, const Reply& r);
  bool OnActivityReply(unsigned task, const Reply& r);
  void OnInitRoomReply(const Reply& r);
  void OnUserCardReply(const Reply& r);
  void OnHotRoomsReply(const Reply& r);
  void OnSendGiftReply(const Reply& r);
  void OnFlyScreenReply(const Reply& r);
  // A box of the reply's room (none without a room: 0).
  int ReplyBox(const Reply& r, const wchar_t* caption, const wchar_t* text,
               const wchar_t* text2 = nullptr, int type = 2, bool once = false);
  bool ReplyAlive(const Reply& r) const;
  void RefreshBalance(const Reply& r);
  static void PlainBox(const std::wstring& text);
  void OnError(unsigned task, uintptr_t code, uintptr_t sub, const ReqTaskContext* ctx);
  uintptr_t RequestPicture(ReqTaskContext* tag, const std::wstring& url, bool gift);
  void PictureReady(const boost::shared_ptr<RcMgr::RcInfo>& info, void* tag, bool gift);
  void FreeTag(ReqTaskContext* tag);
  void DestroyRoomWnd(CLiveRoomWnd* wnd);
  void FlushDeferred();
  struct Retired {
    const void* object;
    std::function<void()> free;
  };

  IAPP_interface::IAppCore* m_core = nullptr;
  CLiveRoomCore* m_self = nullptr;
  void* m_cookie = nullptr;
  CLiveRoomWnd* m_pLiveRoomWnd = nullptr;
  bool m_netLost = false;
  bool m_netBoxClosedByRecovery = false;
  // Held picture tags -> number. Hashed: a room of many viewers holds many,
  // and dropping them asks about every request the resource manager holds.
  std::unordered_map<ReqTaskContext*, uintptr_t> m_tags;
  std::vector<ReqTaskContext*> m_delivering;  // tags whose receivers run now
  uintptr_t m_nextPicture = 0;
  int m_busy = 0;
  std::deque<Retired> m_deferred;         // retired while room code was running
  std::vector<std::wstring> m_openBoxes;  // captions of the room's boxes, innermost last
  WndFactory m_wndFactory = nullptr;
};
