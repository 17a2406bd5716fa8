/*
 * Turns presents announced in the room's chat into lines of a list. A present is copied on the
 * chat thread into a bounded queue and a notification is posted; on the UI thread the whole queue
 * is taken, lines are added, the oldest are trimmed and the new ones are measured. Pictures come
 * later and find their line by the number the request returned. Line heights depend on the list
 * width, so a width change and a short timer after each batch run the layout again. Start has to
 * run before presents are accepted, and Stop drops lines and waiting copies.
 */
#include "GiftPresentListArea.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "ChatTextCap.h"
#include "LiveRoomCore.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

const char kPictureTag[] = "get_gift_icon_from_giftpresentlist";
const wchar_t kPresentMsg[] = L"duimsg_recv_send_present_msg";
const wchar_t kPlaceholder[] = L"{i file='GiftPresentRecordArea/gift_icon.png'}";

// Lets the line's skin use the element name SendGiftText for the text control that belongs to this
// list. Null for other names means that this callback has no control for them.
class GiftPresentListBuilderCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateControl(const wchar_t* className) override {
    if (className && wcscmp(className, L"SendGiftText") == 0) return new CGiftTextUI;
    return nullptr;
  }
};

// Builds the text without its picture, which the callers append. For example, from A to B with
// count 3 and gift Rose it gives "{f 2}A 送给 B 3个Rose {/}".
std::wstring Format(const std::wstring& from, const std::wstring& to, int count,
                    const std::wstring& gift) {
  // Names and gift come from other viewers: escaped before they join markup.
  return L"{f 2}" + CRenderEngine::EscapeMarkup(from.c_str()).str() + L" 送给 " +
         CRenderEngine::EscapeMarkup(to.c_str()).str() + L" " + std::to_wstring(count) + L"个" +
         CRenderEngine::EscapeMarkup(gift.c_str()).str() + L" {/}";
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// --- CGiftTextUI ---------------------------------------------------------------

SIZE CGiftTextUI::EstimateSize(SIZE available) {
  // Measures the text inside the paddings and adds them back. With a width of 300 and paddings of
  // 10 left and right the box runs from 10 to 290; text that needs 200 of it gives a width of 220.
  // The box is 9999 high so that wrapping text is not cut while it is measured.
  SIZE sz = m_cxyFixed;
  if (!m_pManager) return sz;
  const int right = std::max(static_cast<int>(m_cxyFixed.cx), static_cast<int>(available.cx)) -
                    m_rcTextPadding.right;
  const RECT box{m_rcTextPadding.left, 0, std::max(right, static_cast<int>(m_rcTextPadding.left)),
                 9999};
  Measured& last = m_measured;
  // What the measurement depends on has to be compared here. A new input that changes the text's
  // size but is missing from this test would leave the line at its old height.
  const bool same = last.valid && SameRect(last.box, box) && last.style == m_uTextStyle &&
                    last.html == m_bShowHtml && last.font == m_iFont && last.text == m_sText.str();
  RECT rc = box;
  if (same) {
    rc = last.result;
  } else {
    if (m_bShowHtml) {
      int links = 0;
      CRenderEngine::DrawHtmlTextImageCenter(nullptr, m_pManager, rc, m_sText, 0, nullptr, nullptr,
                                             links, m_uTextStyle | DT_CALCRECT);
    } else {
      CRenderEngine::DrawText(nullptr, m_pManager, rc, m_sText, 0, m_iFont,
                              m_uTextStyle | DT_CALCRECT);
    }
    last.text = m_sText.str();
    last.box = box;
    last.style = m_uTextStyle;
    last.html = m_bShowHtml;
    last.font = m_iFont;
    last.result = rc;
    last.valid = true;
  }
  sz.cx = rc.right - rc.left + m_rcTextPadding.left + m_rcTextPadding.right;
  // A fixed height from the skin wins over the measured one, while the width is replaced in either
  // case.
  if (m_cxyFixed.cy == 0) sz.cy = rc.bottom - rc.top + m_rcTextPadding.top + m_rcTextPadding.bottom;
  return sz;
}

void CGiftTextUI::PaintText(HDC hDC) {
  if (!m_pManager) return;
  if (m_sText.IsEmpty()) {
    // CTextUI goes by the link count when it handles the mouse, so links of an earlier text must
    // not stay active once the text is empty. The plain text branch below resets it for the same
    // reason.
    m_nLinks = 0;
    return;
  }
  // A colour of 0 means not set. The manager's default is stored at the first paint, so a default
  // changed later does not reach a text that has already been painted.
  if (m_dwTextColor == 0) m_dwTextColor = m_pManager->GetDefaultFontColor();
  if (m_dwDisabledTextColor == 0) m_dwDisabledTextColor = m_pManager->GetDefaultDisabledColor();
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.right -= m_rcTextPadding.right;
  rc.top += m_rcTextPadding.top;
  rc.bottom -= m_rcTextPadding.bottom;
  const DWORD color = IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor;
  if (m_bShowHtml) {
    // The count starts at the capacity of the two link arrays before each draw, not at what the
    // last paint left in it.
    m_nLinks = MAX_LINK;
    CRenderEngine::DrawHtmlTextImageCenter(hDC, m_pManager, rc, m_sText, color, m_rcLinks, m_sLinks,
                                           m_nLinks, m_uTextStyle);
  } else {
    m_nLinks = 0;
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
  }
}

// --- CGiftPresentListItem ------------------------------------------------------------

CGiftPresentListItem::CGiftPresentListItem(CPaintManagerUI* pm, const PresentInfo& gift,
                                           CDialogBuilder* parsed) {
  GiftPresentListBuilderCallback callback;
  // Used when the caller passes no builder; the skin parsed into it is gone when the constructor
  // ends. A builder from the caller loads the file for the first line and creates later lines from
  // the markup it keeps.
  CDialogBuilder own;
  // A line's skin is read and parsed once per list, not once per line.
  CControlUI* root =
      parsed && parsed->GetMarkup()->IsValid()
          ? parsed->Create(&callback, pm)
          : (parsed ? *parsed : own)
                .Create(L"GiftPresentRecordArea/GiftPresentListItem.xml", nullptr, &callback, pm);
  // The skin's root may be the line itself or a wrapper around it. In a wrapper, aItem is taken
  // out of its parent first, because deleting the root deletes whatever still hangs under it.
  CControlUI* item = nullptr;
  if (root) {
    if (wcscmp(root->GetName().GetData(), L"aItem") == 0) {
      item = root;
    } else {
      item = pm ? pm->FindSubControlByName(root, L"aItem") : nullptr;
      if (item) {
        if (CContainerUI* parent =
                static_cast<CContainerUI*>(item->GetParent()->GetInterface(L"Container")))
          parent->RemoveAt(parent->GetItemIndex(item), true);
      }
      delete root;
    }
  }
  if (item) {
    Add(item);
    m_point = pm->FindSubControlByName(item, L"ctlPoint");
    m_time = static_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labTime"));
    // If the skin's element is of another class this stays null, and the line then shows no text,
    // keeps its height and ignores Layout.
    m_text = dynamic_cast<CGiftTextUI*>(pm->FindSubControlByName(item, L"tPresentDesc"));
    if (m_text) m_text->SetLine(this);
  }
  // The time comes as UTF-8 from the chat server.
  if (m_time) m_time->SetText(Util::StringEncoding::utf8ToUnicode(gift.timestamp).c_str());
  m_pictureUrl = gift.giftIcon;
  // Kept without a picture, so that SetPicture can build the whole text again in place of the
  // placeholder.
  m_description = Format(gift.userName, gift.toUserName, gift.giftCount, gift.giftName);
  if (m_text) m_text->SetText((m_description + kPlaceholder).c_str());
}

CGiftPresentListItem::~CGiftPresentListItem() = default;

void CGiftPresentListItem::SetPicture(const std::wstring& path) {
  // Stored before the checks, since AddLine takes the path from older lines with the same picture
  // address. An empty path leaves the placeholder in view.
  m_picturePath = path;
  if (path.empty() || !m_text) return;
  m_text->SetText((m_description + L"{i file='" + path + L"'}").c_str());
}

void CGiftPresentListItem::Layout(int width) {
  if (!m_text) return;
  const int h = m_text->EstimateSize(SIZE{width, 0}).cy;
  // A picture box is 40 high, so more than 40 means that the text has wrapped. A text of 40 gives
  // a line of 42 with time and point lowered to its middle; a text of 80 gives a line of 80 with
  // both moved up to the first row.
  const int tall = h > 40 ? 1 : 0;
  // Every setter asks for a new layout, and a layout sizes the list, which
  // lays the lines out again: only changes may be set, or the room never
  // stops laying out and painting.
  if (tall != m_tall) {
    m_tall = tall;
    if (tall) {
      if (m_time) m_time->SetAttribute(L"textpadding", L"0,4,0,0");
      if (m_point)
        m_point->SetAttribute(L"bkimage",
                              L"file='GiftPresentRecordArea/point.png' dest='10,10,16,15'");
    } else {
      if (m_point)
        m_point->SetAttribute(L"bkimage",
                              L"file='GiftPresentRecordArea/point.png' dest='10,19,16,24'");
      if (m_time) m_time->SetAttribute(L"textpadding", L"0,14,0,0");
    }
  }
  const int height = tall ? h : h + 2;
  if (GetFixedHeight() != height) SetFixedHeight(height);
}

// --- CGiftPresentListArea ----------------------------------------------------------------

DUI_BEGIN_MESSAGE_MAP(CGiftPresentListArea, CNotifyPump)
DUI_ON_MSGTYPE(kPresentMsg, CGiftPresentListArea::OnPresentMsg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CGiftPresentListArea::OnTimer)
DUI_ON_MSGTYPE(L"duimsg_type_list_end_down", CGiftPresentListArea::OnListEndDown)
DUI_END_MESSAGE_MAP()

CGiftPresentListArea::CGiftPresentListArea(CPaintManagerUI* pm) : m_pm(pm) {
  m_requestPicture = [](ReqTaskContext* tag, const std::wstring& url) {
    return CLiveRoomCore::Instance().GetGiftPicture(tag, url);
  };
}

CGiftPresentListArea::~CGiftPresentListArea() {
  m_running = false;
  if (m_list) {
    // The list belongs to the window's skin and can outlive this object. Without this its next
    // resize would call into a deleted area.
    m_list->OnSize -= MakeDelegate(this, &CGiftPresentListArea::OnListSized);
    m_list->RemoveAll();
    if (m_pm) m_pm->KillTimer(m_list, kRelayoutTimer);
  }
}

void CGiftPresentListArea::Start() {
  // The list is looked up and subscribed to once, so a second Start after a Stop does not make
  // OnListSized run twice per resize.
  if (!m_list && m_pm) {
    m_list = static_cast<CListUI*>(m_pm->FindControl(L"lstPresentGiftRecord"));
    if (m_list) m_list->OnSize += MakeDelegate(this, &CGiftPresentListArea::OnListSized);
  }
  if (!m_chat) m_chat = CLiveRoomCore::Instance().Query<IOrboChatRoom>(L"core_OrboChatRoom");
  // Set before the callback is registered, because OnChatRoomMsg drops presents that come in while
  // this is false.
  m_running = true;
  if (m_chat) m_chat->AddCallback(this);
  if (m_list) m_list->SetAutoScroll(true);
}

void CGiftPresentListArea::Stop() {
  // The room left the chat before: nothing new is posted. Copies still on
  // their way are freed when they arrive.
  m_running = false;
  m_incoming.Clear();
  Clear();
}

void CGiftPresentListArea::Clear() {
  // Copies that still wait are left alone here; Stop clears them itself before it calls this.
  if (!m_list) return;
  m_list->RemoveAll();
  if (m_pm) m_pm->KillTimer(m_list, kRelayoutTimer);
}

bool CGiftPresentListArea::OnChatRoomMsg(MESSAGE_TYPE type, void* payload) {
  // The result tells whether the message was a present, not whether it was shown: a present that
  // comes while the area is stopped is dropped and still returns true.
  if (type != SYS_PRESENT || !payload) return false;
  if (!m_running || !m_list || !m_pm) return true;
  // One wake-up at a time; what arrives meanwhile joins the waiting copies.
  if (m_incoming.Push(chattext::CappedCopy<PresentInfo>(payload)))
    m_pm->SendNotify(m_list, kPresentMsg, 0, 0, true);
  return true;
}

void CGiftPresentListArea::OnPresentMsg(TNotifyUI&) {
  // Taken before the checks, so that copies which arrive after a Stop or for a closed window are
  // freed when this returns.
  std::deque<std::unique_ptr<PresentInfo>> gifts = m_incoming.TakeAll();
  if (gifts.empty() || !m_running || !m_list || !m_pm || !IsWindow(m_pm->GetPaintWindow())) return;
  std::vector<CGiftPresentListItem*> added;
  for (const auto& gift : gifts) {
    added.push_back(AddLine(*gift));
    while (m_list->GetCount() > kMaxLines) {
      // A line added in this batch may go again at once.
      CControlUI* first = m_list->GetItemAt(0);
      // RemoveAt deletes the line, and the loop below calls Layout on each entry of `added`, so
      // the pointer has to leave the vector first.
      added.erase(std::remove(added.begin(), added.end(), first), added.end());
      m_list->RemoveAt(0);
    }
  }
  // Only the new lines are measured; the others keep their layout.
  const int width = LineWidth();
  for (CGiftPresentListItem* line : added) line->Layout(width);
  RestartRelayoutTimer();
}

CGiftPresentListItem* CGiftPresentListArea::AddLine(const PresentInfo& gift) {
  CGiftPresentListItem* line = new CGiftPresentListItem(m_pm, gift, &m_lineBuilder);
  // A picture that an older line with the same address already shows is reused without a request.
  // If that older line is still waiting, this one sends its own request.
  std::wstring known;
  for (int i = 0; i < m_list->GetCount(); ++i) {
    CGiftPresentListItem* other = dynamic_cast<CGiftPresentListItem*>(m_list->GetItemAt(i));
    if (other && other->PictureUrl() == line->PictureUrl() && !other->PicturePath().empty()) {
      known = other->PicturePath();
      break;
    }
  }
  if (!known.empty()) line->SetPicture(known);
  m_list->Add(line);
  if (known.empty() && !gift.giftIcon.empty() && m_requestPicture) {
    ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(kPictureTag));
    // The line waits for the picture by its number; the core holds the tag.
    line->SetPendingPicture(m_requestPicture(tag, gift.giftIcon));
  }
  return line;
}

void CGiftPresentListArea::OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) {
  // Lines that wait for nothing hold 0, so an id of 0 would match them and overwrite their
  // pictures.
  if (!m_list || pictureId == 0) return;
  for (int i = 0; i < m_list->GetCount(); ++i) {
    CGiftPresentListItem* line = dynamic_cast<CGiftPresentListItem*>(m_list->GetItemAt(i));
    if (!line || line->PendingPicture() != pictureId) continue;
    // Cleared so that a repeated answer no longer matches. The loop goes on after a hit, as more
    // than one line may hold the same number.
    line->SetPendingPicture(0);
    line->SetPicture(path);
    line->Layout(LineWidth());
  }
}

void CGiftPresentListArea::RestartRelayoutTimer() {
  if (!m_list || !m_pm) return;
  m_pm->KillTimer(m_list, kRelayoutTimer);
  m_list->EndDown();
  // Counts the timer's ticks from 1. The first tick, after about 50 ms, raises it to 2; the second
  // finds 2 and stops the timer. Each batch therefore gets two more passes, and a batch that
  // arrives in between starts the count again.
  m_counter = 1;
  m_pm->SetTimer(m_list, kRelayoutTimer, 50);
}

void CGiftPresentListArea::OnTimer(TNotifyUI&) {
  if (m_counter++ == 2 && m_list && m_pm) m_pm->KillTimer(m_list, kRelayoutTimer);
  RelayoutAll();
  if (m_list) m_list->EndDown();
}

void CGiftPresentListArea::OnListEndDown(TNotifyUI&) {
  if (m_list) m_list->EndDown();
}

bool CGiftPresentListArea::OnListSized(void*) {
  // Scrolling to the end lays the list out at once, which sizes it again.
  if (m_inSized) return true;
  // Every layout of the window sizes the list; the lines depend on its width
  // only, so a layout that keeps the width needs no new pass (and the passes
  // would lay the window out again, without end).
  const int width = LineWidth();
  // Both are 0 before the first real layout, so nothing runs until the list has a width. A scroll
  // bar that appears also changes the width and leads to a new pass.
  if (width == m_sizedWidth) return true;
  m_sizedWidth = width;
  m_inSized = true;
  RelayoutAll();
  RestartRelayoutTimer();
  m_inSized = false;
  return true;
}

int CGiftPresentListArea::LineWidth() const {
  if (!m_list) return 0;
  const RECT& rc = m_list->GetPos();
  if (rc.right - rc.left <= 0) return 0;
  int width = rc.right - rc.left;
  CScrollBarUI* bar = m_list->GetVerticalScrollBar();
  if (bar && bar->IsVisible()) width -= bar->GetFixedWidth();
  // A list 400 wide with a visible bar of 10 leaves 335 for the text. A list narrower than 55
  // gives a negative width, which RelayoutAll skips.
  return width - 55;
}

void CGiftPresentListArea::RelayoutAll() {
  const int width = LineWidth();
  // This also covers a missing list, for which LineWidth returns 0.
  if (width <= 0) return;
  for (int i = 0; i < m_list->GetCount(); ++i) {
    if (CGiftPresentListItem* line = dynamic_cast<CGiftPresentListItem*>(m_list->GetItemAt(i)))
      line->Layout(width);
  }
}
