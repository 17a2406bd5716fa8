// The COM basics the page bridge and the start-up code use: counted
// initialisation, GUIDs, BSTR, VARIANT, IUnknown and IDispatch. There is no
// class registry: CoCreateInstance always reports REGDB_E_CLASSNOTREG.
#pragma once

#include <cstring>

#include "win32/types.h"

// Declares the data types and interfaces through which a script host and an object call each
// other. A caller packs arguments into VARIANTs held by DISPPARAMS, turns a member name into a
// DISPID with GetIDsOfNames and passes both to Invoke, which answers through a result VARIANT or
// an EXCEPINFO. The vt tag ties it together: it says which union member holds the value and what
// VariantClear has to free. Interface lifetime follows reference counts.
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004L)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// A bytewise comparison is right only while GUID has no padding: fields of 4, 2, 2 and 8 bytes
// make 16 that all count.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
#define GUID_NULL IID_NULL

// Per-thread counted initialisation; the first call on a thread gives S_OK,
// later ones S_FALSE; CoUninitialize undoes one call.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; returns the characters written
// with the terminator, 0 when the buffer is shorter than 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);

struct IUnknown {
  // A pointer returned on success carries its own reference, which the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so an object can't be deleted through an interface pointer and must go by Release;
  // non-virtual, so it adds no slot to the three-method vtable.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object);

// BSTR: length-prefixed wide text; the length is in characters.
BSTR SysAllocString(const OLECHAR* text);
// The explicit length lets the text hold embedded nulls, where SysAllocString would stop.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
// True is -1 (all 16 bits set), so test against VARIANT_FALSE rather than comparing with 1 or
// TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  // A flag combined with a base type: VT_BYREF | VT_I4 is 0x4003, and the union then holds a
  // pointer to the value.
  VT_BYREF = 0x4000,
};

struct IDispatch;
// The four 16-bit words fill 8 bytes, so the union starts at offset 8, aligned for its 64-bit
// members.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    struct tagVARIANT* pvarVal;
    PVOID byref;
  };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;

// These read or assign a member without checking vt, so set or test the tag as well.
#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)

// Frees nothing: use it on fresh storage before VariantClear or VariantCopy reads vt, since on a
// live value it leaks the contents.
void VariantInit(VARIANTARG* variant);
// Frees a BSTR, releases an interface; leaves VT_EMPTY.
HRESULT VariantClear(VARIANTARG* variant);
// Deep copy: BSTRs are duplicated, interfaces AddRef'd.
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);

typedef LONG DISPID;
typedef DISPID MEMBERID;
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// Arguments are stored last first: for f(a, b, c), cArgs is 3, rgvarg[0] is c and rgvarg[2] is a.
typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

// Meaningful when Invoke returns DISP_E_EXCEPTION; the caller then frees the three BSTRs.
typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  HRESULT scode;
} EXCEPINFO;

struct ITypeInfo;  // never provided; GetTypeInfo answers E_NOTIMPL

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count,
                                                  LCID lcid, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;
