// Event-to-model dispatch: the library's event handler (level 4) turns the
// network plug-in's events into typed calls on every registered IBaseModel,
// in the order the models were added. Also CEventHandler, a ready event
// handler that dispatches by event id to member functions.
#pragma once

#include <map>
#include <vector>

#include "IAppCore.h"
#include "OrboCommApi.h"

#include "NetworkEventParams.h"

class IBaseModel {
 public:
  // Every id other than 100 to 104.
  virtual int OnOtherEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) = 0;
  virtual int OnLoginEvent(ePARAM0_LogCode code, void* param) = 0;  // 101
  virtual int OnSystemEvent(enSystemEventParam0 param) = 0;         // 104
  virtual int OnLogout() = 0;                                       // 102
  virtual int OnPreExit() = 0;                                      // 103
  virtual int OnExit() = 0;                                         // 100

 protected:
  ~IBaseModel() = default;
};

// The registry of models; all on the UI thread. Models are not owned and are
// expected to remove themselves before they die.
class ORBOCOMM_API ModelManager {
 public:
  ModelManager() = default;
  virtual ~ModelManager();
  // 0; a null model or one already added changes nothing.
  int AddModel(IBaseModel* model);
  // 0; unbinds the model whether or not it was added.
  int RemoveModel(IBaseModel* model);

 private:
  bool IsModelExist(IBaseModel* model) const;
  std::vector<IBaseModel*> m_models;
};

class ORBOCOMM_API ModelManagerFactory {
 public:
  // The process's one manager, created on first use.
  static ModelManager* GetModelMgr();

 private:
  static ModelManager* m_pModelMgr;
};

// An event handler that dispatches by id to member functions of a derived
// class (cast to CEventHandler's member-function type).
class ORBOCOMM_API CEventHandler : public IAPP_interface::IEventHandler {
 public:
  typedef int (CEventHandler::*EventFn)(void* p1, void* p2, void* p3, void* p4);

  CEventHandler() = default;
  virtual ~CEventHandler();

  // -1000 for an id not added, -1 for an id added with a null function,
  // otherwise the function's result.
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;
  // 0 added; 1 the id is present already (the first function stays).
  int Add(unsigned int id, EventFn fn);
  int Remove(unsigned int id);
  void Clear();

 private:
  std::map<unsigned int, EventFn> m_handlers;
};
