/*
 * Plays effects over the live room: movies for entering users and gifts, and pictures for special
 * gift counts and lucky wins. Each of the four kinds has its own queue and its own window. The
 * handlers for incoming events fill a queue and start it when it is idle; OnGiftWindowMessage
 * later removes the show that ended and starts the next. A lucky present takes a longer way, since
 * its gift picture is first requested, then decoded, and only then shown. The queues own the shows
 * and the windows get raw pointers to them, so an entry stays queued while it plays. No lock
 * guards this state, so calls belong on the one UI thread.
 */
#include "PresentShowManager.h"

#include <algorithm>
#include <cstring>

#include "LiveRoomCore.h"
#include "UIlib.h"
#include "util/FilePathUtil.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

#define PS_LOG(level) ORBO_LOG_SRC(level, "ORBOMAINFRAME", "PresentShowManager")

namespace {

const char kLuckyTag[] = "get_gift_icon_from_giftpresentshow";

// Digit presents: the counts that have their own picture.
bool IsDigitCount(int count) {
  // The match is exact: 99 gifts show a picture, 98 or 100 show none. The count also forms the
  // name of the skin picture, so a count added here needs its own "Gifts/<count>.png".
  return count == 99 || count == 333 || count == 521 || count == 999 || count == 1314;
}

// Nicks of entering users: at most 6 characters, then "...". Wide strings
// hold whole code points here, so the cut never splits a character.
std::wstring ShortNick(const std::wstring& nick) {
  // A nick of 6 is kept whole; one of 7 becomes its first 6 and three dots.
  if (nick.size() <= 6) return nick;
  return nick.substr(0, 6) + L"...";
}

// Compares addresses and never reads the item, so the caller may pass a pointer whose present has
// already left the queue; the answer is then false.
template <typename Q, typename P>
bool EraseByIdentity(Q& queue, const P* item) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->get() == item) {
      queue.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

CPresentShowManager::CPresentShowManager() {
  m_imageFolder = Util::FilePathUtil::GetPictureCachePath() + L"image/";
  if (!Util::WinFile::IsDirectoryExists(m_imageFolder))
    Util::WinFile::CreateDirectoryUtil(m_imageFolder);
  // The default way to ask for a gift picture. It is kept as a function object, and
  // AddLuckyPresent copes with an empty one.
  m_requestPicture = [](ReqTaskContext* tag, const std::wstring& url) {
    return CLiveRoomCore::Instance().GetGiftPicture(tag, url);
  };
}

CPresentShowManager::~CPresentShowManager() { DestroyGiftWindows(); }

// The manager stays usable afterwards: each window is made again by the next event that needs it,
// and the other methods test the window pointers before use. Dropping the lucky entries also drops
// a decode that is still under way.
void CPresentShowManager::DestroyGiftWindows() {
  m_enterQueue.clear();
  m_giftQueue.clear();
  m_digitQueue.clear();
  m_luckyQueue.clear();
  m_enterFlash.reset();
  m_giftFlash.reset();
  m_digitWnd.reset();
  m_luckyWnd.reset();
}

// False without a room. The ShowNext methods empty their queue on false, so effects for a hidden
// room are dropped and not saved up. A minimised room still counts as visible to IsWindowVisible.
bool CPresentShowManager::RoomVisible() const { return m_room && IsWindowVisible(m_room); }

BOOL CALLBACK CPresentShowManager::CollectChildWindows(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  // TRUE keeps the enumeration going; FALSE would end it after the first window.
  return TRUE;
}

// Fills the list only while it is empty, so repeated events cost nothing. EnumChildWindows also
// reports children of children. IsOwnWindow uses the list to tell the room's own parts from
// windows that cover it.
void CPresentShowManager::CollectChildren() {
  if (m_children.empty() && m_room)
    EnumChildWindows(m_room, &CPresentShowManager::CollectChildWindows,
                     reinterpret_cast<LPARAM>(&m_children));
}

std::wstring CPresentShowManager::ExtractSkinImage(const std::wstring& relativePath) {
  // A flood of presents asks for the same few pictures: each is unpacked and
  // written once, and again only when its file has gone.
  auto saved = m_extracted.find(relativePath);
  if (saved != m_extracted.end() && Util::WinFile::FileExists(saved->second)) return saved->second;
  std::wstring path =
      DuiLib::CMarkup::SaveFileFromZip(relativePath.c_str(), m_imageFolder.c_str()).str();
  // A failed extraction is not remembered, so the next present with this picture tries again.
  if (!path.empty()) m_extracted[relativePath] = path;
  return path;
}

// Screen position of the digit window. With the player's left at 100 and bottom at 600, the point
// is (55, 420) in the room; as the window is 180 high, its lower edge meets the player's. Without
// a player it is the room's client origin.
POINT CPresentShowManager::DigitPlace(DuiLib::CControlUI* player) const {
  POINT pt{0, 0};
  if (player) {
    const RECT& rc = player->GetPos();
    pt = POINT{rc.left - 45, rc.bottom - 180};
  }
  if (m_room) ClientToScreen(m_room, &pt);
  return pt;
}

// As DigitPlace, but measured from the chat's top left corner: a chat at (800, 300) gives (780,
// 277) in the room before the change to screen coordinates.
POINT CPresentShowManager::LuckyPlace(DuiLib::CControlUI* chatWeb) const {
  POINT pt{0, 0};
  if (chatWeb) {
    const RECT& rc = chatWeb->GetPos();
    pt = POINT{rc.left - 20, rc.top - 23};
  }
  if (m_room) ClientToScreen(m_room, &pt);
  return pt;
}

// --- incoming events ---------------------------------------------------------

void CPresentShowManager::OnReciveUserEnterLiveRoomMsg(HWND room, const UserEnterInfo& info) {
  m_room = room;
  CollectChildren();
  if (!m_enterFlash) m_enterFlash.reset(new _gift2014::CFlashGift);
  // The path comes as UTF-8 from the chat server.
  const std::wstring path = Util::StringEncoding::utf8ToUnicode(info.user.enterEffectClientPath);
  // The search is case-sensitive, and hidden users enter without a movie.
  if (path.find(L".swf") == std::wstring::npos || info.user.hidden != 0) return;
  // The entry that is playing is still in the queue, so it counts towards the bound too.
  if (m_enterQueue.size() >= kMaxWaiting) {
    ++m_skipped;
    return;
  }
  std::unique_ptr<GiftEffectShow> show(new GiftEffectShow);
  show->swfPath = path;
  show->userName = ShortNick(info.user.masterNick);
  m_enterQueue.push_back(std::move(show));
  // The front entry is the one playing, so a size of 1 after the push means that nothing was
  // playing. Otherwise the end of the current show advances the queue.
  if (m_enterQueue.size() == 1) ShowNextEnterEffect();
  PS_LOG(6) << "OnReciveUserEnterLiveRoomMsg"
            << " | client recive enter effect present=" << path;
}

void CPresentShowManager::OnRecvNewNormalGiftMsg(HWND room, DuiLib::CControlUI* player,
                                                 const PresentInfo* info) {
  if (!info) return;
  m_room = room;
  CollectChildren();
  if (!m_giftFlash) m_giftFlash.reset(new _gift2014::CFlashGift);
  // Any other action ends here, so it brings neither a movie nor a digit picture.
  if (info->action != 3) return;
  if (info->wDynamicEffect.find(L".swf") != std::wstring::npos) {
    // Effects 300 and 1400 play once whatever the count; others play once per gift. A count of
    // zero or less queues nothing.
    int showings = (info->giftEffect == 300 || info->giftEffect == 1400) ? 1 : info->giftCount;
    // One message from any viewer must not queue hours of movies.
    showings = std::min(showings, kMaxShowings);
    // An own id of 0 matches nobody; without that test a gift to user id 0 would get the viewer's
    // bound.
    const bool forViewer = m_ownUserId != 0 && info->toUserId == m_ownUserId;
    const size_t bound = forViewer ? kMaxWaitingForViewer : kMaxWaiting;
    // The comparison comes before the subtraction because sizes are unsigned: a queue already
    // longer than the smaller bound would otherwise wrap to a huge free count. With 3 places free
    // and 5 showings, 3 are queued and 2 are added to m_skipped.
    const size_t free = m_giftQueue.size() < bound ? bound - m_giftQueue.size() : 0;
    if (showings > 0 && static_cast<size_t>(showings) > free) {
      m_skipped += static_cast<uint64_t>(showings) - free;
      showings = static_cast<int>(free);
    }
    for (int i = 0; i < showings; ++i) {
      std::unique_ptr<GiftEffectShow> show(new GiftEffectShow);
      show->swfPath = info->wDynamicEffect;
      show->userName = info->userName;
      show->toUserName = info->toUserName;
      show->giftName = info->giftName;
      show->giftCount = info->giftCount;
      m_giftQueue.push_back(std::move(show));
      // The size is tested after each push, because a show that cannot start is removed at once
      // and leaves the queue empty for the next one to try.
      if (m_giftQueue.size() == 1) ShowNextGiftEffect();
    }
    if (showings > 0) {
      PS_LOG(6) << "OnRecvNewNormalGiftMsg"
                << " | client recive present.dynamic_effect=" << info->wDynamicEffect
                << " showings=" << std::to_string(showings);
    }
  }
  // Independent of the movie: a gift of 99 with a movie shows both, and one without a movie still
  // gets its digit picture.
  HandleSpecialDigitalPresentMsg(room, player, *info);
}

void CPresentShowManager::HandleSpecialDigitalPresentMsg(HWND room, DuiLib::CControlUI* player,
                                                         const PresentInfo& info) {
  if (!IsDigitCount(info.giftCount)) return;
  m_room = room;
  const bool forViewer = m_ownUserId != 0 && info.toUserId == m_ownUserId;
  if (m_digitQueue.size() >= (forViewer ? kMaxWaitingForViewer : kMaxWaiting)) {
    ++m_skipped;
    return;
  }
  // Made on first need and kept for later presents; RepositionGiftWindows repeats the size 570 by
  // 180, so the two must change together.
  if (!m_digitWnd) {
    m_digitWnd.reset(new _gift2014::CPngGift);
    const POINT pt = DigitPlace(player);
    m_digitWnd->CreateGiftWnd(room, pt.x, pt.y, 570, 180);
  }
  std::unique_ptr<SpecialPresent> present(new SpecialPresent);
  present->bkImage = ExtractSkinImage(L"Gifts/" + std::to_wstring(info.giftCount) + L".png");
  present->userName = info.userName;
  present->toUserName = info.toUserName;
  present->giftName = info.giftName;
  present->presentType = info.giftCount;
  m_digitQueue.push_back(std::move(present));
  // Here the window's visibility, not the queue's length, tells whether a present is on show. If
  // one is, the new present waits for WM_GIFT_PRESENT_END.
  if (!m_digitWnd->GetVisible()) ShowNextDigitPresent();
  PS_LOG(6) << "HandleSpecialDigitalPresentMsg"
            << " | " << info.toUserName;
}

void CPresentShowManager::OnRecvLuckyPresentWinMsg(DuiLib::CControlUI* chatWeb,
                                                   const std::vector<LuckyPresentWin>& wins,
                                                   HWND room) {
  m_room = room;
  CollectChildren();
  for (const LuckyPresentWin& win : wins) {
    // Only the multiples 500 and 1000 have a background picture; other wins are passed over
    // without counting as skipped.
    if (win.giftNum != 1000 && win.giftNum != 500) continue;
    const std::wstring bk =
        ExtractSkinImage(win.giftNum == 1000 ? L"Gifts/Lucky1000.png" : L"Gifts/Lucky500.png");
    // Bounded like the gift movies: one message cannot queue without end.
    const int count = std::min(win.count, kMaxShowings);
    for (int i = 0; i < count; ++i) AddLuckyPresent(chatWeb, room, bk, win);
  }
}

// Queues one lucky present and asks for its gift picture. Nothing is shown from here directly:
// that starts in OnLuckyGiftIconReady, once the picture's path is known.
void CPresentShowManager::AddLuckyPresent(DuiLib::CControlUI* chatWeb, HWND room,
                                          const std::wstring& bkImage, const LuckyPresentWin& win) {
  if (m_luckyQueue.size() >= kMaxWaiting) {
    ++m_skipped;
    return;
  }
  if (!m_luckyWnd) {
    m_luckyWnd.reset(new _gift2014::CPngGift);
    const POINT pt = LuckyPlace(chatWeb);
    m_luckyWnd->CreateGiftWnd(room, pt.x, pt.y, 302, 104);
  }
  LuckyEntry entry;
  entry.present.reset(new SpecialPresent);
  SpecialPresent& p = *entry.present;
  p.bkImage = bkImage;
  p.userName = win.nickName;
  p.giftName = win.giftName;
  // Level 25 gives "25.png", level 26 gives "26.gif".
  const std::wstring level = L"SettingDlg/wealth_level_icons/" + std::to_wstring(win.fanLevel) +
                             (win.fanLevel < 26 ? L".png" : L".gif");
  p.levelIcon = ExtractSkinImage(level);
  p.presentType = 1500;
  p.multiple = win.giftNum;
  p.wealthLevel = win.fanLevel;
  // The present keeps its address when the entry that owns it is moved, so this pointer can
  // identify it after the push.
  SpecialPresent* added = entry.present.get();
  m_luckyQueue.push_back(std::move(entry));

  // The tag names the receiver only; the present is found again by the
  // picture's number, never by an address carried in the tag.
  ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(kLuckyTag));
  // The answer may come while the request call is still running, before its number is stored in
  // the entry. The flag makes OnLuckyGiftIconReady set such an answer aside.
  m_requesting = true;
  const uintptr_t number = m_requestPicture ? m_requestPicture(tag, win.giftIcon) : 0;
  m_requesting = false;
  // With no request function nobody has taken the tag, so it is freed here.
  if (!m_requestPicture) delete tag;
  for (LuckyEntry& e : m_luckyQueue) {
    if (e.present.get() == added) e.picture = number;
  }
  // Replayed only now, with the number stored in the entry and m_requesting false again; before
  // that the picture would find no present. The path is copied first because the erase destroys
  // it.
  auto early = m_earlyPictures.find(number);
  if (number != 0 && early != m_earlyPictures.end()) {
    const std::wstring path = early->second;
    m_earlyPictures.erase(early);
    OnLuckyGiftIconReady(path, number);
  }
  m_earlyPictures.clear();
}

void CPresentShowManager::OnLuckyGiftIconReady(const std::wstring& path, uintptr_t pictureId) {
  // Zero means no request number. Entries whose request gave none hold 0 too, so a search for it
  // could hit the wrong present.
  if (pictureId == 0) return;
  if (m_requesting) {  // the number is not known yet: handled when the request returns
    m_earlyPictures[pictureId] = path;
    return;
  }
  for (LuckyEntry& e : m_luckyQueue) {
    if (e.picture != pictureId) continue;
    // One picture per present: a repeated completion shows nothing twice.
    if (!e.present->giftIcon.empty()) return;
    e.present->giftIcon = path;
    // Decoding starts only when no present is on show or being decoded. Otherwise the stored path
    // is enough, and a later advance picks the entry up. Presents can thus appear in the order
    // their pictures arrive, not the order they were queued.
    if (m_luckyWnd && !m_luckyWnd->GetVisible() && !LuckyPreparing()) PrepareLuckyPresent(e);
    return;
  }
}

// A request held in an entry marks it as being decoded. PrepareLuckyPresent sets it and
// OnLuckyGiftIconDecoded moves it out, which keeps decoding to one present at a time.
bool CPresentShowManager::LuckyPreparing() const {
  return std::any_of(m_luckyQueue.begin(), m_luckyQueue.end(),
                     [](const LuckyEntry& e) { return !e.icon.Empty(); });
}

// The gift picture comes from outside: decoded on the UI kit's workers, one
// present at a time, so that the pictures of presents that wait are not all
// held in memory at once.
void CPresentShowManager::PrepareLuckyPresent(LuckyEntry& entry) {
  const SpecialPresent* present = entry.present.get();
  entry.icon = DuiLib::CPictureRequest(
      entry.present->giftIcon.c_str(),
      [this, present](bool ready) { OnLuckyGiftIconDecoded(present, ready); });
  // An empty request will not call back, so the failure is reported here. That call may erase the
  // entry, so callers must not touch it, or go on with their loop over the queue, after
  // PrepareLuckyPresent.
  if (entry.icon.Empty()) OnLuckyGiftIconDecoded(present, false);
}

// On this thread, from the message loop; a present dropped meanwhile took
// its request with it, so `present` is still in the queue.
void CPresentShowManager::OnLuckyGiftIconDecoded(const SpecialPresent* present, bool ready) {
  auto it = std::find_if(m_luckyQueue.begin(), m_luckyQueue.end(),
                         [present](const LuckyEntry& e) { return e.present.get() == present; });
  if (it == m_luckyQueue.end()) return;
  // Holds the decoded picture until the window has taken it.
  DuiLib::CPictureRequest decoded = std::move(it->icon);
  bool shown = false;
  if (!ready) {
    PS_LOG(4) << "OnLuckyGiftIconDecoded | gift picture refused: " << it->present->giftIcon;
  } else if (m_luckyWnd && !m_luckyWnd->GetVisible()) {
    shown = m_luckyWnd->ShowPresent(it->present.get()) == 0;
  } else {
    // The window is taken. The entry stays queued with its path but without its request, so it no
    // longer counts as being decoded.
    return;  // decoded again in its turn
  }
  if (shown) return;
  // Refused, or it could not be shown: as a present whose picture never
  // arrives. The next one whose picture is here takes its place.
  m_luckyQueue.erase(it);
  // A visible window still has a present to finish, and its end message will advance the queue.
  if (!m_luckyWnd || m_luckyWnd->GetVisible()) return;
  for (LuckyEntry& e : m_luckyQueue) {
    // Entries still waiting for a picture are stepped over but kept, unlike in
    // ShowNextLuckyPresent, which removes them from the head.
    if (e.present->giftIcon.empty()) continue;
    PrepareLuckyPresent(e);
    return;
  }
}

// --- advancing the queues ------------------------------------------------------

bool CPresentShowManager::ShowNextFlash(ShowQueue& queue, _gift2014::CFlashGift* gift) {
  // Goes on until a show starts or the queue is empty. True means that an entry remains at the
  // front, false that nothing is left to play.
  for (;;) {
    if (!RoomVisible()) queue.clear();
    if (queue.empty()) {
      // Nothing left to play: no empty effect window stays over the room.
      if (gift && gift->GetHWND() && IsWindowVisible(gift->GetHWND()))
        ShowWindow(gift->GetHWND(), SW_HIDE);
      return false;
    }
    if (!gift || !queue.front()) return true;
    RECT rc{0, 0, 0, 0};
    GetClientRect(m_room, &rc);
    // A result of 1 means the show did not start: no end message is awaited for it, so it is
    // dropped and the next one tried.
    if (gift->ShowGift(queue.front().get(), m_room, 0, 0, rc.right - rc.left, rc.bottom - rc.top) ==
        1) {
      queue.erase(queue.begin());
      continue;
    }
    // Brought to the front only while no other window overlaps the room, so a movie does not jump
    // over a window the user has placed there.
    gift->SetFront(!IsRoomWindowCovered());
    PS_LOG(7) << "ShowNextFlash | shows " << queue.front()->swfPath
              << " waiting=" << std::to_string(queue.size());
    return true;
  }
}

void CPresentShowManager::ShowNextEnterEffect() { ShowNextFlash(m_enterQueue, m_enterFlash.get()); }

void CPresentShowManager::ShowNextGiftEffect() {
  if (!ShowNextFlash(m_giftQueue, m_giftFlash.get())) return;
  // An entrance movie stays above a gift movie.
  if (m_enterFlash && !m_enterQueue.empty()) m_enterFlash->SetFront(!IsRoomWindowCovered());
}

void CPresentShowManager::ShowNextDigitPresent() {
  for (;;) {
    if (!RoomVisible()) m_digitQueue.clear();
    if (m_digitQueue.empty()) return;
    if (m_digitWnd && m_digitWnd->ShowPresent(m_digitQueue.front().get()) == 1) {
      m_digitQueue.erase(m_digitQueue.begin());
      continue;
    }
    break;
  }
  const bool front = !IsRoomWindowCovered();
  // The movies are put back in front after the digit picture, the entrance movie last, which keeps
  // the order set in ShowNextGiftEffect.
  if (m_giftFlash && !m_giftQueue.empty()) m_giftFlash->SetFront(front);
  if (m_enterFlash && !m_enterQueue.empty()) m_enterFlash->SetFront(front);
}

// Drops heads without a picture until one can be decoded. With A waiting for its picture and B
// having one, A is removed and B prepared; if neither has one, the queue ends empty.
void CPresentShowManager::ShowNextLuckyPresent() {
  for (;;) {
    if (!RoomVisible()) m_luckyQueue.clear();
    if (m_luckyQueue.empty() || !m_luckyWnd) return;
    // One being decoded is shown when it is ready.
    if (LuckyPreparing()) return;
    LuckyEntry& head = m_luckyQueue.front();
    if (!head.present->giftIcon.empty()) {
      PrepareLuckyPresent(head);
      return;
    }
    // Its gift picture has not arrived: it cannot be shown.
    m_luckyQueue.erase(m_luckyQueue.begin());
  }
}

// Shows are told apart by the bytes of their id, not by address, so a message about a show that is
// already gone finds nothing.
bool CPresentShowManager::RemoveShow(ShowQueue& queue, const GUID& id) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (memcmp(&(*it)->showId, &id, sizeof id) == 0) {
      queue.erase(it);
      return true;
    }
  }
  return false;
}

void CPresentShowManager::OnGiftWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_GIFT_FLASH_END || msg == WM_GIFT_FLASH_START) {
    if (!lParam) return;
    // A start message matters only with wParam 1. It then removes the show and starts the next as
    // an end does, but without DestroyShowObject.
    if (msg == WM_GIFT_FLASH_START && wParam != 1) return;
    GUID id;
    // Copied before anything is removed: lParam may point into a show that RemoveShow frees, and
    // the id is needed again for the second queue.
    memcpy(&id, reinterpret_cast<const void*>(lParam), sizeof id);  // compared by value
    if (RemoveShow(m_enterQueue, id)) {
      if (msg == WM_GIFT_FLASH_END && m_enterFlash) m_enterFlash->DestroyShowObject();
      ShowNextEnterEffect();
    }
    if (RemoveShow(m_giftQueue, id)) {
      if (msg == WM_GIFT_FLASH_END && m_giftFlash) m_giftFlash->DestroyShowObject();
      ShowNextGiftEffect();
    }
    return;
  }
  if (msg == WM_GIFT_PRESENT_END) {
    // Used only as an address to search for; its fields are not read, as the present may no longer
    // be queued.
    const SpecialPresent* present = reinterpret_cast<const SpecialPresent*>(lParam);
    if (!present) return;
    bool lucky = false;
    for (auto it = m_luckyQueue.begin(); it != m_luckyQueue.end(); ++it) {
      if (it->present.get() == present) {
        m_luckyQueue.erase(it);
        lucky = true;
        break;
      }
    }
    if (lucky) {
      ShowNextLuckyPresent();
      return;  // the pointer is freed: it cannot be a digit present too
    }
    if (EraseByIdentity(m_digitQueue, present)) ShowNextDigitPresent();
  }
}

// --- placement -------------------------------------------------------------------

void CPresentShowManager::OnRecvNewNormalGiftMsg(HWND room, const PresentInfo& info) {
  // Without a paint manager the player is null, and DigitPlace falls back to the room's client
  // origin.
  OnRecvNewNormalGiftMsg(room, m_pm ? m_pm->FindControl(L"tcPlayer") : nullptr, &info);
}

void CPresentShowManager::OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>& wins,
                                                   HWND room) {
  OnRecvLuckyPresentWinMsg(m_pm ? m_pm->FindControl(L"chat_web") : nullptr, wins, room);
}

// To be called when the room moves or changes size: the effect windows are placed in screen
// coordinates and do not take their new place by themselves.
void CPresentShowManager::RepositionGiftWindows() {
  if (!m_pm) return;
  HWND room = m_pm->GetPaintWindow();
  RepositionGiftWindows(room, m_pm->FindControl(L"tcPlayer"), m_pm->FindControl(L"chat_web"));
}

void CPresentShowManager::RepositionGiftWindows(HWND room, DuiLib::CControlUI* player,
                                                DuiLib::CControlUI* chatWeb) {
  if (room) m_room = room;
  if (m_digitWnd) {
    const POINT pt = DigitPlace(player);
    m_digitWnd->SetWindowPos(pt.x, pt.y, 570, 180);
  }
  if (m_luckyWnd) {
    const POINT pt = LuckyPlace(chatWeb);
    m_luckyWnd->SetWindowPos(pt.x, pt.y, 302, 104);
  }
  const bool digitShowing = !m_digitQueue.empty() && m_digitWnd;
  if (m_giftFlash) {
    m_giftFlash->OnWindowSize();
    m_giftFlash->OnWindowMove();
    if (!m_giftQueue.empty()) m_giftFlash->SetFront(digitShowing);
  }
  if (m_enterFlash) {
    m_enterFlash->OnWindowSize();
    m_enterFlash->OnWindowMove();
    if (!m_enterQueue.empty()) m_enterFlash->SetFront(digitShowing);
  }
}

// The movie windows count as own even while hidden, the picture windows only while they show a
// present.
bool CPresentShowManager::IsOwnWindow(HWND hwnd) const {
  if (!hwnd) return false;
  if (m_giftFlash && m_giftFlash->GetHWND() == hwnd) return true;
  if (m_enterFlash && m_enterFlash->GetHWND() == hwnd) return true;
  if (m_digitWnd && m_digitWnd->GetVisible() && m_digitWnd->GetHWND() == hwnd) return true;
  if (m_luckyWnd && m_luckyWnd->GetVisible() && m_luckyWnd->GetHWND() == hwnd) return true;
  return std::find(m_children.begin(), m_children.end(), hwnd) != m_children.end();
}

// Looks at the windows above the room among its siblings, then above each parent in turn, up to
// the first window that is not a child. All rectangles are in screen coordinates, so those of
// different levels can be compared with the room's. Hidden windows and the manager's own are
// passed over. A window whose left edge is at 800 covers a room whose right edge is at 800.
bool CPresentShowManager::IsRoomWindowCovered() {
  if (!m_room) return false;
  RECT r{};
  GetWindowRect(m_room, &r);
  HWND wnd = m_room;
  while (wnd) {
    for (HWND above = GetWindow(wnd, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
      if (!IsWindowVisible(above) || IsOwnWindow(above)) continue;
      RECT o{};
      GetWindowRect(above, &o);
      // Touching edges count as overlapping.
      if (o.left <= r.right && r.left <= o.right && o.top <= r.bottom && r.top <= o.bottom)
        return true;
    }
    // A top-level window ends the climb; its GetParent could be an owner, which does not contain
    // it.
    if (!(GetWindowLongW(wnd, GWL_STYLE) & WS_CHILD)) return false;
    wnd = GetParent(wnd);
  }
  return false;
}

void CPresentShowManager::ShowGiftWindows(bool show) {
  // Only an effect still playing comes back with the room: a finished one
  // has nothing to show and would only cover the room.
  const struct {
    _gift2014::CFlashGift* gift;
    bool playing;
  } flashes[] = {{m_enterFlash.get(), !m_enterQueue.empty()},
                 {m_giftFlash.get(), !m_giftQueue.empty()}};
  for (const auto& f : flashes) {
    if (!f.gift || !f.gift->GetHWND()) continue;
    // SW_SHOWNOACTIVATE brings the effect back without taking the keyboard focus from the window
    // the user is working in.
    ShowWindow(f.gift->GetHWND(), show && f.playing ? SW_SHOWNOACTIVATE : SW_HIDE);
    if (show && f.playing) InvalidateRect(f.gift->GetHWND(), nullptr, TRUE);
  }
  for (_gift2014::CPngGift* png : {m_digitWnd.get(), m_luckyWnd.get()}) {
    if (png && png->GetHWND())
      ShowWindow(png->GetHWND(), show && png->GetVisible() ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
}
