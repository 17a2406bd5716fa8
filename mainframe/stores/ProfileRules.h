// Rules of the profile editing and the avatar choice in the settings
// dialog, kept apart from the windows so that they can be checked alone.
#pragma once

#include <string>

namespace mainframe {
namespace profile {

// Nicknames are limited by how wide they show: a CJK ideograph
// (U+4E00..U+9FA5) counts 2, any other character 1.
const int kNickWidthLimit = 16;
int DisplayWidth(const std::wstring& text);
// The longest beginning of text whose width is at most limit.
std::wstring CutToWidth(const std::wstring& text, int limit);
// Every white-space character (and tab) removed.
std::wstring WithoutSpaces(const std::wstring& text);

// Days of a month in the Gregorian calendar; 0 for a month outside 1..12.
int DaysOfMonth(int year, int month);
// Star-sign tag (1 Aries .. 12 Pisces) of a date; 0 for a month outside 1..12.
int StarSignOf(int month, int day);
// Name of a star-sign tag 1..12 (empty otherwise).
const wchar_t* StarSignName(int tag);

// A record birthday "YYYYMMDD"; false when the text does not give a year of
// at least 1, a month 1..12 and a day 1..31.
bool ParseBirthday(const wchar_t* text, int* year, int* month, int* day);

// The 52 avatars to choose from are named prefix + number + suffix, the
// prefix ending with "_" (".../avatar_7.png").
const int kAvatarCount = 52;
bool ParseAvatarName(const std::wstring& name, std::wstring* prefix, int* number,
                     std::wstring* suffix);
std::wstring AvatarName(const std::wstring& prefix, int number, const std::wstring& suffix);
// The three numbers after n (1 follows 52) and the three before n in
// ascending cycle order (52 precedes 1).
void AvatarsAfter(int n, int out[3]);
void AvatarsBefore(int n, int out[3]);

}  // namespace profile
}  // namespace mainframe
