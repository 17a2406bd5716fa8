// How the kit draws controls the skin gives no pictures: check boxes and
// radio options with a box or ring and a mark in every state, and buttons
// in their disabled colours. Checked pixel by pixel on the window's image.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UIlib.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

// Channel-wise distance of two opaque colours (0xAARRGGBB, alpha ignored).
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0xFF000000;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
    out |= static_cast<uint32_t>(x + 0.5) << shift;
  }
  return out;
}

constexpr uint32_t kAccent = 0xFFC2185B;  // the skin's selected text colour
constexpr uint32_t kWhite = 0xFFFFFFFF;

class LooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTextEngine(&m_metrics);
    uitest::UseFixtureSkins();
  }
  void TearDown() override { SetTextEngine(nullptr); }

  void Build(const std::wstring& body) {
    const std::wstring skin = L"<Window size=\"300,200\"><VerticalLayout bkcolor=\"#FFFFFFFF\">" +
                              body + L"</VerticalLayout></Window>";
    CControlUI* root = m_builder.Create(skin.c_str(), nullptr, nullptr, &m_pm);
    ASSERT_NE(root, nullptr) << WideToUtf8(m_builder.GetLastErrorMessage().str());
    m_pm.AttachDialog(root);
    m_pm.SetClientSize(300, 200);
  }
  COptionUI* Option(const wchar_t* name) {
    return static_cast<COptionUI*>(m_pm.FindControl(name)->GetInterface(L"Option"));
  }
  uint32_t At(int x, int y) {
    m_pm.Paint();
    return uitest::PixelAt(m_pm.GetSurface(), x, y);
  }
  void Send(CControlUI* c, int type) {
    TEventUI e;
    e.Type = type;
    e.pSender = c;
    RECT rc = c->GetPos();
    e.ptMouse = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    c->Event(e);
  }

  CFixedTextEngine m_metrics;
  CPaintManagerUI m_pm;
  CDialogBuilder m_builder;
};

}  // namespace

// Which choices get a drawn mark: only those that have no looks of their
// own; centred options stay plain, as tab captions do.
TEST_F(LooksTest, OnlyChoicesWithoutLooksGetAMark) {
  Build(
      L"<CheckBox name=\"c_plain\" height=\"24\"/>"
      L"<CheckBox name=\"c_image\" height=\"24\" normalimage=\"blue.png\"/>"
      L"<CheckBox name=\"c_bk\" height=\"24\" bkcolor=\"#FF101010\"/>"
      L"<Option name=\"o_left\" height=\"24\" align=\"left\" group=\"g\"/>"
      L"<Option name=\"o_centre\" height=\"24\" group=\"g\"/>"
      L"<Option name=\"o_tab\" height=\"24\" align=\"left\" selectedbkcolor=\"#FFC2185B\"/>"
      L"<Option name=\"o_fore\" height=\"24\" align=\"left\" foreimage=\"blue.png\"/>");
  struct Case {
    const wchar_t* name;
    COptionUI::EMarkStyle style;
  } cases[] = {
      {L"c_plain", COptionUI::en_markBox},   {L"c_image", COptionUI::en_markNone},
      {L"c_bk", COptionUI::en_markNone},     {L"o_left", COptionUI::en_markRadio},
      {L"o_centre", COptionUI::en_markNone}, {L"o_tab", COptionUI::en_markNone},
      {L"o_fore", COptionUI::en_markNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Option(c.name)->GetMarkStyle(), c.style) << WideToUtf8(c.name);
}

// The box and its tick, and the ring and its dot, in each state.
TEST_F(LooksTest, MarksShowEveryState) {
  Build(
      L"<CheckBox name=\"box\" height=\"30\" text=\"ab\" textcolor=\"#FF000000\" "
      L"selectedtextcolor=\"#FFC2185B\"/>"
      L"<Option name=\"radio\" height=\"30\" align=\"left\" text=\"ab\" textcolor=\"#FF000000\" "
      L"selectedtextcolor=\"#FFC2185B\"/>");
  m_pm.UpdateLayout();
  COptionUI* box = Option(L"box");
  COptionUI* radio = Option(L"radio");
  const RECT b = box->GetMarkRect();
  const RECT r = radio->GetMarkRect();
  ASSERT_EQ(b.right - b.left, COptionUI::kMarkSize);
  ASSERT_EQ(b.bottom - b.top, COptionUI::kMarkSize);
  // Vertically centred at the left edge.
  EXPECT_EQ(b.left, box->GetPos().left);
  EXPECT_EQ(b.top - box->GetPos().top, (30 - COptionUI::kMarkSize) / 2);

  enum State { kNormal, kHot, kPushed, kDisabled };
  struct Case {
    State state;
    bool selected;
    uint32_t boxCorner;  // just inside the box's corner: its fill
    uint32_t boxEdge;    // the middle of its left edge: its border
    uint32_t ringEdge;   // the ring's leftmost pixel row centre
    uint32_t middle;     // the ring's centre: fill or dot
  } cases[] = {
      {kNormal, false, kWhite, 0xFF8C8C96, 0xFF8C8C96, kWhite},
      {kHot, false, Mix(kAccent, kWhite, 0.9), kAccent, kAccent, Mix(kAccent, kWhite, 0.9)},
      {kPushed, false, Mix(kAccent, kWhite, 0.75), Mix(kAccent, 0xFF000000, 0.2),
       Mix(kAccent, 0xFF000000, 0.2), Mix(kAccent, kWhite, 0.75)},
      {kDisabled, false, 0xFFF0F0F2, 0xFFC8C8CE, 0xFFC8C8CE, 0xFFF0F0F2},
      {kNormal, true, kAccent, kAccent, kAccent, kAccent},
      {kHot, true, Mix(kAccent, kWhite, 0.15), Mix(kAccent, kWhite, 0.15),
       Mix(kAccent, kWhite, 0.15), Mix(kAccent, kWhite, 0.15)},
      {kDisabled, true, 0xFFB0B0B6, 0xFFB0B0B6, 0xFFB0B0B6, 0xFFB0B0B6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " selected " << c.selected);
    for (COptionUI* o : {box, radio}) {
      o->SetEnabled(true);
      Send(o, UIEVENT_MOUSELEAVE);
      o->Selected(c.selected, false);
      if (c.state == kHot) Send(o, UIEVENT_MOUSEENTER);
      if (c.state == kPushed) Send(o, UIEVENT_BUTTONDOWN);
      if (c.state == kDisabled) o->SetEnabled(false);
    }
    EXPECT_LE(Distance(At(b.left + 2, b.top + 2), c.boxCorner), 3)
        << std::hex << At(b.left + 2, b.top + 2);
    EXPECT_LE(Distance(At(b.left, (b.top + b.bottom) / 2), c.boxEdge), 3)
        << std::hex << At(b.left, (b.top + b.bottom) / 2);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    EXPECT_LE(Distance(At(r.left, cy), c.ringEdge), 40) << std::hex << At(r.left, cy);
    EXPECT_LE(Distance(At(cx, cy), c.middle), 3) << std::hex << At(cx, cy);
    if (c.selected) {
      // The tick crosses the box in white (light grey when disabled).
      const int tx = b.left + COptionUI::kMarkSize * 42 / 100,
                ty = b.top + COptionUI::kMarkSize * 72 / 100;
      EXPECT_GE(Distance(At(tx, ty), c.boxCorner), 40) << std::hex << At(tx, ty);
    }
    for (COptionUI* o : {box, radio}) {
      TEventUI up;
      up.Type = UIEVENT_BUTTONUP;
      up.ptMouse = POINT{-100, -100};  // outside: no click
      o->Event(up);
    }
  }
  // The text starts after the mark and its gap, not under it.
  box->SetEnabled(true);
  box->Selected(false, false);
  Send(box, UIEVENT_MOUSELEAVE);
  const int textX = b.right + COptionUI::kMarkGap + 1;
  EXPECT_LE(Distance(At(textX, (b.top + b.bottom) / 2), 0xFF000000), 3);
  EXPECT_LE(Distance(At(b.right + 2, (b.top + b.bottom) / 2), kWhite), 3);
}

// Without a selected text colour the mark takes the kit's accent.
TEST_F(LooksTest, MarkWithoutSkinColourUsesTheAccent) {
  Build(L"<CheckBox name=\"box\" height=\"30\" selected=\"true\"/>");
  m_pm.UpdateLayout();
  const RECT b = Option(L"box")->GetMarkRect();
  EXPECT_LE(Distance(At(b.left + 2, b.top + 2), COptionUI::kMarkAccent), 3);
}

// The disabled colours the skins give are used; a button without them
// still looks disabled: its background fades.
TEST_F(LooksTest, DisabledButtonsUseTheirDisabledColours) {
  Build(
      L"<Button name=\"own\" height=\"40\" text=\"ab\" bkcolor=\"#FFC2185B\" "
      L"disabledbkcolor=\"#FF2040A0\" "
      L"textcolor=\"#FFFFFFFF\" disabledtextcolor=\"#FF00FF00\" align=\"left\"/>"
      L"<Button name=\"fade\" height=\"40\" text=\"ab\" bkcolor=\"#FFC2185B\" "
      L"textcolor=\"#FFFFFFFF\" align=\"left\"/>");
  m_pm.UpdateLayout();
  CControlUI* own = m_pm.FindControl(L"own");
  CControlUI* fade = m_pm.FindControl(L"fade");
  const int bx = 250;  // right of the text
  const int oy = (own->GetPos().top + own->GetPos().bottom) / 2;
  const int fy = (fade->GetPos().top + fade->GetPos().bottom) / 2;
  const int tx = own->GetPos().left + 2;  // inside the first glyph box
  EXPECT_LE(Distance(At(bx, oy), 0xFFC2185B), 2);
  EXPECT_LE(Distance(At(tx, oy), 0xFFFFFFFF), 2);
  own->SetEnabled(false);
  fade->SetEnabled(false);
  EXPECT_LE(Distance(At(bx, oy), 0xFF2040A0), 2);
  EXPECT_LE(Distance(At(tx, oy), 0xFF00FF00), 2);
  // The faded background lies between the colour and the window's white.
  EXPECT_LE(Distance(At(bx, fy), Mix(0xFFC2185B, kWhite, 1 - CButtonUI::kDisabledBkFade)), 2)
      << std::hex << At(bx, fy);
  // Its text takes the window's disabled colour.
  EXPECT_LE(Distance(At(tx, fy), m_pm.GetDefaultDisabledColor()), 2);
}
