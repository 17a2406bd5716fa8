// Shared building blocks of the request core: the posting interface, the release
// routines of result payloads and the text helpers of the converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "IMsgQueue.h"
#include "IOrboReqCore.h"

// The module name of every log line of the request core.
#define REQCORE_LOG_MODULE "OrboReqCore"

// Frees a result payload (p2) after delivery; second argument: p3.
typedef void (*RespFreeFn)(void* payload, uintptr_t countOrValue);

// The seven values of one post.
struct RespPostArgs {
  unsigned msgId;
  unsigned taskId;
  void* payload;
  uintptr_t countOrValue;
  ReqTaskContext* context;
  IAPP_msgqueue::MsgParamFn paramFn;
  RespFreeFn freeFn;
};

// Hands a result to the UI thread. The context and the payload belong to the
// call from then on: delivered and released, or released at once.
class IRespObserver {
 public:
  virtual int Post(unsigned msgId, unsigned taskId, void* payload, uintptr_t countOrValue,
                   ReqTaskContext* context, IAPP_msgqueue::MsgParamFn paramFn,
                   RespFreeFn freeFn) = 0;
  virtual int PostRecord(const RespPostArgs* args) = 0;

 protected:
  ~IRespObserver() = default;
};

// The MsgParamFn of every post: after delivery or discard it frees the
// payload with the RespFreeFn in userData, then releases and frees the context.
void ReleaseRespMsg(unsigned long id, void*& p1, void*& p2, void*& p3, void*& p4, bool construct,
                    void* userData);

// Releases a context copy: its release routine, then free().
void ReleaseTaskContext(ReqTaskContext* context);

// A zeroed context copy (malloc'd) tagged with at most 63 characters of tag.
ReqTaskContext* NewTaskContext(const char* tag);

// One release routine per record type: every record (single or array) is
// made with array new and value-initialised by NewRespArray<T>.
template <class T>
T* NewRespArray(size_t count) {
  if (count == 0) return nullptr;
  return new (std::nothrow) T[count]();
}
template <class T>
void DeleteRespArray(void* payload, uintptr_t /*countOrValue*/) {
  delete[] static_cast<T*>(payload);
}
// Text payloads ("msg", "obj" texts): a std::wstring made with new.
void DeleteRespText(void* payload, uintptr_t countOrValue);

// Text copy into a fixed field of width N: at most min(limit, N - 1)
// characters, then NUL; an unconvertible value leaves the field unchanged.
void CopyUtf8ToWide(const char* utf8, wchar_t* field, size_t width, size_t limit = 0);
template <size_t N>
inline void CopyUtf8ToWide(const std::string& utf8, wchar_t (&field)[N], size_t limit = 0) {
  CopyUtf8ToWide(utf8.c_str(), field, N, limit);
}
// "&amp;", then "&lt;", "&gt;", "&nbsp;" replaced, each step over the whole text.
std::wstring DecodeDisplayText(const std::wstring& text);
// Decodes a field in place (decoding never lengthens a text).
void DecodeDisplayField(wchar_t* field, size_t width);
template <size_t N>
inline void DecodeDisplayField(wchar_t (&field)[N]) {
  DecodeDisplayField(field, N);
}
// For identity > 0: flag k = true when bit k is set (k = 0..5).
void SetIdentityFlags(int identity, bool* flags);
// The low 32 bits of a number, as a signed int.
inline int Low32(int64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }
