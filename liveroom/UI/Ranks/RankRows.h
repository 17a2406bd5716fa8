// Shared by the rank lists: a row's controls come from a skin whose
// sub-container "aItem" is moved into the row.
#pragma once

#include "UIlib.h"

namespace ranks {

// Builds the skin and takes its "aItem" out (the rest is freed); null when
// the skin or the container is missing.
DuiLib::CControlUI* BuildRow(DuiLib::CPaintManagerUI* pm, const wchar_t* skin);

// Gives a label the fixed width of its text in its own font and style.
void FitLabelWidth(DuiLib::CPaintManagerUI* pm, DuiLib::CLabelUI* label);

}  // namespace ranks
