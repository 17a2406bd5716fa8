// A core that only keeps components by name: what a plug-in or service under
// test registers, queries and unregisters, with events going nowhere. The
// cookie of a registration is the component itself.
#pragma once

#include <map>
#include <string>

#include "IAppCore.h"

namespace zavo_test {

class ComponentRegistry : public IAPP_interface::IAppCore {
 public:
  // Refuses a missing name or component and a name already taken.
  void* RegisterComponent(const wchar_t* name, void* component) override {
    if (!name || !component || components.count(name)) return nullptr;
    components[name] = component;
    return component;
  }
  int UnregisterComponent(void* cookie) override {
    for (auto it = components.begin(); it != components.end(); ++it) {
      if (it->second == cookie) {
        components.erase(it);
        return 0;
      }
    }
    return -1;
  }
  int QueryComponent(const wchar_t* name, void** out) override {
    auto it = components.find(name ? name : L"");
    if (it == components.end()) return -1;
    *out = it->second;
    return 0;
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }

  std::map<std::wstring, void*> components;
};

}  // namespace zavo_test
