// The envelope of messages exchanged between processes: a kind and a wide
// text written as one line of compact JSON:
//   {"IPC_CONTENT_CONTENT":"<utf-8>","IPC_CONTENT_SUB_TYPE":<int>,
//    "IPC_CONTENT_TYPE":"IPC_CONTENT_TYPE"}
// and a registry of command-worker creators by command name.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "OrboCommApi.h"

enum E_IPC_TYPE : int {
  E_IPC_TYPE_NONE = 0,
};

class ORBOCOMM_API IPCContentImpl {
 public:
  // Envelopes longer than this are refused unread.
  static const size_t kMaxEnvelopeBytes = 1024 * 1024;

  IPCContentImpl() = default;
  static IPCContentImpl& GetInstance();

  E_IPC_TYPE getType() const;
  void setType(E_IPC_TYPE type);
  std::wstring getCotent() const;
  void setCotent(const std::wstring& content);

  // Always true.
  bool toString(std::string& out) const;
  // False for anything that is not a well-formed envelope; the type is taken
  // as soon as it has been read, the content only when all is well.
  bool fromString(const std::string& text);

 private:
  std::wstring m_content;
  E_IPC_TYPE m_type = E_IPC_TYPE_NONE;
};

namespace ipc {

class IPluginJsonCoder {
 public:
  virtual ~IPluginJsonCoder() = default;
};

class ORBOCOMM_API CmdWorkerFactory {
 public:
  typedef std::function<IPluginJsonCoder*()> Creator;

  static CmdWorkerFactory& instace();
  // Empty when no creator is registered under the name.
  boost::shared_ptr<IPluginJsonCoder> createCmd(const std::string& name) const;

 private:
  CmdWorkerFactory() = default;
  std::map<std::string, Creator> m_creators;
};

}  // namespace ipc
