/*
 * Frees what a posted result carries and turns server text into fixed wide fields. ReleaseRespMsg
 * ends a post: it frees the payload, then passes the context to ReleaseTaskContext. Converters
 * copy text with CopyUtf8ToWide first and decode the field in place afterwards.
 */
#include "ReqCommon.h"

#include <cstdlib>
#include <cstring>

#include "TextConvert.h"

void ReleaseTaskContext(ReqTaskContext* context) {
  if (!context) return;
  // Must run before free, because the routine gets pointers into the block.
  if (context->release) context->release(context, &context->param1, &context->param2);
  std::free(context);
}

ReqTaskContext* NewTaskContext(const char* tag) {
  ReqTaskContext* ctx = static_cast<ReqTaskContext*>(std::calloc(1, sizeof(ReqTaskContext)));
  if (ctx && tag) SetReqTaskTag(ctx, tag);
  return ctx;
}

void ReleaseRespMsg(unsigned long /*id*/, void*& /*p1*/, void*& p2, void*& p3, void*& p4,
                    bool construct, void* userData) {
  if (construct) return;
  RespFreeFn freeFn = reinterpret_cast<RespFreeFn>(userData);
  if (freeFn && p2) freeFn(p2, reinterpret_cast<uintptr_t>(p3));
  // Cleared so that a repeated call finds nothing to free.
  p2 = nullptr;
  if (p4) {
    ReleaseTaskContext(static_cast<ReqTaskContext*>(p4));
    p4 = nullptr;
  }
}

void DeleteRespText(void* payload, uintptr_t /*countOrValue*/) {
  delete static_cast<std::wstring*>(payload);
}

void CopyUtf8ToWide(const char* utf8, wchar_t* field, size_t width, size_t limit) {
  if (!utf8 || !field || width == 0) return;
  wchar_t* wide = nullptr;
  int n = lo_Utf82W(&wide, utf8);
  if (n <= 0 || !wide) {
    std::free(wide);
    return;
  }
  // One place is kept for the NUL: width 32 with limit 16 allows 16 characters, width 16 allows
  // 15.
  size_t max = width - 1;
  if (limit != 0 && limit < max) max = limit;
  size_t len = wcslen(wide);
  if (len > max) len = max;
  std::wmemcpy(field, wide, len);
  field[len] = L'\0';
  std::free(wide);
}

static void ReplaceAll(std::wstring& text, const wchar_t* from, const wchar_t* to) {
  const size_t fromLen = wcslen(from);
  const size_t toLen = wcslen(to);
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::wstring::npos) {
    text.replace(pos, fromLen, to);
    pos += toLen;  // the replacement is not scanned again in this step
  }
}

std::wstring DecodeDisplayText(const std::wstring& text) {
  std::wstring out = text;
  // Runs first, so "&amp;lt;" becomes "&lt;" here and "<" in the next step.
  ReplaceAll(out, L"&amp;", L"&");
  ReplaceAll(out, L"&lt;", L"<");
  ReplaceAll(out, L"&gt;", L">");
  ReplaceAll(out, L"&nbsp;", L" ");
  return out;
}

void DecodeDisplayField(wchar_t* field, size_t width) {
  if (!field || width == 0) return;
  std::wstring decoded = DecodeDisplayText(std::wstring(field));
  // Supplies the NUL, since the copy below takes at most width - 1 characters.
  std::wmemset(field, L'\0', width);
  size_t len = decoded.size() < width - 1 ? decoded.size() : width - 1;
  std::wmemcpy(field, decoded.data(), len);
}

void SetIdentityFlags(int identity, bool* flags) {
  if (identity <= 0 || !flags) return;
  // Identity 5 (binary 101) sets flags 0 and 2; the rest keep their values.
  for (int k = 0; k < 6; ++k)
    if (identity & (1 << k)) flags[k] = true;
}
