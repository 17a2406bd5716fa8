// The library's own event handler and model: fans the network plug-in's
// events out to the registered models through six chains.
#pragma once

#include <memory>

#include "BaseModel.h"
#include "Delegate.h"

struct BaseModelEventDelegate {
  Util::Delegate<int(unsigned long, void*, void*, void*, void*), Util::PolicySingleThreaded>
      m_OnOtherEvent;
  Util::Delegate<int(ePARAM0_LogCode, void*), Util::PolicySingleThreaded> m_OnLoginEvent;
  Util::Delegate<int(enSystemEventParam0), Util::PolicySingleThreaded> m_OnSystemEvent;
  Util::Delegate<int(), Util::PolicySingleThreaded> m_OnLogout;
  Util::Delegate<int(), Util::PolicySingleThreaded> m_OnPreExit;
  Util::Delegate<int(), Util::PolicySingleThreaded> m_OnExit;
};

class BaseEventEventProcessor : public IAPP_interface::IEventHandler,
                                public IBaseModel,
                                public BaseModelEventDelegate {
 public:
  BaseEventEventProcessor();
  ~BaseEventEventProcessor();

  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;

  // Each fires its chain: the result of the model added last, 0 for none.
  int OnOtherEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;
  int OnLoginEvent(ePARAM0_LogCode code, void* param) override;
  int OnSystemEvent(enSystemEventParam0 param) override;
  int OnLogout() override;
  int OnPreExit() override;
  int OnExit() override;

  IAPP_interface::IAppCore* m_pCore = nullptr;  // from Dll_Startup
};

// The process's one processor, created on first use.
ORBOCOMM_API std::shared_ptr<BaseEventEventProcessor> GetBaseEventProcessor();
