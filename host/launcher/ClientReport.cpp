/*
 * Sends a usage report for a client event, combining the program's version with the channel and
 * user id taken from the main frame component, when the core set beforehand offers one.
 */
#include "ClientReport.h"

#include <string>

#include <windows.h>

#include "IOrboMainFrame.h"
#include "StatReport.h"
#include "util/StringEncoding.h"
#include "util/UtilVersion.h"

namespace {
IAPP_interface::IAppCore* g_reportCore = nullptr;
}

void SetReportCore(IAPP_interface::IAppCore* core) { g_reportCore = core; }

void ReportClientEvent(int eventId, int64_t onlineSeconds) {
  Util::UtilVersion version;
  if (!version.Read(nullptr)) return;  // without a version nothing is sent
  const std::string versionText = Util::StringEncoding::unicodeToUtf8(version.GetVersionString(-1));

  // This channel and user id 0 go out when no core is set or the main frame is absent; a null user
  // record keeps id 0 but still uses the frame's channel.
  std::wstring channel = L"BBWQOG-5987";
  int64_t userId = 0;
  void* p = nullptr;
  if (g_reportCore != nullptr && g_reportCore->QueryComponent(L"core_OrboMainFrame", &p) == 0) {
    IOrboMainFrame* mainFrame = static_cast<IOrboMainFrame*>(p);
    channel = mainFrame->GetChannelId();
    if (const RespMyInfo* info = mainFrame->GetUserInfo()) userId = info->masterId;
  }
  SendPvReport(Util::StringEncoding::unicodeToUtf8(channel).c_str(), eventId, onlineSeconds, userId,
               versionText.c_str());
}
