// Connects the plug-in to the client: registers the INetwork object as
// "core_network", turns its nine delegates into queued events 100 to 104,
// and is the one consumer of the message queue "core_msgqueue", whose
// records it hands to the request core and then to every event handler.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "IAppCore.h"
#include "IMsgQueue.h"
#include "INetwork.h"

class IOrboReqCore;

class NetworkAdapter : public IAPP_msgqueue::IMsgCallBack {
 public:
  // network: the object to own; null makes the adapter create the plug-in's
  // own (NetworkFactory, with the plug-in's log path).
  explicit NetworkAdapter(IAPP_interface::IAppCore* core,
                          const boost::shared_ptr<IAPP_interface::INetwork>& network =
                              boost::shared_ptr<IAPP_interface::INetwork>());
  virtual ~NetworkAdapter();
  NetworkAdapter(const NetworkAdapter&) = delete;
  NetworkAdapter& operator=(const NetworkAdapter&) = delete;

  int Start();
  // Unsubscribes, leaves the queue's consumers, unregisters and shuts the
  // object down.
  void Stop();

  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override;

  int OnNetworkLogout(void*);
  int OnNetworkLoginStart(void*);
  int OnNetworkLoginSucceed(void*);
  int OnNetworkLoginFailed(void* word, std::string text);
  int OnNetworkBroken(void*);
  int OnNetworkRecover(void*);
  int OnNetworkAppRetryFailed(void*);
  int OnNetworkExiting(void*);
  int OnNetworkExited(void*);

  IAPP_interface::INetwork* network() const { return m_network.get(); }

  // "%s%s(network).log" from the log folder and the application log name,
  // at most 259 characters; empty when a conversion fails.
  static std::string BuildLogPath();

 private:
  void push(unsigned long id, uintptr_t p1, uintptr_t p2, uintptr_t p3, unsigned long levelRange);
  void bindDelegates(bool bind);

  void* m_cookie = nullptr;
  boost::shared_ptr<IAPP_interface::INetwork> m_network;
  IAPP_interface::IAppCore* m_core;
  IAPP_msgqueue::CMsgQueueX m_queue;  // only its queue pointer is used
  IOrboReqCore* m_reqCore = nullptr;
  bool m_consumer = false;
};
