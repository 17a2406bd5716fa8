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
// else the first processor's name in /proc/cpuinfo, else the machine type.
std::wstring GetCpuNameText();
// The processor's name in the text of /proc/cpuinfo ("model name", else the
// fields other architectures name it by); empty when none is there.
std::wstring CpuNameFromCpuInfo(const std::string& text);
std::wstring GetTotalMemoryText();
