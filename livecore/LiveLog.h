// The broadcast core's log lines: module "OrboLiveCore", source "VideoLive",
// then "CVideoLive::Method | text".
#pragma once

#include "util/Log.h"

#define LC_LOG(level, method) \
  ORBO_LOG_SRC(level, "OrboLiveCore", "VideoLive") << "CVideoLive::" method " | "
