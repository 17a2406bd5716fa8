/*
 * Fills the two sign-in windows: a strip of eight days with marks for the days signed in, and the
 * notice of an award. The calendar copies the room's record in its constructor and draws it when
 * the window is initialised, using the date helpers to read the record's day and place the strip
 * around it. The notice finds its labels at initialisation and takes its texts later through
 * SetSignInResult.
 */
#include "SignInWnd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

#include "RankRows.h"

using namespace DuiLib;

namespace signin {

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// "2024-02-29 10:00" gives 2024, 2 and 29 and stops before the time; "2023-02-29" fails because
// that February has 28 days. The outputs are written before this last check, so they count only
// when the result is true.
bool ReadDate(const std::string& text, int& year, int& month, int& day) {
  int parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at]))) return false;
      ++at;
    }
    size_t digits = 0;
    long value = 0;
    // Up to five digits are taken, so that a number longer than four is noticed and refused below
    // while value stays small.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 5) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 4) return false;
    parts[k] = static_cast<int>(value);
  }
  // Whatever follows the day (a time) is not read.
  if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  year = parts[0];
  month = parts[1];
  day = parts[2];
  const int last = DaysInMonth(year, month);
  return year > 0 && last > 0 && day >= 1 && day <= last;
}

// Starts three days before today where the month allows it, then moves back until eight days fit.
// Day 15 of 31 gives 12 to 19, day 30 goes from 27 back to 24 and gives 24 to 31, and day 2 gives
// 1 to 8.
int FirstDayShown(int today, int last) {
  int first = std::max(today - 3, 1);
  while (first + 7 > last && first > 1) --first;
  return first;
}

}  // namespace signin

// --- calendar ----------------------------------------------------------------

CSignInWnd::CSignInWnd(const RespSigninInfo* kept) {
  if (kept) {
    m_state = *kept;
    m_hasState = true;
  }
}

CSignInWnd::~CSignInWnd() {
  if (IsWindow(CWindowWnd::GetHWND())) DestroyWindow(CWindowWnd::GetHWND());
}

void CSignInWnd::InitWindow() { Fill(); }

void CSignInWnd::Fill() {
  CPaintManagerUI& pm = m_PaintManager;
  CControlUI* curDay = pm.FindControl(L"labCurDay");
  CControlUI* days = pm.FindControl(L"labSigininDays");
  // The controls are all looked up before anything is written, so a skin lacking one of them
  // leaves the window as it was loaded.
  if (!curDay || !days) return;
  CControlUI* dayLabels[8] = {};
  CControlUI* marks[8] = {};
  CControlUI* rewards[4] = {};
  for (int k = 0; k < 8; ++k) {
    wchar_t name[32];
    swprintf(name, 32, L"labDay%d", k);
    if (!(dayLabels[k] = pm.FindControl(name))) return;
    swprintf(name, 32, L"ctlSigin%d", k);
    if (!(marks[k] = pm.FindControl(name))) return;
    if (k < 4) {
      swprintf(name, 32, L"ctlReward%d", k);
      if (!(rewards[k] = pm.FindControl(name))) return;
    }
  }
  if (!m_hasState) return;
  int year = 0, month = 0, today = 0;
  if (!signin::ReadDate(m_state.datetime, year, month, today)) return;
  const int last = signin::DaysInMonth(year, month);

  wchar_t text[64];
  swprintf(text, 64, L"%d年%d月", year, month);
  curDay->SetText(text);
  days->SetText(m_state.continue_ >= 1 ? std::to_wstring(m_state.continue_).c_str() : L"1");

  const std::string& sequence = m_state.sequence;
  const int first = signin::FirstDayShown(today, last);
  for (int k = 0; k < 8; ++k) {
    const int d = first + k;
    auto* label = dynamic_cast<CLabelUI*>(dayLabels[k]);
    if (d < today) {
      dayLabels[k]->SetText(std::to_wstring(d).c_str());
      if (label) label->SetTextColor(kPastColor);
      // sequence is read as one character per day, with day 1 at index 0. For a day beyond its end
      // the mark keeps the state the skin gave it.
      if (static_cast<size_t>(d - 1) < sequence.size())
        marks[k]->SetVisible(sequence[d - 1] == '1');
    } else if (d == today) {
      dayLabels[k]->SetText(L"今");
      if (label) label->SetTextColor(kTodayColor);
      marks[k]->SetVisible(true);
    } else {
      dayLabels[k]->SetText(std::to_wstring(d).c_str());
      if (label) label->SetTextColor(kFutureColor);
    }
  }
  for (int k = 0; k < 4; ++k)
    if (static_cast<size_t>(k) < m_state.tasksign.size() && m_state.tasksign[k] == '1')
      rewards[k]->SetVisible(true);
}

// --- award notice ------------------------------------------------------------

CSignInResWnd::~CSignInResWnd() {
  if (IsWindow(CWindowWnd::GetHWND())) DestroyWindow(CWindowWnd::GetHWND());
}

void CSignInResWnd::InitWindow() {
  m_name = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"labName"));
  m_coin = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"labCoin"));
  m_rank = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"labRank"));
}

void CSignInResWnd::SetSignInResult(const std::wstring& name, const std::wstring& coin,
                                    const std::wstring& place) {
  // Plain labels: the winner's name shows as typed, markup and all.
  const std::pair<CLabelUI*, const std::wstring*> fields[] = {
      {m_name, &name}, {m_coin, &coin}, {m_rank, &place}};
  // The labels are null until InitWindow has run, so texts given before the window is created are
  // dropped.
  for (const auto& f : fields) {
    if (!f.first) continue;
    f.first->SetText(f.second->c_str());
    ranks::FitLabelWidth(&m_PaintManager, f.first);
  }
}
