// CReqCoreImpl: the component "orbo_reqcore". Owns the request methods and
// the server callback, and posts results to the UI thread through the
// message queue "core_msgqueue".
#pragma once

#include <boost/shared_ptr.hpp>

#include "IAppCore.h"
#include "IOrboReqCore.h"
#include "IOrbocast.h"
#include "ReqCommon.h"

class COrboReqMethod;
class OrboCallBack;

class CReqCoreImpl : public IOrboReqCore,
                     public IAPP_interface::IEventHandler,
                     public IRespObserver {
 public:
  explicit CReqCoreImpl(IAPP_interface::IAppCore* core);
  ~CReqCoreImpl() override;
  CReqCoreImpl(const CReqCoreImpl&) = delete;
  CReqCoreImpl& operator=(const CReqCoreImpl&) = delete;

  // Registers the component and its event handler (level 2): 0, or -1.
  int Start();
  // Stops the shared server API client (for every plug-in), removes the
  // handler and unregisters the component.
  int Stop();

  // IOrboReqCore
  IOrboReqMethod* GetReqMethod() override;
  void Reserved() override;
  bool HandleMsg(const IAPP_msgqueue::TMSGDATA* msg) override;

  // IEventHandler: takes no action.
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override;

  // IRespObserver
  int Post(unsigned msgId, unsigned taskId, void* payload, uintptr_t countOrValue,
           ReqTaskContext* context, IAPP_msgqueue::MsgParamFn paramFn, RespFreeFn freeFn) override;
  int PostRecord(const RespPostArgs* args) override;

 private:
  IAPP_interface::IAppCore* m_core;  // not owned
  void* m_cookie = nullptr;
  boost::shared_ptr<orbocast::IOrbocast> m_client;
  boost::shared_ptr<COrboReqMethod> m_method;
  boost::shared_ptr<OrboCallBack> m_callback;
};
