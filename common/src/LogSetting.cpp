/*
 * Asks the core's ILogConfig component whether logging is on for a key and keeps the level and
 * path for the getters. Call ShowLog first; when it returns false, both keep their earlier values.
 */
#include "LogSetting.h"

#include "ILogConfig.h"
#include "util/FilePathUtil.h"

CLogSetting::CLogSetting(IAPP_interface::IAppCore* core) : m_pCore(core) {}

bool CLogSetting::ShowLog(std::wstring key) {
  if (!m_pCore) return false;
  void* component = nullptr;
  if (m_pCore->QueryComponent(L"ILogConfig", &component) != 0 || !component) return false;
  IAPP_interface::ILogConfig* config = static_cast<IAPP_interface::ILogConfig*>(component);
  const IAPP_interface::LogConfigInfo info = config->GetLogConfig(key);
  if (!info.enabled) return false;
  m_logLevel = info.level;
  // The key becomes part of the name: "net" gives a file ending in "(net).log".
  m_logFilePath = Util::FilePathUtil::GetAppDataLogPath() +
                  Util::FilePathUtil::GetAppLogFileName() + L"(" + key + L").log";
  return true;
}

int CLogSetting::GetLogLevel() const { return m_logLevel; }

std::wstring CLogSetting::GetLogFilePath() const { return m_logFilePath; }
