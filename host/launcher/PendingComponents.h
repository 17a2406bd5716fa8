// PENDING: the components the launcher calls that later subsystems define
// (network, resource manager). A step is built only once its
// plug-in is part of the build and its interface header exists; until then
// the launcher runs exactly as it does when the component is not registered.
#pragma once

#if defined(ZAVO_WITH_NETWORK) && __has_include("INetwork.h")
#include "INetwork.h"
#define ZAVO_HAVE_INETWORK 1
#endif

#if __has_include("rc/IRcMgr.h")
#include "rc/IRcMgr.h"
#define ZAVO_HAVE_RCMGR 1
#endif
