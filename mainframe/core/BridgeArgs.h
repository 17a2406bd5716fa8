// Reading the arguments of a page's `window.external` call.
#pragma once

#include <windows.h>

#include <string>

#include "web/PageHost.h"

namespace mainframe {

// The i-th argument (call order) as a 32-bit integer; 0 when absent or not a number.
inline int ArgInt(const DISPPARAMS* params, UINT i) {
  const VARIANT* v = web::Argument(params, i);
  if (!v) return 0;
  switch (v->vt) {
    case VT_I2:
      return v->iVal;
    case VT_I4:
    case VT_INT:
      return v->lVal;
    case VT_UI4:
    case VT_UINT:
      return static_cast<int>(v->ulVal);
    case VT_I8:
      return static_cast<int>(v->llVal);
    case VT_R4:
      return static_cast<int>(v->fltVal);
    case VT_R8:
      return (v->dblVal >= -2147483648.0 && v->dblVal < 2147483648.0) ? static_cast<int>(v->dblVal)
                                                                      : 0;
    case VT_BOOL:
      return v->boolVal ? 1 : 0;
    default:
      return 0;
  }
}

// As a double; false when absent or not a number.
inline bool ArgDouble(const DISPPARAMS* params, UINT i, double* out) {
  const VARIANT* v = web::Argument(params, i);
  if (!v) return false;
  switch (v->vt) {
    case VT_I2:
      *out = v->iVal;
      return true;
    case VT_I4:
    case VT_INT:
      *out = v->lVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      *out = v->ulVal;
      return true;
    case VT_I8:
      *out = static_cast<double>(v->llVal);
      return true;
    case VT_R4:
      *out = v->fltVal;
      return true;
    case VT_R8:
      *out = v->dblVal;
      return true;
    default:
      return false;
  }
}

inline std::wstring ArgText(const DISPPARAMS* params, UINT i) {
  const VARIANT* v = web::Argument(params, i);
  if (!v || v->vt != VT_BSTR || !v->bstrVal) return std::wstring();
  return v->bstrVal;
}

inline UINT ArgCount(const DISPPARAMS* params) { return params ? params->cArgs : 0; }

}  // namespace mainframe
