// Text, button, choice, progress and edit controls.
#pragma once

#include "ui/UIContainer.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  const wchar_t* GetClass() const override { return L"LabelUI"; }
  void* GetInterface(const wchar_t* name) override;

  void SetTextStyle(UINT style);
  UINT GetTextStyle() const { return m_uTextStyle; }
  void SetTextColor(DWORD color);
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(DWORD color);
  DWORD GetDisabledTextColor() const { return m_dwDisabledTextColor; }
  void SetFont(int index);
  int GetFont() const { return m_iFont; }
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(RECT rc);
  bool IsShowHtml() const { return m_bShowHtml; }
  void SetShowHtml(bool show = true);
  void SetEndEllipsis(bool on);
  bool IsEndEllipsis() const { return (m_uTextStyle & DT_END_ELLIPSIS) != 0; }

  SIZE EstimateSize(SIZE available) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintText(HDC hDC) override;

 protected:
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  int m_iFont = -1;
  UINT m_uTextStyle;
  RECT m_rcTextPadding{0, 0, 0, 0};
  bool m_bShowHtml = false;
  bool m_bAutoCalcWidth = false;
};

// Multi-line text with links ("link" notification, wParam = link index).
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  const wchar_t* GetClass() const override { return L"TextUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override;
  CDuiString* GetLinkContent(int index);
  int GetLinkCount() const { return m_nLinks; }
  RECT GetLinkRect(int index) const;
  void DoEvent(TEventUI& event) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintText(HDC hDC) override;

 protected:
  enum { MAX_LINK = 32 };
  int m_nLinks = 0;
  RECT m_rcLinks[MAX_LINK];
  CDuiString m_sLinks[MAX_LINK];
  int m_nHoverLink = -1;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  const wchar_t* GetClass() const override { return L"ButtonUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void SetEnabled(bool enabled = true) override;
  void DoEvent(TEventUI& event) override;

  const wchar_t* GetNormalImage() const { return m_sNormalImage; }
  void SetNormalImage(const wchar_t* image);
  const wchar_t* GetHotImage() const { return m_sHotImage; }
  void SetHotImage(const wchar_t* image);
  const wchar_t* GetPushedImage() const { return m_sPushedImage; }
  void SetPushedImage(const wchar_t* image);
  const wchar_t* GetFocusedImage() const { return m_sFocusedImage; }
  void SetFocusedImage(const wchar_t* image);
  const wchar_t* GetDisabledImage() const { return m_sDisabledImage; }
  void SetDisabledImage(const wchar_t* image);
  void SetHotTextColor(DWORD color) { m_dwHotTextColor = color; }
  DWORD GetHotTextColor() const { return m_dwHotTextColor; }
  void SetPushedTextColor(DWORD color) { m_dwPushedTextColor = color; }
  void SetHotBkColor(DWORD color) { m_dwHotBkColor = color; }
  DWORD GetHotBkColor() const { return m_dwHotBkColor; }
  void SetDisabledBkColor(DWORD color) {
    m_dwDisabledBkColor = color;
    Invalidate();
  }
  DWORD GetDisabledBkColor() const { return m_dwDisabledBkColor; }
  UINT GetButtonState() const { return m_uButtonState; }

  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintBkColor(HDC hDC) override;
  void PaintText(HDC hDC) override;
  void PaintStatusImage(HDC hDC) override;

  // A disabled button without its own disabled background shows its
  // background at this share of its alpha, so it cannot pass for enabled.
  static constexpr double kDisabledBkFade = 0.45;

 protected:
  UINT m_uButtonState = 0;
  DWORD m_dwDisabledBkColor = 0;
  DWORD m_dwHotTextColor = 0;
  DWORD m_dwPushedTextColor = 0;
  DWORD m_dwFocusedTextColor = 0;
  DWORD m_dwHotBkColor = 0;
  CDuiString m_sNormalImage;
  CDuiString m_sHotImage;
  CDuiString m_sHotForeImage;
  CDuiString m_sPushedImage;
  CDuiString m_sPushedForeImage;
  CDuiString m_sFocusedImage;
  CDuiString m_sDisabledImage;
};

// A button with a selected state; options of one group exclude each other.
// A choice the skin gives no picture and no background colour is drawn by
// the kit: a check box as a box with a tick, an option whose text is not
// centred as a radio ring with a dot; the mark follows the hot, pushed,
// disabled and selected states, in the selected text colour when there is
// one. Centred options without looks stay plain (tab captions).
class COptionUI : public CButtonUI {
 public:
  enum EMarkStyle { en_markNone = 1, en_markBox, en_markRadio };
  // Size in pixels of the drawn box or ring, and the gap to the text.
  static constexpr int kMarkSize = 14;
  static constexpr int kMarkGap = 6;
  // The mark's colour when the skin names no selected text colour.
  static constexpr DWORD kMarkAccent = 0xFF2F6FD8;

  ~COptionUI() override;
  const wchar_t* GetClass() const override { return L"OptionUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  bool Activate() override;
  void SetEnabled(bool enabled = true) override;

  const wchar_t* GetSelectedImage() const { return m_sSelectedImage; }
  void SetSelectedImage(const wchar_t* image) {
    m_sSelectedImage = image;
    Invalidate();
  }
  void SetSelectedHotImage(const wchar_t* image) {
    m_sSelectedHotImage = image;
    Invalidate();
  }
  void SetSelectedTextColor(DWORD color) { m_dwSelectedTextColor = color; }
  DWORD GetSelectedTextColor() const { return m_dwSelectedTextColor; }
  const wchar_t* GetForeImage() const { return m_sForeImage; }
  void SetForeImage(const wchar_t* image) {
    m_sForeImage = image;
    Invalidate();
  }
  const wchar_t* GetGroup() const { return m_sGroupName; }
  void SetGroup(const wchar_t* group);
  bool IsSelected() const { return m_bSelected; }
  // Changes the selection; sends "selectchanged" unless sendNotify is false.
  virtual void Selected(bool selected, bool sendNotify = true);

  EMarkStyle GetMarkStyle() const;
  // Where the box or ring is drawn; empty without a mark.
  RECT GetMarkRect() const;

  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintStatusImage(HDC hDC) override;
  void PaintText(HDC hDC) override;

 protected:
  void PaintMark(HDC hDC, EMarkStyle style);
  bool m_bSelected = false;
  CDuiString m_sGroupName;
  DWORD m_dwSelectedBkColor = 0;
  DWORD m_dwSelectedTextColor = 0;
  CDuiString m_sSelectedImage;
  CDuiString m_sSelectedHotImage;
  CDuiString m_sForeImage;
};

// Text sits left of centre by default, after the box.
class CCheckBoxUI : public COptionUI {
 public:
  CCheckBoxUI();
  const wchar_t* GetClass() const override { return L"CheckBoxUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetCheck(bool check) { Selected(check); }
  bool GetCheck() const { return IsSelected(); }
};

class CProgressUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"ProgressUI"; }
  void* GetInterface(const wchar_t* name) override;
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal = true);
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int value);
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int value);
  int GetValue() const { return m_nValue; }
  // Clamped to [min, max].
  void SetValue(int value);
  const wchar_t* GetForeImage() const { return m_sForeImage; }
  void SetForeImage(const wchar_t* image);
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintStatusImage(HDC hDC) override;

 protected:
  bool m_bHorizontal = true;
  int m_nMax = 100;
  int m_nMin = 0;
  int m_nValue = 0;
  DWORD m_dwForeColor = 0;
  CDuiString m_sForeImage;
};

// An animated GIF button: "normalgiffile" names the GIF, "play" starts it.
// Frames advance on a control timer, on the picture's timeline in its
// window (CPaintManagerUI::AnimationStart): copies of one picture show the
// same frame, and a frame shown late does not put off the ones after it.
class CButtonGifUI : public CButtonUI {
 public:
  ~CButtonGifUI() override;
  const wchar_t* GetClass() const override { return L"ButtonGifUI"; }
  void* GetInterface(const wchar_t* name) override;
  // Folder where pictures taken out of the skin archive are written.
  static void SetImageUnzipDirectory(const wchar_t* folder);
  static CDuiString GetImageUnzipDirectory();
  void SetNormalGifFile(const wchar_t* file);
  const wchar_t* GetNormalGifFile() const { return m_sGifFile; }
  void PlayGif(bool play);
  bool IsPlaying() const { return m_bPlaying; }
  int GetFrameIndex() const { return m_nFrame; }
  int GetFrameCount() const;
  void DoInit() override;
  void DoEvent(TEventUI& event) override;
  void SetVisible(bool visible = true) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintStatusImage(HDC hDC) override;

  enum { GIF_TIMER_ID = 0x6F00 };

 private:
  int FrameDelay(int frame) const;
  void ScheduleNextFrame(int delay_ms);
  // Takes the frame the timeline shows now (asking for a paint when it is
  // another and `invalidate`) and sets the timer for the next one.
  void FollowTimeline(bool invalidate);
  // Plays on from the frame the picture would show had it never stopped.
  void Resume();
  CDuiString m_sGifFile;
  bool m_bPlaying = false;  // the frame timer runs
  bool m_bWantPlay = false;
  bool m_bStarted = false;  // m_dwStart holds the start of the picture's timeline
  int m_nFrame = 0;
  DWORD m_dwStart = 0;
};

// Single-line text input. Keys: characters insert at the caret (replacing
// the selection), Backspace/Delete erase, Enter sends "return", Up/Down send
// "up"/"down"; every change sends "textchanged".
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  const wchar_t* GetClass() const override { return L"EditUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override;
  void SetEnabled(bool enabled = true) override;
  void SetText(const wchar_t* text) override;
  // Limits typing and ReplaceSel; text set with SetText is kept whole.
  void SetMaxChar(UINT max) { m_uMaxChar = max; }
  UINT GetMaxChar() const { return m_uMaxChar; }
  void SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; }
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetPasswordMode(bool on) {
    m_bPasswordMode = on;
    Invalidate();
  }
  bool IsPasswordMode() const { return m_bPasswordMode; }
  void SetPasswordChar(wchar_t ch) {
    m_cPasswordChar = ch;
    Invalidate();
  }
  wchar_t GetPasswordChar() const { return m_cPasswordChar; }
  void SetNumberOnly(bool on) { m_bNumberOnly = on; }
  void SetSel(long start, long end);
  void SetSelAll() { SetSel(0, -1); }
  void GetSel(long& start, long& end) const {
    start = m_nSelStart;
    end = m_nSelEnd;
  }
  CDuiString GetSelText() const;
  void ReplaceSel(const wchar_t* text, bool canUndo = false);
  int GetTextLength() const { return m_sText.GetLength(); }
  // Feeds one typed character (UI thread).
  virtual void TypeChar(wchar_t ch);
  // Inserts the clipboard's text at the selection, within the limit (Ctrl+V
  // and WM_PASTE do this). A single-line edit takes the first line only.
  // False when there was nothing to paste or the edit is read-only.
  bool Paste();
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void PaintText(HDC hDC) override;
  // Whether the blinking caret is drawn now (a focused edit, half of each
  // blink).
  bool IsCaretShown() const;
  // Where the caret stands, in window pixels (a line one text line high).
  RECT GetCaretRect() const;
  // How long the caret stays shown, then hidden.
  static constexpr UINT kCaretBlinkMs = 530;

 protected:
  virtual bool WantsReturn() const { return false; }
  void TrimToLimit();
  void TextChanged();
  // Shows the caret at once and restarts its blink (after typing or moving).
  void RestartCaret();
  // The text as drawn (a password as its characters) and the caret's place
  // before character `pos` of it: its line and x from the text's left.
  std::wstring ShownText() const;
  POINT PlaceOf(const std::wstring& shown, long pos) const;
  RECT TextRect() const;
  UINT m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  bool m_bNumberOnly = false;
  wchar_t m_cPasswordChar = L'*';
  long m_nSelStart = 0;
  long m_nSelEnd = 0;
  bool m_bCaretOn = false;      // the blink's shown half
  bool m_bCaretParked = false;  // blink stopped while unseen; the next paint restarts it
};

// Multi-line input with the rich-edit calls the windows make (limit, read
// only, password character, selection, text colour, "return" on Enter
// unless it wants returns).
class CRichEditUI : public CEditUI {
 public:
  CRichEditUI();
  const wchar_t* GetClass() const override { return L"RichEditUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetLimitText(int limit) { SetMaxChar(limit < 0 ? 0 : static_cast<UINT>(limit)); }
  long GetLimitText() const { return static_cast<long>(m_uMaxChar); }
  bool IsWantReturn() const { return m_bWantReturn; }
  void SetWantReturn(bool want) { m_bWantReturn = want; }
  bool IsMultiLine() const { return m_bMultiLine; }
  void SetMultiLine(bool multi) { m_bMultiLine = multi; }
  void SetRich(bool rich) { m_bRich = rich; }
  void AppendText(const wchar_t* text, bool canUndo = false);
  long GetTextLength(DWORD flags = 0) const { return m_sText.GetLength(); }
  CDuiString GetTextRange(long start, long end) const;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  // Without a fixed height a rich edit takes the room its layout leaves
  // (it is not one line of text high like an edit).
  SIZE EstimateSize(SIZE available) override;

 protected:
  bool WantsReturn() const override { return m_bWantReturn; }
  bool m_bWantReturn = false;
  bool m_bMultiLine = true;
  bool m_bRich = true;
};

}  // namespace DuiLib
