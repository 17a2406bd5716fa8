// The rules behind the settings dialog's profile editing and avatar choice.
#include <gtest/gtest.h>

#include <vector>

#include "stores/ProfileRules.h"

using namespace mainframe::profile;

namespace {

// Runs the profile rules through tables of inputs and expected results: avatar paging, avatar file
// names, star signs, month lengths, nickname width and birthdays. The rules are plain functions
// without shared state, so the tests need no fixture and may run in any order. Invalid input is
// reported by false, 0 or an empty string, depending on the function.
TEST(ProfileRules, AvatarCycleWrapsBothWays) {
  // There are 52 avatars, shown three at a time in cyclic order. Going right from 51 gives 52, 1,
  // 2; going left from 2 gives the three before it, 51, 52, 1, still listed forwards.
  struct Case {
    int n;
    bool right;
    std::vector<int> shown;
  } cases[] = {
      {3, true, {4, 5, 6}},     {49, true, {50, 51, 52}},  {51, true, {52, 1, 2}},
      {52, true, {1, 2, 3}},    {50, false, {47, 48, 49}}, {2, false, {51, 52, 1}},
      {1, false, {50, 51, 52}}, {4, false, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    int out[3];
    if (c.right)
      AvatarsAfter(c.n, out);
    else
      AvatarsBefore(c.n, out);
    EXPECT_EQ(c.shown, std::vector<int>(out, out + 3)) << c.n << (c.right ? " right" : " left");
  }
}

TEST(ProfileRules, AvatarNamesParseOrFail) {
  std::wstring prefix, suffix;
  int n = 0;
  ASSERT_TRUE(ParseAvatarName(L"SettingDlg\\avatars\\avatar_52.png", &prefix, &n, &suffix));
  EXPECT_EQ(L"SettingDlg\\avatars\\avatar_", prefix);
  EXPECT_EQ(52, n);
  EXPECT_EQ(L".png", suffix);
  EXPECT_EQ(L"SettingDlg\\avatars\\avatar_1.png", AvatarName(prefix, 1, suffix));
  // The split is at the last underscore, and the leading zero is dropped from the number.
  ASSERT_TRUE(ParseAvatarName(L"a_b_07.gif", &prefix, &n, &suffix));
  EXPECT_EQ(L"a_b_", prefix);
  EXPECT_EQ(7, n);
  EXPECT_EQ(L".gif", suffix);
  // In turn: empty, no underscore, no number, no suffix, numbers outside 1 to 52, a non-digit, and
  // a number too long for an int.
  for (const wchar_t* bad :
       {L"", L"avatar7.png", L"avatar_", L"avatar_12", L"avatar_0.png", L"avatar_53.png",
        L"avatar_x1.png", L"avatar_99999999999999999999.png"}) {
    EXPECT_FALSE(ParseAvatarName(bad, &prefix, &n, &suffix)) << bad;
  }
}

TEST(ProfileRules, StarSignsAtEveryLimit) {
  // month, limit, sign up to the limit, sign after it
  const int table[12][4] = {{1, 19, 10, 11}, {2, 18, 11, 12}, {3, 20, 12, 1}, {4, 19, 1, 2},
                            {5, 20, 2, 3},   {6, 21, 3, 4},   {7, 22, 4, 5},  {8, 22, 5, 6},
                            {9, 22, 6, 7},   {10, 23, 7, 8},  {11, 22, 8, 9}, {12, 24, 9, 10}};
  for (const auto& row : table) {
    // For January this checks the 1st and 19th for sign 10 and the 20th for sign 11.
    EXPECT_EQ(row[2], StarSignOf(row[0], 1)) << row[0];
    EXPECT_EQ(row[2], StarSignOf(row[0], row[1])) << row[0];
    EXPECT_EQ(row[3], StarSignOf(row[0], row[1] + 1)) << row[0];
  }
  EXPECT_EQ(9, StarSignOf(12, 22));
  EXPECT_EQ(10, StarSignOf(12, 25));
  EXPECT_EQ(0, StarSignOf(0, 5));
  EXPECT_EQ(0, StarSignOf(13, 5));
  EXPECT_STREQ(L"射手座", StarSignName(9));
  EXPECT_STREQ(L"", StarSignName(0));
}

TEST(ProfileRules, DaysOfMonths) {
  // 1900 is divisible by 100 but not by 400, so February has 28 days; 2000 has 29. A month outside
  // 1 to 12 gives 0.
  struct Case {
    int year, month, days;
  } cases[] = {{1900, 2, 28}, {2000, 2, 29},  {2024, 2, 29}, {2023, 2, 28}, {2024, 1, 31},
               {2024, 4, 30}, {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.days, DaysOfMonth(c.year, c.month)) << c.year << "-" << c.month;
}

TEST(ProfileRules, NicknameWidth) {
  // A Chinese character counts two and a Latin letter one: 2 + 2 + 1 + 1.
  EXPECT_EQ(6, DisplayWidth(L"小明ab"));
  EXPECT_EQ(16, DisplayWidth(L"一二三四五六七八"));
  EXPECT_EQ(1, DisplayWidth(L"\u9FA6"));  // past the counted range
  EXPECT_EQ(L"一二三四五六七八", CutToWidth(L"一二三四五六七八九", 16));
  // The letter and seven characters make 15; the eighth would make 17.
  EXPECT_EQ(L"a一二三四五六七", CutToWidth(L"a一二三四五六七八", 16))
      << "a wide character past 16 is left out";
  EXPECT_EQ(L"abc", CutToWidth(L"abc", 16));
  EXPECT_EQ(L"新名字", WithoutSpaces(L" 新\t名 字\n"));
}

TEST(ProfileRules, Birthdays) {
  int y = 0, m = 0, d = 0;
  // The day is held against 1 to 31, not against the month, so 30 February parses.
  ASSERT_TRUE(ParseBirthday(L"20000230", &y, &m, &d));
  EXPECT_EQ(2000, y);
  EXPECT_EQ(2, m);
  EXPECT_EQ(30, d);
  // "2000-1-1" is eight characters long, so it fails on its dashes, not on its length.
  for (const wchar_t* bad :
       {L"", L"2000", L"00000101", L"20001301", L"20000100", L"20000132", L"2000-1-1"}) {
    EXPECT_FALSE(ParseBirthday(bad, &y, &m, &d)) << bad;
  }
}

}  // namespace
