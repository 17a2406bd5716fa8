// Installation and removal of the crash reporter.
#pragma once

#include <string>

// Installs the crash reporter; installed receives true on success. Reports
// left by an earlier crash are uploaded in the background.
void InstallCrashReport(bool& installed);
// Removes it again; called on every way out after a successful install.
void UninstallCrashReport();

std::wstring GetCrashUploadUrl();

std::wstring GetExeVersionText();
std::wstring GetNetbiosMacText();
std::wstring GetCrashReportFolder();
// The processor's name: the system's registry value where there is one,
// else the name the system describes (win32::ProcessorName).
std::wstring GetCpuNameText();
std::wstring GetTotalMemoryText();
