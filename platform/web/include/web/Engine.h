// The real web engine behind a page host, when the page host's thread shows
// its windows on a desktop: a WebKitGTK view in the module zavo_webkit.so,
// loaded only then, so headless runs never load WebKit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace web {

class CVar;

// What the engine tells the page host. Every call comes on the page host's
// thread, never from inside a call the page host is waiting on.
class IEngineSink {
 public:
  virtual ~IEngineSink() = default;
  // The page moves to another address (link, form, script); true lets it.
  virtual bool EngineBeforeNavigate(const std::wstring& url) = 0;
  // The page asks for a new window.
  virtual void EngineNewWindow(const std::wstring& url) = 0;
  // A document of that address now shows (its load may still run).
  virtual void EngineCommitted(const std::wstring& url) = 0;
  // That document has loaded.
  virtual void EngineFinished(const std::wstring& url) = 0;
  // A key pressed in the page; true when the client took it.
  virtual bool EngineKey(const MSG& msg) = 0;
  // A right click in the page; true when the client suppressed the menu.
  virtual bool EngineContextMenu(POINT pt) = 0;
  // `window.external.name(args...)` from a frame of `frameOrigin`.
  virtual HRESULT EngineExternalCall(const std::wstring& frameOrigin, const std::wstring& name,
                                     const std::vector<CVar>& args, VARIANT* result) = 0;
  // Where the view goes: the top-level window, the rectangle in that
  // window's coordinates, and whether it shows. False: nowhere yet.
  virtual bool EnginePlacement(HWND* top, RECT* rect, bool* visible) = 0;
  // The origin whose pages get the bridge ("scheme://host:port").
  virtual std::wstring EngineWebHost() const = 0;
};

// One engine view. Loads only http and https addresses.
class IEngineView {
 public:
  virtual ~IEngineView() = default;
  virtual void Load(const std::wstring& url) = 0;
  virtual void Reload() = 0;
  // Runs the client's own script in the page; no result.
  virtual void RunScript(const std::wstring& code) = 0;
  // Calls the page's function `name` with string arguments passed as
  // values. With `result`, waits (bounded) for its value as text.
  virtual HRESULT CallFunction(const std::wstring& name, const std::vector<std::wstring>& args,
                               std::wstring* result) = 0;
  // The value of a script expression of the client's own as text, waited
  // for (bounded).
  virtual HRESULT Evaluate(const std::wstring& expression, std::wstring* result) = 0;
  // The page host's placement changed (EnginePlacement tells the new one).
  virtual void UpdatePlacement() = 0;
  // How many messages the page's `window.external` calls came in so far
  // (calls made together share one).
  virtual uint64_t BridgeMessages() const = 0;
};

// A view for the calling thread when it shows its windows on a desktop and
// the engine module loads; null otherwise (headless).
IEngineView* CreateEngineView(IEngineSink* sink);

// Only these schemes ever load in the engine.
bool IsLoadableAddress(const std::wstring& url);

}  // namespace web
