// Log switches of the plug-in list, offered by the launcher as the component
// "ILogConfig" (its CLogConfig): whether a log key is enabled and at which level.
#pragma once

#include <string>

namespace IAPP_interface {

struct LogConfigInfo {
  bool enabled = false;
  int level = 7;
};

// No virtual destructor: the launcher owns its one CLogConfig.
class ILogConfig {
 public:
  // The stored switches of the key, or {false, 7} for a key never set.
  virtual LogConfigInfo GetLogConfig(std::wstring key) = 0;
  // Stores the switches unless the key is set already (the first one wins).
  virtual void SetLogConfig(std::wstring key, bool enabled, int level) = 0;

 protected:
  ~ILogConfig() = default;
};

}  // namespace IAPP_interface
