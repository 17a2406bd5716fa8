// What is animated over the room window and when: entrance effects and gift
// movies (each kind on its own Flash gift), digit presents and lucky wins
// (each on its own special-present window). Each queue shows only its head;
// the next record starts when the library reports the end of the current one.
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <GiftAnimation.h>
#include <UIlib.h>

#include "IOrboChatRoom.h"
#include "IOrboReqCore.h"
#include "UI/Room/LiveRoomSlots.h"

namespace DuiLib {
class CPaintManagerUI;
class CControlUI;
}  // namespace DuiLib

class CPresentShowManager : public IChatRoomCallback, public IPresentShowSlot {
 public:
  // Asks for a gift picture; gives the picture's number (0: none asked, the
  // tag already freed). The completion carries the same number.
  using PictureRequest = std::function<uintptr_t(ReqTaskContext* tag, const std::wstring& url)>;

  // One message may ask for no more showings than the largest digit present.
  static constexpr int kMaxShowings = 1314;
  // Records waiting in one queue, at most: a flood of presents must not
  // queue hours of effects nobody will see. Presents addressed to the
  // viewer have a larger bound, so others' flood cannot crowd them out.
  static constexpr size_t kMaxWaiting = 2 * kMaxShowings;
  static constexpr size_t kMaxWaitingForViewer = 4 * kMaxShowings;

  CPresentShowManager();
  ~CPresentShowManager() override;
  CPresentShowManager(const CPresentShowManager&) = delete;
  CPresentShowManager& operator=(const CPresentShowManager&) = delete;

  bool OnChatRoomMsg(MESSAGE_TYPE, void*) override { return true; }

  void SetPaintManager(DuiLib::CPaintManagerUI* pm) { m_pm = pm; }
  void SetPictureRequest(PictureRequest request) { m_requestPicture = std::move(request); }

  void OnReciveUserEnterLiveRoomMsg(HWND room, const UserEnterInfo& info) override;
  void OnRecvNewNormalGiftMsg(HWND room, DuiLib::CControlUI* player, const PresentInfo* info);
  void HandleSpecialDigitalPresentMsg(HWND room, DuiLib::CControlUI* player,
                                      const PresentInfo& info);
  void OnRecvLuckyPresentWinMsg(DuiLib::CControlUI* chatWeb,
                                const std::vector<LuckyPresentWin>& wins, HWND room);
  void OnGiftWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A gift picture asked for a lucky present has arrived. It comes from
  // outside, so it is decoded on the UI kit's workers when the present's
  // turn comes; the present is shown once it is ready, or dropped when it
  // cannot be decoded.
  void OnLuckyGiftIconReady(const std::wstring& path, uintptr_t pictureId);
  void RepositionGiftWindows(HWND room, DuiLib::CControlUI* player, DuiLib::CControlUI* chatWeb);
  void ShowGiftWindows(bool show) override;
  void SetOwnUserId(int64_t id) override { m_ownUserId = id; }
  // Records not queued because their queue was full.
  uint64_t SkippedShowings() const { return m_skipped; }

  // The room's slot.
  void OnPictureReady(const std::wstring& path, uintptr_t pictureId) override {
    OnLuckyGiftIconReady(path, pictureId);
  }
  void RepositionGiftWindows() override;
  void OnRecvNewNormalGiftMsg(HWND room, const PresentInfo& info) override;
  void OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>& wins, HWND room) override;

  // Saves a picture of the skin archive into the image cache folder.
  std::wstring ExtractSkinImage(const std::wstring& relativePath);
  bool IsRoomWindowCovered();

  // For tests and the room: what waits in each queue (heads included).
  size_t EnterQueueSize() const { return m_enterQueue.size(); }
  size_t GiftQueueSize() const { return m_giftQueue.size(); }
  size_t DigitQueueSize() const { return m_digitQueue.size(); }
  size_t LuckyQueueSize() const { return m_luckyQueue.size(); }
  const GiftEffectShow* GiftHead() const {
    return m_giftQueue.empty() ? nullptr : m_giftQueue.front().get();
  }
  const GiftEffectShow* EnterHead() const {
    return m_enterQueue.empty() ? nullptr : m_enterQueue.front().get();
  }
  const SpecialPresent* DigitHead() const {
    return m_digitQueue.empty() ? nullptr : m_digitQueue.front().get();
  }
  const SpecialPresent* LuckyHead() const {
    return m_luckyQueue.empty() ? nullptr : m_luckyQueue.front().present.get();
  }
  _gift2014::CFlashGift* GiftFlash() const { return m_giftFlash.get(); }
  _gift2014::CFlashGift* EnterFlash() const { return m_enterFlash.get(); }
  _gift2014::CPngGift* DigitWnd() const { return m_digitWnd.get(); }
  _gift2014::CPngGift* LuckyWnd() const { return m_luckyWnd.get(); }

 private:
  struct LuckyEntry {
    std::unique_ptr<SpecialPresent> present;
    uintptr_t picture = 0;  // number of the gift picture asked for it
    // The decode of its gift picture (present->giftIcon, once it has
    // arrived) while the present is made ready to show: the window then
    // takes the decoded picture instead of decoding it on this thread.
    DuiLib::CPictureRequest icon;
  };
  using ShowQueue = std::vector<std::unique_ptr<GiftEffectShow>>;
  using PresentQueue = std::vector<std::unique_ptr<SpecialPresent>>;

  void ShowNextEnterEffect();
  void ShowNextGiftEffect();
  // Shared steps of the two Flash queues; false when the queue was empty.
  bool ShowNextFlash(ShowQueue& queue, _gift2014::CFlashGift* gift);
  void ShowNextDigitPresent();
  void ShowNextLuckyPresent();
  bool LuckyPreparing() const;
  void PrepareLuckyPresent(LuckyEntry& entry);
  void OnLuckyGiftIconDecoded(const SpecialPresent* present, bool ready);
  void AddLuckyPresent(DuiLib::CControlUI* chatWeb, HWND room, const std::wstring& bkImage,
                       const LuckyPresentWin& win);
  void CollectChildren();
  static BOOL CALLBACK CollectChildWindows(HWND hwnd, LPARAM param);
  bool IsOwnWindow(HWND hwnd) const;
  bool RoomVisible() const;
  static bool RemoveShow(ShowQueue& queue, const GUID& id);
  void DestroyGiftWindows();
  POINT DigitPlace(DuiLib::CControlUI* player) const;
  POINT LuckyPlace(DuiLib::CControlUI* chatWeb) const;

  DuiLib::CPaintManagerUI* m_pm = nullptr;
  PictureRequest m_requestPicture;
  ShowQueue m_enterQueue;
  ShowQueue m_giftQueue;
  PresentQueue m_digitQueue;
  std::vector<LuckyEntry> m_luckyQueue;
  std::unique_ptr<_gift2014::CFlashGift> m_enterFlash;
  std::unique_ptr<_gift2014::CFlashGift> m_giftFlash;
  std::unique_ptr<_gift2014::CPngGift> m_digitWnd;
  std::unique_ptr<_gift2014::CPngGift> m_luckyWnd;
  HWND m_room = nullptr;
  int64_t m_ownUserId = 0;
  uint64_t m_skipped = 0;
  std::wstring m_imageFolder;
  std::map<std::wstring, std::wstring> m_extracted;  // skin picture -> its saved file
  std::vector<HWND> m_children;
  // Completions that came back inside the request itself (a cached picture).
  bool m_requesting = false;
  std::map<uintptr_t, std::wstring> m_earlyPictures;
};
