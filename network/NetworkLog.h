// Log helpers of the network plug-in. Every line uses the module name
// "NetworkLog", except the ping worker's ("PingRunner").
#pragma once

#include "util/Log.h"

#define NETLOG(level) ORBO_LOG((level), "NetworkLog")
#define PINGLOG(level) ORBO_LOG((level), "PingRunner")
