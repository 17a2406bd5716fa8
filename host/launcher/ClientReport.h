// The launcher's start and exit usage reports.
#pragma once

#include <cstdint>

#include "IAppCore.h"

// The core the reports ask for the main window's channel and user.
void SetReportCore(IAPP_interface::IAppCore* core);
// Sends the report of an event with the seconds online.
void ReportClientEvent(int eventId, int64_t onlineSeconds);
