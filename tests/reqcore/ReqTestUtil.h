// Helpers shared by the request-core tests: a recording observer that keeps
// every post and releases it like the message queue would, and caller
// contexts whose releases are counted.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IOrboReqCore.h"
#include "ReqCommon.h"

namespace reqtest {

// Replies are written with single quotes for readability.
inline std::string J(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\'') c = '"';
  return out;
}

// Counts context releases by param1.
class ReleaseCounter {
 public:
  static ReleaseCounter& Get() {
    static ReleaseCounter instance;
    return instance;
  }
  static void Release(ReqTaskContext* ctx, uintptr_t* param1, uintptr_t* param2) {
    Get().Add(*param1, ctx ? ctx->tag : "");
    (void)param2;
  }
  void Add(uintptr_t key, const std::string& tag) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_count[key] += 1;
    m_tag[key] = tag;
  }
  int Count(uintptr_t key) {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_count[key];
  }
  std::string Tag(uintptr_t key) {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_tag[key];
  }

 private:
  std::mutex m_lock;
  std::map<uintptr_t, int> m_count;
  std::map<uintptr_t, std::string> m_tag;
};

inline uintptr_t NextKey() {
  static std::mutex lock;
  static uintptr_t next = 1000;
  std::lock_guard<std::mutex> lk(lock);
  return ++next;
}

inline ReqTaskContext MakeContext(const char* tag, uintptr_t key) {
  // param2 is a pointer-sized value that does not fit 32 bits.
  return MakeReqTaskContext(tag, key, ~key, &ReleaseCounter::Release);
}

// A heap context, as the request core hands out, whose release is counted
// under `key`.
inline ReqTaskContext* NewCountedContext(const char* tag, uintptr_t key) {
  ReqTaskContext* ctx = NewTaskContext(tag);
  *ctx = MakeContext(tag, key);
  return ctx;
}

struct Posted {
  unsigned msgId = 0;
  unsigned taskId = 0;
  void* payload = nullptr;
  uintptr_t count = 0;
  ReqTaskContext* context = nullptr;
  IAPP_msgqueue::MsgParamFn paramFn = nullptr;
  RespFreeFn freeFn = nullptr;
};

class RecordingObserver : public IRespObserver {
 public:
  ~RecordingObserver() { ReleaseAll(); }
  int Post(unsigned msgId, unsigned taskId, void* payload, uintptr_t countOrValue,
           ReqTaskContext* context, IAPP_msgqueue::MsgParamFn paramFn, RespFreeFn freeFn) override {
    std::lock_guard<std::mutex> lk(m_lock);
    posts.push_back(Posted{msgId, taskId, payload, countOrValue, context, paramFn, freeFn});
    return 0;
  }
  int PostRecord(const RespPostArgs* a) override {
    return Post(a->msgId, a->taskId, a->payload, a->countOrValue, a->context, a->paramFn,
                a->freeFn);
  }
  // What the queue does after delivery.
  void ReleaseAll() {
    std::lock_guard<std::mutex> lk(m_lock);
    for (Posted& p : posts) {
      void* p1 = reinterpret_cast<void*>(static_cast<uintptr_t>(p.taskId));
      void* p2 = p.payload;
      void* p3 = reinterpret_cast<void*>(p.count);
      void* p4 = p.context;
      if (p.paramFn) p.paramFn(p.msgId, p1, p2, p3, p4, false, reinterpret_cast<void*>(p.freeFn));
    }
    posts.clear();
  }

  std::mutex m_lock;
  std::vector<Posted> posts;
};

}  // namespace reqtest
