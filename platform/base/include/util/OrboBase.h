// Everything of the base library in one include.
#pragma once

#include "util/DiskId.h"
#include "util/FilePathUtil.h"
#include "util/Log.h"
#include "util/Redact.h"
#include "util/Security.h"
#include "util/StateMachine.h"
#include "util/StringEncoding.h"
#include "util/Thread.h"
#include "util/UtilVersion.h"
