// The room's gift records: one line per gift sent in the room (sender,
// receiver, count, gift and its picture, time), newest at the bottom, at
// most 30 lines. Gifts arrive on the chat thread and are copied over to the
// UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ChatHandOff.h"
#include "IOrboChatRoom.h"
#include "IOrboReqCore.h"
#include "UI/Room/LiveRoomSlots.h"
#include "UIlib.h"

class CGiftPresentListItem;

// The line's text: rich text whose pictures sit centred in 40 x 40 boxes.
class CGiftTextUI : public DuiLib::CTextUI {
 public:
  explicit CGiftTextUI(CGiftPresentListItem* line = nullptr) : m_line(line) {}
  void SetLine(CGiftPresentListItem* line) { m_line = line; }
  CGiftPresentListItem* GetLine() const { return m_line; }
  SIZE EstimateSize(SIZE available) override;
  void PaintText(HDC hDC) override;

 private:
  CGiftPresentListItem* m_line;
  // The last measurement: a line's text is measured once per text and
  // width, not on every layout pass of the list.
  struct Measured {
    std::wstring text;
    RECT box{};
    UINT style = 0;
    bool html = false;
    int font = 0;
    RECT result{};
    bool valid = false;
  } m_measured;
};

class CGiftPresentListItem : public DuiLib::CListContainerElementUI {
 public:
  // `parsed`: a builder that keeps the line's parsed skin between lines.
  CGiftPresentListItem(DuiLib::CPaintManagerUI* pm, const PresentInfo& gift,
                       DuiLib::CDialogBuilder* parsed = nullptr);
  ~CGiftPresentListItem() override;

  const std::wstring& PictureUrl() const { return m_pictureUrl; }
  const std::wstring& PicturePath() const { return m_picturePath; }
  uintptr_t PendingPicture() const { return m_pendingPicture; }
  void SetPendingPicture(uintptr_t number) { m_pendingPicture = number; }
  const std::wstring& Description() const { return m_description; }
  // Keeps the local picture and shows it after the description.
  void SetPicture(const std::wstring& path);
  // Height and paddings for a width; what is unchanged is not set again, so
  // a layout pass that changes nothing asks for no further layout or paint.
  void Layout(int width);

  DuiLib::CControlUI* Point() const { return m_point; }
  DuiLib::CLabelUI* Time() const { return m_time; }
  CGiftTextUI* Text() const { return m_text; }

 private:
  DuiLib::CControlUI* m_point = nullptr;
  DuiLib::CLabelUI* m_time = nullptr;
  CGiftTextUI* m_text = nullptr;
  std::wstring m_pictureUrl;
  std::wstring m_picturePath;
  uintptr_t m_pendingPicture = 0;  // number of the picture asked for, 0 none
  std::wstring m_description;
  int m_tall = -1;  // the paddings last set: 1 tall, 0 one line, -1 none yet
};

class CGiftPresentListArea : public DuiLib::CNotifyPump,
                             public IChatRoomCallback,
                             public IGiftPresentListAreaSlot {
 public:
  static constexpr int kMaxLines = 30;
  static constexpr UINT kRelayoutTimer = 100001;

  explicit CGiftPresentListArea(DuiLib::CPaintManagerUI* pm);
  ~CGiftPresentListArea() override;

  const wchar_t* GetVirtualWndName() const override { return L"GiftPresentRecordArea"; }
  void Start() override;
  void Stop() override;
  void OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) override;
  void Relayout() override { RelayoutAll(); }
  // Room exit: the lines go and the re-layout timer stops.
  void Clear() override;

  // Chat thread: copies SYS_PRESENT over to the UI thread. Only the newest
  // kMaxLines copies wait: older ones would scroll away before being seen,
  // so a flood of presents costs at most one list's worth of lines.
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* payload) override;
  // Copies dropped unseen, and the most that ever waited.
  uint64_t DroppedPresents() { return m_incoming.Dropped(); }
  size_t MaxWaitingPresents() { return m_incoming.MaxDepth(); }

  void RelayoutAll();
  int LineWidth() const;
  DuiLib::CListUI* List() const { return m_list; }
  // Where the chat listener is registered (tests give their own session).
  void SetChatRoom(IOrboChatRoom* chat) { m_chat = chat; }
  using PictureRequest = std::function<uintptr_t(ReqTaskContext* tag, const std::wstring& url)>;
  void SetPictureRequest(PictureRequest request) { m_requestPicture = std::move(request); }

 protected:
  void OnPresentMsg(DuiLib::TNotifyUI& msg);
  void OnTimer(DuiLib::TNotifyUI& msg);
  void OnListEndDown(DuiLib::TNotifyUI& msg);
  DUI_DECLARE_MESSAGE_MAP()

 private:
  bool OnListSized(void* param);
  void RestartRelayoutTimer();
  // Adds a line; it is laid out by the caller.
  CGiftPresentListItem* AddLine(const PresentInfo& gift);

  DuiLib::CPaintManagerUI* m_pm;
  DuiLib::CListUI* m_list = nullptr;
  IOrboChatRoom* m_chat = nullptr;
  PictureRequest m_requestPicture;
  int m_counter = 0;
  bool m_inSized = false;
  int m_sizedWidth = 0;  // the line width the list was last re-laid out for on a resize
  std::atomic<bool> m_running{false};
  CLatestHandOff<PresentInfo> m_incoming{kMaxLines};
  DuiLib::CDialogBuilder m_lineBuilder;  // the line's skin, parsed by the first line
};
