// Whether a log key is switched on in the plug-in list ("ILogConfig"), and if
// so at which level and into which file.
#pragma once

#include <string>

#include "IAppCore.h"
#include "OrboCommApi.h"

class ORBOCOMM_API CLogSetting {
 public:
  explicit CLogSetting(IAPP_interface::IAppCore* core);

  // True when the key is enabled; then level and file path are updated. False
  // without a core or "ILogConfig", or when disabled (nothing changes).
  bool ShowLog(std::wstring key);
  int GetLogLevel() const;
  // The log folder, the application log name, "(", the key, ").log".
  std::wstring GetLogFilePath() const;

 private:
  IAPP_interface::IAppCore* m_pCore;
  std::wstring m_logFilePath;
  int m_logLevel = 7;
};
