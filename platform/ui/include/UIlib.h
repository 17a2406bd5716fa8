// The one header windows include for the UI kit.
#pragma once

#include <windows.h>

#include "ui/UIBase.h"
#include "ui/UIManager.h"
#include "ui/UIRender.h"
#include "ui/UIControl.h"
#include "ui/UIContainer.h"
#include "ui/UIControls.h"
#include "ui/UIList.h"
#include "ui/UIVirtualList.h"
#include "ui/UIMarkup.h"
#include "ui/UIWindow.h"
