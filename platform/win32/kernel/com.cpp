// COM basics: counted initialisation, GUIDs, BSTR and VARIANT.
#include "win32/com.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "win32/errors.h"

const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {
// Counted per thread, so each thread has to balance its own initialise and uninitialise calls.
thread_local int t_com_count = 0;
}  // namespace

// Both results are success codes, so a caller that gets S_FALSE also owes a CoUninitialize. The
// threading mode is ignored.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_com_count++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_com_count > 0) --t_com_count;
}

HRESULT OleInitialize(LPVOID reserved) { return CoInitialize(reserved); }
void OleUninitialize() { CoUninitialize(); }

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return E_FAIL;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Only the upper four bits are replaced: AB becomes 4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  // The bytes are joined high byte first, which puts the version digit at the front of the third
  // group that StringFromGUID2 prints.
  guid->Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  guid->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

// The text has 32 digits, 4 hyphens and 2 braces; with the terminator that makes the 39 required
// and returned.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < 39) return 0;
  swprintf(buffer, static_cast<size_t>(size), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
           guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return 39;
}

// Every class is reported as not registered, and the out pointer is cleared so the caller does not
// use a stale one.
HRESULT CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
  if (object) *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

// A BSTR points just past a 32-bit length (in characters) and ends with a
// terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  auto* block = static_cast<char*>(malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t n = length;
  memcpy(block, &n, sizeof n);
  BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  if (text)
    wmemcpy(s, text, length);
  else
    wmemset(s, 0, length);
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(wcslen(text)));
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // Copies before freeing, so text may point into the old string, and a failed allocation leaves
  // *bstr as it was. Null text frees the old string and stores null.
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  // Steps back over the length to the address malloc returned.
  if (bstr) free(reinterpret_cast<char*>(bstr) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t n;
  memcpy(&n, reinterpret_cast<char*>(bstr) - sizeof(uint32_t), sizeof n);
  return n;
}

void VariantInit(VARIANTARG* variant) {
  if (!variant) return;
  memset(variant, 0, sizeof *variant);
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant) {
  if (!variant) return E_INVALIDARG;
  // A by-reference variant does not own what it points to, so it is only reset.
  if (!(variant->vt & VT_BYREF)) {
    switch (variant->vt) {
      case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
      case VT_DISPATCH:
        if (variant->pdispVal) variant->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (variant->punkVal) variant->punkVal->Release();
        break;
      default:
        break;
    }
  }
  // The reset drops the released pointer, so clearing the variant again releases nothing twice.
  VariantInit(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (!destination || !source) return E_INVALIDARG;
  // Without this check, clearing the destination would destroy the source before it is copied.
  if (destination == source) return S_OK;
  VariantClear(destination);
  *destination = *source;
  if (source->vt & VT_BYREF) return S_OK;
  switch (source->vt) {
    case VT_BSTR:
      if (source->bstrVal) {
        destination->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!destination->bstrVal) {
          // Leaves an empty variant rather than a VT_BSTR that holds null.
          VariantInit(destination);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_DISPATCH:
      // The structure copy made a second holder of the pointer, and each one's VariantClear will
      // call Release.
      if (source->pdispVal) source->pdispVal->AddRef();
      break;
    case VT_UNKNOWN:
      if (source->punkVal) source->punkVal->AddRef();
      break;
    default:
      break;
  }
  return S_OK;
}
