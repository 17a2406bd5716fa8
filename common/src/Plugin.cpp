// The library's plug-in entry points: its event processor listens at level 4.
#include "BaseEventProcessor.h"

namespace {
const int kProcessorLevel = 4;

IAPP_interface::IEvent* QueryEventManager(IAPP_interface::IAppCore* core) {
  void* component = nullptr;
  if (core->QueryComponent(L"core_eventmagr", &component) != 0) return nullptr;
  return static_cast<IAPP_interface::IEvent*>(component);
}
}  // namespace

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  std::shared_ptr<BaseEventEventProcessor> processor = GetBaseEventProcessor();
  if (!core) return 0;
  processor->m_pCore = core;
  if (IAPP_interface::IEvent* events = QueryEventManager(core))
    events->AddHandler(kProcessorLevel, processor.get());
  return 0;
}

ZAVO_EXPORT int Dll_Shutdown() {
  std::shared_ptr<BaseEventEventProcessor> processor = GetBaseEventProcessor();
  if (!processor->m_pCore) return 0;
  if (IAPP_interface::IEvent* events = QueryEventManager(processor->m_pCore))
    events->RemoveHandler(processor.get());
  // The core goes away after the plug-ins: forget it.
  processor->m_pCore = nullptr;
  return 0;
}
