// A kit window with the Flash control hosting the player movie, for the
// display tests: it loads the movie named by ZAVO_PROBE_MOVIE, hands it the
// address in ZAVO_PROBE_URL through the player's call ("play", or the call
// named by ZAVO_PROBE_CALL) once the movie is loaded, and appends what
// happens to the file named by ZAVO_PROBE_OUT, one line each: "play:ok" or
// "play:refused", and every call the movie makes ("call:NAME", and
// "time:SECONDS" for the time it reports). Once the file named by
// ZAVO_PROBE_STOP_FILE exists it calls "stop" and reports "stopped".
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProbeWindow.h"
#include "UIFlash.h"
#include "UIlib.h"

using namespace DuiLib;

namespace {

const wchar_t kSkin[] =
    L"<Window size=\"320,240\" caption=\"0,0,0,30\">"
    L"<VerticalLayout bkcolor=\"#FF2060A0\">"
    L"<Label name=\"caption\" height=\"30\" text=\"Player\" textcolor=\"#FFFFFFFF\" "
    L"bkcolor=\"#FF103050\"/>"
    L"<Flash name=\"flashUI\"/>"
    L"</VerticalLayout></Window>";

const UINT_PTR kStopTimer = 7;

class CStreamProbe : public CProbeSkinWindow, public CFlashEventHandler {
 public:
  CStreamProbe() : CProbeSkinWindow(kSkin, L"ZavoStreamProbe") {}

 protected:
  void InitWindow() override {
    m_flash = static_cast<CFlashUI*>(m_PaintManager.FindControl(L"flashUI"));
    if (!m_flash || !m_flash->CreateFlash()) {
      Report("noflash");
      return;
    }
    m_flash->SetFlashEventHandler(this);
    const std::wstring movie = Utf8ToWide(ProbeEnv("ZAVO_PROBE_MOVIE"));
    Report(SUCCEEDED(m_flash->GetFlash()->LoadMovie(0, movie.c_str())) ? "loaded" : "noload");
    SetTimer(m_hWnd, kStopTimer, 100, nullptr);
  }

  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    if (uMsg == WM_TIMER && wParam == kStopTimer) {
      struct stat st {};
      const std::string stopFile = ProbeEnv("ZAVO_PROBE_STOP_FILE");
      if (!stopFile.empty() && stat(stopFile.c_str(), &st) == 0) {
        KillTimer(m_hWnd, kStopTimer);
        const HRESULT hr =
            m_flash->GetFlash()->CallFunction(flash::BuildInvoke(L"stop", {}).c_str(), nullptr);
        Report(SUCCEEDED(hr) ? "stopped" : "stop:failed");
      }
      bHandled = TRUE;
      return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }

  HRESULT OnReadyStateChange(long state) override {
    if (state != flash::en_ReadyComplete || m_asked) return S_OK;
    m_asked = true;
    const std::wstring request = flash::BuildInvoke(Utf8ToWide(ProbeEnv("ZAVO_PROBE_CALL", "play")),
                                                    {Utf8ToWide(ProbeEnv("ZAVO_PROBE_URL"))});
    const HRESULT hr = m_flash->GetFlash()->CallFunction(request.c_str(), nullptr);
    Report(SUCCEEDED(hr) ? "play:ok" : "play:refused");
    return S_OK;
  }

  HRESULT FlashCall(const wchar_t* request) override {
    std::wstring name;
    std::vector<std::wstring> args;
    if (!flash::ParseInvoke(request ? request : L"", &name, &args)) return S_OK;
    if (name == L"FlashPlayTime" && !args.empty())
      Report("time:" + WideToUtf8(args[0]));
    else
      Report("call:" + WideToUtf8(name));
    return S_OK;
  }

 private:
  CFlashUI* m_flash = nullptr;
  bool m_asked = false;
};

}  // namespace

int main() {
  CStreamProbe wnd;
  if (!ShowProbe(wnd, L"Player")) return 2;
  PumpProbe();
  Report("quit");
  return 0;
}
