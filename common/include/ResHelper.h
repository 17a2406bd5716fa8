// Convenient access to the resource manager "call_orborccore" for plug-in
// objects: look it up at start, forget it at stop. Not owned.
#pragma once

#include "IAppCore.h"
#include "OrboCommApi.h"

namespace RcMgr {
class IRcMgr;
}

class ORBOCOMM_API CResHelper {
 public:
  CResHelper() = default;

  // Holds "call_orborccore" when it is registered; otherwise what was held
  // before stays. A null core does nothing.
  void InitResManager(IAPP_interface::IAppCore* core);
  void UnInitResManager();
  // Null when none is held: callers skip their picture requests.
  RcMgr::IRcMgr* GetResManager() const;

 private:
  RcMgr::IRcMgr* m_pResMgr = nullptr;
};
