// Event-to-model dispatch and the id-dispatching event handler.
#include "BaseModel.h"

#include <algorithm>

#include "BaseEventProcessor.h"

ModelManager* ModelManagerFactory::m_pModelMgr = nullptr;

ModelManager* ModelManagerFactory::GetModelMgr() {
  // Lives for the whole process; everything here runs on the UI thread.
  if (!m_pModelMgr) m_pModelMgr = new ModelManager;
  return m_pModelMgr;
}

// The manager holds bare pointers and deletes no model: the caller owns them and must keep each
// one alive until RemoveModel has taken it out.
ModelManager::~ModelManager() = default;

bool ModelManager::IsModelExist(IBaseModel* model) const {
  return std::find(m_models.begin(), m_models.end(), model) != m_models.end();
}

// A null or already registered model returns 0 just as a new one does, so the result doesn't tell
// them apart. The duplicate check keeps a model from being called twice for one event.
int ModelManager::AddModel(IBaseModel* model) {
  if (!model || IsModelExist(model)) return 0;
  // The shared_ptr returned here is gone after this statement; the reference stays valid because
  // the function's static copy keeps the processor alive.
  BaseModelEventDelegate& chains = *GetBaseEventProcessor();
  chains.m_OnOtherEvent += std::make_pair(model, &IBaseModel::OnOtherEvent);
  chains.m_OnLoginEvent += std::make_pair(model, &IBaseModel::OnLoginEvent);
  chains.m_OnSystemEvent += std::make_pair(model, &IBaseModel::OnSystemEvent);
  chains.m_OnLogout += std::make_pair(model, &IBaseModel::OnLogout);
  chains.m_OnPreExit += std::make_pair(model, &IBaseModel::OnPreExit);
  chains.m_OnExit += std::make_pair(model, &IBaseModel::OnExit);
  m_models.push_back(model);
  return 0;
}

// Mirrors AddModel: a chain added there needs its line here too, or that chain would go on calling
// a model that was removed. The list is erased only if the model is found.
int ModelManager::RemoveModel(IBaseModel* model) {
  if (!model) return 0;
  BaseModelEventDelegate& chains = *GetBaseEventProcessor();
  chains.m_OnOtherEvent -= std::make_pair(model, &IBaseModel::OnOtherEvent);
  chains.m_OnLoginEvent -= std::make_pair(model, &IBaseModel::OnLoginEvent);
  chains.m_OnSystemEvent -= std::make_pair(model, &IBaseModel::OnSystemEvent);
  chains.m_OnLogout -= std::make_pair(model, &IBaseModel::OnLogout);
  chains.m_OnPreExit -= std::make_pair(model, &IBaseModel::OnPreExit);
  chains.m_OnExit -= std::make_pair(model, &IBaseModel::OnExit);
  auto it = std::find(m_models.begin(), m_models.end(), model);
  if (it != m_models.end()) m_models.erase(it);
  return 0;
}

// ---------------------------------------------------------------------------

BaseEventEventProcessor::BaseEventEventProcessor() = default;
BaseEventEventProcessor::~BaseEventEventProcessor() = default;

// Splits the plug-in's generic event into typed calls. Login and system events carry a small
// number in the pointer p1 itself, hence the cast through intptr_t; nothing is dereferenced. Login
// passes p2 on as well, and ids without a case go to OnOtherEvent with all four parameters.
int BaseEventEventProcessor::OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) {
  switch (id) {
    case IAPP_interface::E_EVENT_HCODE_EXIT:
      return OnExit();
    case IAPP_interface::E_EVENT_HCODE_LOGIN:
      return OnLoginEvent(static_cast<ePARAM0_LogCode>(reinterpret_cast<intptr_t>(p1)), p2);
    case IAPP_interface::E_EVENT_HCODE_LOGOUT:
      return OnLogout();
    case IAPP_interface::E_EVENT_HCODE_PRE_EXIT:
      return OnPreExit();
    case IAPP_interface::E_EVENT_HCODE_SYSTEM:
      return OnSystemEvent(static_cast<enSystemEventParam0>(reinterpret_cast<intptr_t>(p1)));
    default:
      return OnOtherEvent(id, p1, p2, p3, p4);
  }
}

// This and the five methods below call the m_On... members inherited from BaseModelEventDelegate,
// the same chains that AddModel fills.
int BaseEventEventProcessor::OnOtherEvent(unsigned long id, void* p1, void* p2, void* p3,
                                          void* p4) {
  return m_OnOtherEvent(id, p1, p2, p3, p4);
}
int BaseEventEventProcessor::OnLoginEvent(ePARAM0_LogCode code, void* param) {
  return m_OnLoginEvent(code, param);
}
int BaseEventEventProcessor::OnSystemEvent(enSystemEventParam0 param) {
  return m_OnSystemEvent(param);
}
int BaseEventEventProcessor::OnLogout() { return m_OnLogout(); }
int BaseEventEventProcessor::OnPreExit() { return m_OnPreExit(); }
int BaseEventEventProcessor::OnExit() { return m_OnExit(); }

std::shared_ptr<BaseEventEventProcessor> GetBaseEventProcessor() {
  // Created on first use, held until the library is unloaded.
  static std::shared_ptr<BaseEventEventProcessor> s_processor =
      std::make_shared<BaseEventEventProcessor>();
  return s_processor;
}

// ---------------------------------------------------------------------------

CEventHandler::~CEventHandler() { Clear(); }

// Gives -1000 for an id with no entry and -1 for an entry whose function is null; otherwise the
// function's own result. The iterator isn't used after the call, so a function may remove its own
// entry.
int CEventHandler::OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) {
  auto it = m_handlers.find(static_cast<unsigned int>(id));
  if (it == m_handlers.end()) return -1000;
  if (!it->second) return -1;
  return (this->*(it->second))(p1, p2, p3, p4);
}

// The first function for an id stays: a second Add returns 1 and changes nothing. Call Remove
// first to replace one.
int CEventHandler::Add(unsigned int id, EventFn fn) {
  return m_handlers.emplace(id, fn).second ? 0 : 1;
}

int CEventHandler::Remove(unsigned int id) {
  m_handlers.erase(id);
  return 0;
}

void CEventHandler::Clear() { m_handlers.clear(); }
