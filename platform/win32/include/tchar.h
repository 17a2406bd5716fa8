// Generic-text names for code written for Windows; this build is always
// Unicode, so each maps to its wide form.
#pragma once

#include <cwchar>

#include "windows.h"

#define _tcslen wcslen
#define _tcscmp wcscmp
#define _tcsncmp wcsncmp
#define _tcsicmp _wcsicmp
#define _tcsnicmp _wcsnicmp
#define _tcschr wcschr
#define _tcsrchr wcsrchr
#define _tcsstr wcsstr
#define _tcscpy_s wcscpy_s
#define _tcsncpy_s wcsncpy_s
#define _tcscat_s wcscat_s
#define _stprintf_s swprintf_s
#define _sntprintf_s _snwprintf_s
#define _ttoi _wtoi
#define _ttoi64 _wtoi64
#define _tstoi _wtoi
#define _tcstol wcstol
#define _tcstoul wcstoul
#define _tcsdup _wcsdup
