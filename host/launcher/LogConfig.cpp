/*
 * Keeps log switches by key in a map under one lock and offers them to other modules as a core
 * component; the cookie from registration marks whether it is registered.
 */
#include "LogConfig.h"

CLogConfig& CLogConfig::Instance() {
  static CLogConfig config;
  return config;
}

IAPP_interface::LogConfigInfo CLogConfig::GetLogConfig(std::wstring key) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(key);
  return it == m_map.end() ? IAPP_interface::LogConfigInfo() : it->second;
}

void CLogConfig::SetLogConfig(std::wstring key, bool enabled, int level) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The first setting of a key wins.
  IAPP_interface::LogConfigInfo info;
  info.enabled = enabled;
  info.level = level;
  // emplace leaves an existing entry alone: after a key is set with level 5, a later call with
  // level 2 still reads back 5.
  m_map.emplace(std::move(key), info);
}

void CLogConfig::Register(IAPP_interface::IAppCore* core) {
  m_core = core;
  if (m_core == nullptr || m_cookie != nullptr) return;
  m_cookie =
      m_core->RegisterComponent(L"ILogConfig", static_cast<IAPP_interface::ILogConfig*>(this));
}

void CLogConfig::Unregister() {
  if (m_cookie == nullptr) return;
  if (m_core != nullptr) m_core->UnregisterComponent(m_cookie);
  m_cookie = nullptr;
}
