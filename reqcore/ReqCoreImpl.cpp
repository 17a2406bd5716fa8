/*
 * Ties the request methods, the server callback and the launcher's message queue together. The
 * constructor builds both helpers on one shared client and subscribes the callback; Start then
 * makes the component visible to others, and Stop undoes that before the object is deleted.
 * Results come back through Post, which hands payload and context to the queue or releases them
 * itself.
 */
#include "ReqCoreImpl.h"

#include <utility>

#include "OrboCallBack.h"
#include "OrboReqMethod.h"

using IAPP_interface::IEvent;

CReqCoreImpl::CReqCoreImpl(IAPP_interface::IAppCore* core)
    : m_core(core), m_client(orbocast::OrboFactory::getOrbocast()) {
  m_method.reset(new COrboReqMethod(m_client));
  m_callback.reset(new OrboCallBack(static_cast<IRespObserver*>(this), m_client));
  if (m_client) {
    // Each subscription holds the callback object alive.
    m_client->OnDelegateComplated += std::make_pair(m_callback, &OrboCallBack::onDelegateComplated);
    m_client->OnDelegateErrored += std::make_pair(m_callback, &OrboCallBack::onDelegateErrored);
    m_client->OnDelegateWillRelease +=
        std::make_pair(m_callback, &OrboCallBack::onDelegateWillRelease);
  }
}

CReqCoreImpl::~CReqCoreImpl() {
  // The subscriptions hold references to the callback, so they have to go before the reset below
  // can destroy it.
  if (m_client) {
    m_client->OnDelegateComplated -= std::make_pair(m_callback, &OrboCallBack::onDelegateComplated);
    m_client->OnDelegateErrored -= std::make_pair(m_callback, &OrboCallBack::onDelegateErrored);
    m_client->OnDelegateWillRelease -=
        std::make_pair(m_callback, &OrboCallBack::onDelegateWillRelease);
  }
  m_callback.reset();  // the last reference: logs the statistics
  m_method.reset();
  m_client.reset();
}

int CReqCoreImpl::Start() {
  if (!m_core) return -1;
  // A cookie left from an earlier Start prevents a second registration.
  if (!m_cookie)
    m_cookie = m_core->RegisterComponent(L"orbo_reqcore", static_cast<IOrboReqCore*>(this));
  void* found = nullptr;
  if (m_core->QueryComponent(L"core_eventmagr", &found) != 0 || !found) return -1;
  IEvent* events = static_cast<IEvent*>(found);
  // The cast selects the IEventHandler base of a class with several bases; Stop passes the same
  // pointer to remove the handler.
  return events->AddHandler(2, static_cast<IAPP_interface::IEventHandler*>(this)) == 0 ? 0 : -1;
}

int CReqCoreImpl::Stop() {
  // The client is stopped first, while the component is still registered.
  if (m_client) m_client->stop();
  void* found = nullptr;
  if (m_core && m_core->QueryComponent(L"core_eventmagr", &found) == 0 && found)
    static_cast<IEvent*>(found)->RemoveHandler(static_cast<IAPP_interface::IEventHandler*>(this));
  if (m_cookie && m_core) {
    m_core->UnregisterComponent(m_cookie);
    m_cookie = nullptr;
  }
  return 0;
}

IOrboReqMethod* CReqCoreImpl::GetReqMethod() { return m_method.get(); }

void CReqCoreImpl::Reserved() {}

bool CReqCoreImpl::HandleMsg(const IAPP_msgqueue::TMSGDATA*) { return false; }

int CReqCoreImpl::OnEvent(unsigned long, void*, void*, void*, void*) { return 0; }

// Returns 0 whether or not the queue took the message, so the caller must not free or reuse
// payload and context in either case.
int CReqCoreImpl::Post(unsigned msgId, unsigned taskId, void* payload, uintptr_t countOrValue,
                       ReqTaskContext* context, IAPP_msgqueue::MsgParamFn paramFn,
                       RespFreeFn freeFn) {
  // The task id travels as a pointer-sized value and is not an address to follow.
  void* p1 = reinterpret_cast<void*>(static_cast<uintptr_t>(taskId));
  void* p2 = payload;
  void* p3 = reinterpret_cast<void*>(countOrValue);
  void* p4 = context;
  void* userData = reinterpret_cast<void*>(freeFn);
  IAPP_msgqueue::IMsgQueue* queue = nullptr;
  void* found = nullptr;
  // Looked up on every post: the queue may come and go with the launcher.
  if (m_core && m_core->QueryComponent(L"core_msgqueue", &found) == 0 && found)
    queue = static_cast<IAPP_msgqueue::IMsgQueue*>(found);
  // A nonzero result means the queue now owns the values; releasing them here as well would free
  // them twice.
  if (queue && queue->Push(msgId, p1, p2, p3, p4, paramFn, userData,
                           IAPP_interface::EVENT_RANGE_UP_TO_FOUR) != 0)
    return 0;
  // Not deliverable: release payload and context at once.
  if (paramFn) paramFn(msgId, p1, p2, p3, p4, false, userData);
  return 0;
}

int CReqCoreImpl::PostRecord(const RespPostArgs* args) {
  // Without a record there is no payload or context to release.
  if (!args) return 0;
  return Post(args->msgId, args->taskId, args->payload, args->countOrValue, args->context,
              args->paramFn, args->freeFn);
}
