// The application core's contracts: component registry, event manager and
// the plug-in entry points. Every plug-in compiles against this header.
#pragma once

namespace IAPP_interface {

// Ids of the shared event space.
enum : unsigned long {
  E_EVENT_HCODE_HANDLERS_CLEAR = 0,
  E_EVENT_HCODE_COMPONENT_REGISTERED = 1,
  E_EVENT_HCODE_COMPONENT_UNREGISTERED = 2,
  E_EVENT_HCODE_EXIT = 100,
  E_EVENT_HCODE_LOGIN = 101,
  E_EVENT_HCODE_LOGOUT = 102,
  E_EVENT_HCODE_PRE_EXIT = 103,
  E_EVENT_HCODE_SYSTEM = 104,
  E_EVENT_HCODE_ORBO_CMD_RESULT = 901,
  E_EVENT_HCODE_ORBO_CMD_ERROR = 903,
};

// Six handler levels, 0 to 5.
typedef int EventLevel;
enum { EVENT_LEVEL_COUNT = 6 };

// (first level << 16) | last level.
typedef unsigned long EventLevelRange;
inline EventLevelRange MakeEventLevelRange(unsigned first, unsigned last) {
  return (static_cast<unsigned long>(first & 0xFFFF) << 16) | (last & 0xFFFF);
}
enum : unsigned long {
  EVENT_RANGE_ALL = 5,         // levels 0 to 5
  EVENT_RANGE_UP_TO_FOUR = 4,  // levels 0 to 4
};

class IEventHandler {
 public:
  virtual int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) = 0;

 protected:
  ~IEventHandler() = default;
};

// Component "core_eventmagr". No virtual destructor: the core destroys the
// manager by its concrete type.
class IEvent {
 public:
  virtual int AddHandler(int level, IEventHandler* handler) = 0;
  virtual int RemoveHandler(IEventHandler* handler) = 0;
  virtual int SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                        unsigned long levelRange) = 0;
  virtual int PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                        unsigned long levelRange) = 0;

 protected:
  ~IEvent() = default;
};

class IAppCore {
 public:
  virtual void* RegisterComponent(const wchar_t* name, void* component) = 0;
  virtual int UnregisterComponent(void* cookie) = 0;
  virtual int QueryComponent(const wchar_t* name, void** out) = 0;
  virtual int SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                        unsigned long levelRange) = 0;
  virtual int PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                        unsigned long levelRange) = 0;
  virtual ~IAppCore() = default;
};

}  // namespace IAPP_interface

// Plug-in entry points (C linkage), resolved by name with GetProcAddress.
extern "C" {
typedef int (*PFN_Dll_Startup)(IAPP_interface::IAppCore* core);
typedef int (*PFN_Dll_Shutdown)();  // result ignored by every caller
typedef IAPP_interface::IAppCore* (*PFN_Instance_CreateIAppCore)();
typedef void (*PFN_Instance_DestroyIAppCore)();
}

#define ZAVO_EXPORT extern "C" __attribute__((visibility("default")))
