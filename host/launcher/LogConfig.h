// The launcher's log switches, offered to every module as "ILogConfig".
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "IAppCore.h"
#include "ILogConfig.h"

class CLogConfig : public IAPP_interface::ILogConfig {
 public:
  // The process-wide object, created on first use.
  static CLogConfig& Instance();

  IAPP_interface::LogConfigInfo GetLogConfig(std::wstring key) override;
  void SetLogConfig(std::wstring key, bool enabled, int level) override;

  // Keeps the core and registers under "ILogConfig" unless registered already.
  void Register(IAPP_interface::IAppCore* core);
  // Unregisters from the core when a cookie is held, and clears it.
  void Unregister();
  bool IsRegistered() const { return m_cookie != nullptr; }

  CLogConfig() = default;
  ~CLogConfig() = default;

 private:
  std::mutex m_lock;  // guards m_map: any module may ask from any thread
  std::map<std::wstring, IAPP_interface::LogConfigInfo> m_map;
  IAPP_interface::IAppCore* m_core = nullptr;
  void* m_cookie = nullptr;
};
