// The shell's taskbar list interface. There is no class registry here, so
// CoCreateInstance of CLSID_TaskbarList fails and callers go without it.
#pragma once

#include "windows.h"

extern const CLSID CLSID_TaskbarList;
extern const IID IID_ITaskbarList;

struct ITaskbarList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTab(HWND hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND hwnd) = 0;

 protected:
  ~ITaskbarList() = default;
};
