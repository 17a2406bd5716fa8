// Log lines of the main-window plug-in: module "ORBOMAINFRAME", with the
// source named per file.
#pragma once

#include "util/Log.h"

#define MF_LOG(level, source) ORBO_LOG_SRC((level), "ORBOMAINFRAME", (source))
