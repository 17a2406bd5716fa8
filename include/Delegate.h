// Util::Delegate: the system's multicast callback.
//
// An object exposes a delegate member; others bind (object, member function)
// pairs to it with operator+=; the owner fires it and every binding runs,
// oldest first, the result being that of the binding added last.
//
//   m_OnDone += std::make_pair(this, &CMyClass::OnDone);
//   m_OnDone += std::make_pair(sharedSelf, &CMyClass::OnDone);  // keeps it alive
//   m_OnDone -= std::make_pair(this, &CMyClass::OnDone);
//
// Header-only so that every deliverable sees one definition.
//
// Firing takes a snapshot of the bindings under the lock and runs them with
// the lock released, so a binding may add or remove bindings of the same
// delegate, or post elsewhere, without deadlock. A binding removed before its
// turn in a running firing is skipped; nodes stay alive until no snapshot
// refers to them. With PolicyMultiThreaded, a removal (operator-=, Clear,
// operator=) made on one thread waits until other threads have finished
// running the removed binding, so the caller may free the object once the
// removal returns. The wait is skipped when the removing thread is itself
// firing this delegate (waiting there could deadlock two firing threads);
// no new call of the binding starts after the removal in any case.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace Util {

namespace delegate_detail {

// The raw object pointer of a binding: a plain pointer, or the pointer held
// by a counted reference (boost::shared_ptr, std::shared_ptr).
template <typename T>
inline const void* RawObject(T* p) {
  return static_cast<const void*>(p);
}
template <typename P>
inline auto RawObject(const P& p) -> decltype(static_cast<const void*>(p.get())) {
  return static_cast<const void*>(p.get());
}

}  // namespace delegate_detail

// Delegates fired and changed on one thread: no lock.
struct PolicySingleThreaded {
  struct Sync {
    static constexpr bool kThreaded = false;
    void lock() {}
    void unlock() {}
    void WaitLocked() {}
    void NotifyAll() {}
  };
};

// Delegates changed on one thread and fired on another.
struct PolicyMultiThreaded {
  struct Sync {
    static constexpr bool kThreaded = true;
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // Called with the lock held; returns with it held. Woken by every
    // binding that finishes on any thread.
    void WaitLocked() {
      std::unique_lock<std::mutex> lk(m_mutex, std::adopt_lock);
      m_cv.wait(lk);
      lk.release();
    }
    void NotifyAll() { m_cv.notify_all(); }

   private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
  };
};

template <typename Signature, typename Policy = PolicySingleThreaded>
class Delegate;

template <typename R, typename... Args, typename Policy>
class Delegate<R(Args...), Policy> {
 public:
  class DelegateImplBase {
   public:
    DelegateImplBase() = default;
    virtual ~DelegateImplBase() = default;
    // A new node equal to this one, with no successor; null when no memory.
    virtual DelegateImplBase* Clone() const = 0;
    virtual R Invoke(Args... args) = 0;

    DelegateImplBase* m_pNext = nullptr;

   private:
    friend class Delegate;
    // Guarded by the owning delegate's lock. One reference for the list, one
    // for each firing snapshot that still has to reach this node.
    unsigned m_nRefs = 1;
    bool m_bRemoved = false;

    DelegateImplBase(const DelegateImplBase&) = delete;
    DelegateImplBase& operator=(const DelegateImplBase&) = delete;
  };

  // The one node kind: Pair is std::pair<Object, MemberFn>, Object a raw or
  // counted pointer to the object.
  template <typename Pair>
  class DelegateImpl : public DelegateImplBase {
   public:
    explicit DelegateImpl(const Pair& pair) : m_pair(pair) {}
    DelegateImplBase* Clone() const override { return new (std::nothrow) DelegateImpl(m_pair); }
    R Invoke(Args... args) override { return ((*m_pair.first).*(m_pair.second))(args...); }
    bool Equals(const Pair& other) const {
      return delegate_detail::RawObject(m_pair.first) == delegate_detail::RawObject(other.first) &&
             m_pair.second == other.second;
    }

   private:
    Pair m_pair;
  };

  Delegate() = default;

  Delegate(const Delegate& other) {
    std::lock_guard<Sync> lk(other.m_sync);
    m_pFirst = CloneDelegateList(other.m_pFirst, nullptr);
  }

  Delegate& operator=(const Delegate& other) {
    if (this == &other) return *this;
    DelegateImplBase* copy;
    {
      std::lock_guard<Sync> lk(other.m_sync);
      copy = CloneDelegateList(other.m_pFirst, nullptr);
    }
    DelegateImplBase* old;
    {
      std::lock_guard<Sync> lk(m_sync);
      old = m_pFirst;
      m_pFirst = copy;
    }
    RetireList(old);
    return *this;
  }

  ~Delegate() { FreeDelegateList(m_pFirst); }

  // Delete every binding.
  void Clear() {
    DelegateImplBase* old;
    {
      std::lock_guard<Sync> lk(m_sync);
      old = m_pFirst;
      m_pFirst = nullptr;
    }
    RetireList(old);
  }

  // Add a binding; an equal binding already present makes this a no-op, and
  // so does a failed allocation.
  template <typename Object, typename MemberFn>
  void operator+=(const std::pair<Object, MemberFn>& binding) {
    typedef DelegateImpl<std::pair<Object, MemberFn>> Impl;
    std::lock_guard<Sync> lk(m_sync);
    if (FindLocked(binding, nullptr)) return;
    Impl* node = new (std::nothrow) Impl(binding);
    if (!node) return;
    node->m_pNext = m_pFirst;
    m_pFirst = node;
  }

  // Remove one equal binding; true when one was removed.
  template <typename Object, typename MemberFn>
  bool operator-=(const std::pair<Object, MemberFn>& binding) {
    DelegateImplBase* node = nullptr;
    {
      std::lock_guard<Sync> lk(m_sync);
      DelegateImplBase** link = nullptr;
      node = FindLocked(binding, &link);
      if (!node) return false;
      *link = node->m_pNext;
      node->m_pNext = nullptr;
    }
    RetireList(node);
    return true;
  }

  template <typename Object, typename MemberFn>
  bool Contains(const std::pair<Object, MemberFn>& binding) const {
    std::lock_guard<Sync> lk(m_sync);
    return FindLocked(binding, nullptr) != nullptr;
  }

  bool IsEmpty() const {
    std::lock_guard<Sync> lk(m_sync);
    return m_pFirst == nullptr;
  }
  bool operator!() const { return IsEmpty(); }
  explicit operator bool() const { return !IsEmpty(); }
  bool IsMulticast() const {
    std::lock_guard<Sync> lk(m_sync);
    return m_pFirst != nullptr && m_pFirst->m_pNext != nullptr;
  }

  // Call every binding, oldest first; the result is that of the last one
  // called (R's default when none).
  R operator()(Args... args) const {
    Frame frame(*this);
    return InvokeDelegateList(frame, args...);
  }

 private:
  typedef typename Policy::Sync Sync;

  // One running firing: its snapshot (oldest binding first) and the node it
  // is running now. Linked into the delegate while it runs; guarded by the
  // lock. Small lists need no allocation.
  class Frame {
   public:
    explicit Frame(const Delegate& owner) : m_owner(owner) {
      std::lock_guard<Sync> lk(owner.m_sync);
      for (DelegateImplBase* n = owner.m_pFirst; n; n = n->m_pNext) ++m_count;
      if (m_count > kInline) {
        m_heap.reset(new DelegateImplBase*[m_count]);
        m_nodes = m_heap.get();
      }
      size_t i = m_count;
      for (DelegateImplBase* n = owner.m_pFirst; n; n = n->m_pNext) {
        ++n->m_nRefs;
        m_nodes[--i] = n;
      }
      // Bindings in the list are never removed ones: the oldest runs first,
      // chosen in this same hold of the lock.
      if (m_count != 0) m_pCurrent = m_nodes[0];
      m_pNextFrame = owner.m_pFrames;
      owner.m_pFrames = this;
    }

    ~Frame() {
      DelegateImplBase* dead = nullptr;
      {
        std::lock_guard<Sync> lk(m_owner.m_sync);
        m_pCurrent = nullptr;
        for (; m_pos < m_count; ++m_pos) ReleaseLocked(m_nodes[m_pos], &dead);
        for (Frame** link = &m_owner.m_pFrames; *link; link = &(*link)->m_pNextFrame) {
          if (*link == this) {
            *link = m_pNextFrame;
            break;
          }
        }
        m_owner.m_sync.NotifyAll();
      }
      FreeDelegateList(dead);
    }

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    static constexpr size_t kInline = 8;
    const Delegate& m_owner;
    std::thread::id m_tid = std::this_thread::get_id();
    DelegateImplBase* m_inline[kInline];
    std::unique_ptr<DelegateImplBase*[]> m_heap;
    DelegateImplBase** m_nodes = m_inline;
    size_t m_count = 0;
    size_t m_pos = 0;  // next node to run; nodes before it are released
    DelegateImplBase* m_pCurrent = nullptr;
    Frame* m_pNextFrame = nullptr;
  };

  // Runs the frame's snapshot in order, skipping bindings removed meanwhile.
  // The release of a finished binding and the choice of the next one share
  // one hold of the lock.
  static R InvokeDelegateList(Frame& frame, Args... args) {
    typename std::conditional<std::is_void<R>::value, int, R>::type result{};
    const Delegate& self = frame.m_owner;
    DelegateImplBase* done = nullptr;           // the binding that just ran, still referenced
    DelegateImplBase* node = frame.m_pCurrent;  // chosen with the snapshot
    while (true) {
      if (!node) {
        DelegateImplBase* dead = nullptr;
        {
          std::lock_guard<Sync> lk(self.m_sync);
          if (done) {
            frame.m_pCurrent = nullptr;
            ReleaseLocked(done, &dead);
            ++frame.m_pos;
            self.m_sync.NotifyAll();
            done = nullptr;
          }
          while (frame.m_pos < frame.m_count && frame.m_nodes[frame.m_pos]->m_bRemoved)
            ReleaseLocked(frame.m_nodes[frame.m_pos++], &dead);
          if (!dead && frame.m_pos < frame.m_count) {
            node = frame.m_nodes[frame.m_pos];
            frame.m_pCurrent = node;
          }
        }
        if (dead) {
          // Freed outside the lock: a counted object's destructor may use
          // this delegate, even remove the next binding, so the next one is
          // chosen afresh afterwards.
          FreeDelegateList(dead);
          continue;
        }
        if (!node) break;
      }
      // Until it returns, the node is the frame's current one (a removal on
      // another thread waits for it); a throwing binding leaves the rest to
      // the frame's destructor.
      if constexpr (std::is_void<R>::value) {
        node->Invoke(args...);
      } else {
        result = node->Invoke(args...);
      }
      done = node;
      node = nullptr;
    }
    if constexpr (!std::is_void<R>::value) return result;
  }

  // Clone in list order; a null clone ends the copy there; a throwing clone
  // frees the partial copy and passes the exception on.
  static DelegateImplBase* CloneDelegateList(DelegateImplBase* first, DelegateImplBase** last) {
    DelegateImplBase* head = nullptr;
    DelegateImplBase* tail = nullptr;
    try {
      for (DelegateImplBase* n = first; n; n = n->m_pNext) {
        DelegateImplBase* c = n->Clone();
        if (!c) break;
        c->m_pNext = nullptr;
        if (tail)
          tail->m_pNext = c;
        else
          head = c;
        tail = c;
      }
    } catch (...) {
      FreeDelegateList(head);
      throw;
    }
    if (last) *last = tail;
    return head;
  }

  static void FreeDelegateList(DelegateImplBase* first) {
    while (first) {
      DelegateImplBase* next = first->m_pNext;
      delete first;
      first = next;
    }
  }

  // Drops one reference; a node with none left is chained onto *dead.
  static void ReleaseLocked(DelegateImplBase* node, DelegateImplBase** dead) {
    if (--node->m_nRefs == 0) {
      node->m_pNext = *dead;
      *dead = node;
    }
  }

  template <typename Pair>
  DelegateImplBase* FindLocked(const Pair& binding, DelegateImplBase*** linkOut) const {
    typedef DelegateImpl<Pair> Impl;
    // Nodes of other binding kinds are skipped, not treated as the end, so a
    // list that mixes kinds still finds every equal binding.
    for (DelegateImplBase** link = &m_pFirst; *link; link = &(*link)->m_pNext) {
      Impl* impl = dynamic_cast<Impl*>(*link);
      if (impl && impl->Equals(binding)) {
        if (linkOut) *linkOut = link;
        return *link;
      }
    }
    return nullptr;
  }

  // Marks an unlinked list removed, waits for other threads to leave the
  // removed bindings, and frees the nodes that no firing still refers to.
  void RetireList(DelegateImplBase* list) {
    if (!list) return;
    DelegateImplBase* dead = nullptr;
    {
      std::lock_guard<Sync> lk(m_sync);
      for (DelegateImplBase* n = list; n;) {
        DelegateImplBase* next = n->m_pNext;
        n->m_bRemoved = true;
        ReleaseLocked(n, &dead);
        n = next;
      }
      if (Sync::kThreaded) {
        while (MustWaitLocked()) m_sync.WaitLocked();
      }
    }
    FreeDelegateList(dead);
  }

  bool MustWaitLocked() const {
    const std::thread::id me = std::this_thread::get_id();
    bool running = false;
    for (Frame* f = m_pFrames; f; f = f->m_pNextFrame) {
      if (f->m_tid == me) return false;  // re-entrant removal: see the file comment
      if (f->m_pCurrent && f->m_pCurrent->m_bRemoved) running = true;
    }
    return running;
  }

  // The most recently added binding first. Guarded by m_sync.
  mutable DelegateImplBase* m_pFirst = nullptr;
  mutable Frame* m_pFrames = nullptr;
  mutable Sync m_sync;
};

}  // namespace Util
