#include "pictures.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace DuiLib {

std::string UiResourceStamp(const wchar_t* name);
void UiReportPictureOnce(const wchar_t* name, const char* what);

namespace {

// Two workers: a costly picture does not hold up the others, and the
// window thread keeps a core on a two-core machine.
constexpr size_t kWorkers = 2;
// Refusals are remembered by name and stamp only; past this many the least
// recently asked for are forgotten (and would be decoded again if asked).
constexpr size_t kMaxRefusals = 4096;

std::atomic<size_t> g_liveBytes{0};

size_t DecodedBytes(const TImageInfo& info) {
  size_t bytes = sizeof(TImageInfo);
  for (cairo_surface_t* s : info.frames)
    bytes += static_cast<size_t>(cairo_image_surface_get_stride(s)) *
             static_cast<size_t>(cairo_image_surface_get_height(s));
  return bytes;
}

// A decoded picture whose memory is counted while anyone holds it: the
// store, or a paint that still draws it after the store dropped it.
std::shared_ptr<const TImageInfo> Counted(std::unique_ptr<TImageInfo> info, size_t bytes) {
  g_liveBytes += bytes;
  return std::shared_ptr<const TImageInfo>(info.release(), [bytes](const TImageInfo* p) {
    delete p;
    g_liveBytes -= bytes;
  });
}

}  // namespace

std::atomic<size_t>& UiImageDecodes() {
  static std::atomic<size_t> count{0};
  return count;
}

CPictureStore& CPictureStore::Get() {
  // Never destroyed: windows may ask for pictures while statics go away.
  // The workers are stopped and joined at exit, before later statics die.
  static CPictureStore* store = [] {
    auto* s = new CPictureStore();
    std::atexit([] { CPictureStore::Get().Stop(true); });
    return s;
  }();
  return *store;
}

std::shared_ptr<const TImageInfo> CPictureStore::Find(const Key& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_entries.find(key);
  if (it == m_entries.end() || it->second.state != EState::kReady) return nullptr;
  it->second.lastShown = ++m_tick;
  return it->second.info;
}

std::shared_ptr<const TImageInfo> CPictureStore::Lookup(const Key& key, uint64_t client,
                                                        bool* missing, bool* pending) {
  if (missing) *missing = false;
  if (pending) *pending = false;
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_entries.find(key);
  if (it != m_entries.end()) {
    TEntry& e = it->second;
    switch (e.state) {
      case EState::kReady:
        e.lastShown = ++m_tick;
        return e.info;
      case EState::kPending:
        if (client && std::find(e.waiting.begin(), e.waiting.end(), client) == e.waiting.end())
          e.waiting.push_back(client);
        if (pending) *pending = true;
        // Given up on (nobody waited) and asked for again: a decode anew.
        if (e.cancel && e.cancel->load()) Queue_L(key, e);
        return nullptr;
      case EState::kRefused:
        // A file written again gets another try.
        e.lastShown = ++m_tick;
        if (UiResourceStamp(key.first.c_str()) == e.stamp) return nullptr;
        --m_refusedCount;
        m_entries.erase(it);
        break;
    }
  }
  // A missing file is not queued: it may still be on its way, and a stat is
  // all it costs to look again at the next paint.
  if (UiResourceStamp(key.first.c_str()).empty()) {
    if (missing) *missing = true;
    return nullptr;
  }
  TEntry& e = m_entries[key];
  e.state = EState::kPending;
  e.lastShown = ++m_tick;
  if (client) e.waiting.push_back(client);
  if (pending) *pending = true;
  Queue_L(key, e);
  return nullptr;
}

// A decode of the pending entry: a new generation drops any earlier one.
void CPictureStore::Queue_L(const Key& key, TEntry& e) {
  e.generation = m_nextGeneration++;
  e.cancel = std::make_shared<std::atomic<bool>>(false);
  m_queue.push_back(TJob{key, e.generation});
  StartWorkers_L();
  m_wake.notify_one();
}

bool CPictureStore::Forget(const std::wstring& name) {
  std::vector<std::shared_ptr<const TImageInfo>> freed;
  std::vector<uint64_t> wake;
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_entries.lower_bound(Key(name, 0));
         it != m_entries.end() && it->first.first == name;) {
      TEntry& e = it->second;
      any = true;
      if (e.state == EState::kReady) {
        m_heldBytes -= e.bytes;
        freed.push_back(std::move(e.info));
      } else if (e.state == EState::kRefused) {
        --m_refusedCount;
      } else {
        // Those waiting ask again, for the file as it is now; the queued or
        // running decode stops and is dropped by its generation.
        wake.insert(wake.end(), e.waiting.begin(), e.waiting.end());
        if (e.cancel) e.cancel->store(true);
      }
      it = m_entries.erase(it);
    }
  }
  freed.clear();
  for (uint64_t client : wake) UiWakePictureClient(client);
  return any;
}

void CPictureStore::DropClient(uint64_t client) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& kv : m_entries) {
    TEntry& e = kv.second;
    auto& w = e.waiting;
    const size_t before = w.size();
    w.erase(std::remove(w.begin(), w.end(), client), w.end());
    // The last window waiting for it is gone: its decode stops.
    if (e.state == EState::kPending && before > 0 && w.empty() && e.cancel) e.cancel->store(true);
  }
}

void CPictureStore::SetBudget(size_t bytes) {
  std::vector<std::shared_ptr<const TImageInfo>> freed;
  std::lock_guard<std::mutex> lock(m_lock);
  m_budget = bytes ? bytes : CPaintManagerUI::kDefaultPictureBudgetBytes;
  MakeRoom_L(0, nullptr, &freed);
  // `freed` is released after the lock (declared first, destroyed last).
}

size_t CPictureStore::Budget() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_budget;
}

void CPictureStore::SetDecodeHook(std::function<void(const std::wstring&)> hook) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_hook = std::move(hook);
}

void CPictureStore::SetLongHook(std::function<void(const std::wstring&, bool)> hook) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_longHook = std::move(hook);
}

CPaintManagerUI::TPictureStats CPictureStore::Stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  CPaintManagerUI::TPictureStats s;
  s.heldBytes = m_heldBytes;
  s.liveBytes = g_liveBytes.load();
  s.budgetBytes = m_budget;
  for (const auto& kv : m_entries)
    if (kv.second.state == EState::kReady) ++s.pictures;
  s.refused = m_refusedCount;
  s.sharedBytes = m_sharedBytes;
  s.pending = m_queue.size() + m_longQueue.size() + m_inFlight;
  s.decodes = m_decodes;
  s.evictions = m_evictions;
  s.refusals = m_refusals;
  return s;
}

void CPictureStore::Stop(bool forGood) {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    if (forGood) m_exiting = true;
    // The decodes in progress stop at their next charge.
    for (auto& kv : m_entries)
      if (kv.second.state == EState::kPending && kv.second.cancel) kv.second.cancel->store(true);
    workers.swap(m_workers);
    m_wake.notify_all();
  }
  for (auto& t : workers) t.join();
  std::vector<uint64_t> wake;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_longBusy = false;
    // Queued requests, those queued while the workers were joined too, are
    // dropped; their windows are told, and ask again if they still show them.
    for (const std::deque<TJob>* queue : {&m_queue, &m_longQueue}) {
      for (const TJob& job : *queue) {
        auto it = m_entries.find(job.key);
        if (it == m_entries.end() || it->second.generation != job.generation) continue;
        wake.insert(wake.end(), it->second.waiting.begin(), it->second.waiting.end());
        m_entries.erase(it);
      }
    }
    m_queue.clear();
    m_longQueue.clear();
  }
  // At exit nobody is left to ask again.
  if (!forGood)
    for (uint64_t client : wake) UiWakePictureClient(client);
}

bool CPictureStore::TakeShared(size_t bytes) {
  // `freed` is released after the lock (declared first, destroyed last).
  std::vector<std::shared_ptr<const TImageInfo>> freed;
  std::lock_guard<std::mutex> lock(m_lock);
  MakeRoom_L(bytes, nullptr, &freed);
  if (m_heldBytes + m_sharedBytes + bytes > m_budget) return false;
  m_sharedBytes += bytes;
  return true;
}

void CPictureStore::GiveShared(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_sharedBytes -= std::min(bytes, m_sharedBytes);
}

void CPictureStore::StartWorkers_L() {
  if (!m_workers.empty() || m_stop || m_exiting) return;
  for (size_t i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { WorkerMain(); });
}

bool CPictureStore::TakeLongLane() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_longBusy) return false;
  m_longBusy = true;
  return true;
}

void CPictureStore::WorkerMain() {
  pthread_setname_np(pthread_self(), "ui-pictures");
  for (;;) {
    TJob job;
    bool ownsLane = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(const std::wstring&)> hook;
    std::function<void(const std::wstring&, bool)> longHook;
    std::vector<uint64_t> wake;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait(lock, [this] {
        return m_stop || !m_queue.empty() || (!m_longBusy && !m_longQueue.empty());
      });
      if (m_stop) return;
      // Pictures not yet known to be long go first; a long one waits for
      // the lane, and runs holding it.
      if (!m_queue.empty()) {
        job = m_queue.front();
        m_queue.pop_front();
      } else {
        job = m_longQueue.front();
        m_longQueue.pop_front();
        m_longBusy = ownsLane = true;
      }
      auto it = m_entries.find(job.key);
      if (it == m_entries.end() || it->second.generation != job.generation ||
          (it->second.cancel && it->second.cancel->load())) {
        // Forgotten or given up on while queued: nothing to do.
        if (it != m_entries.end() && it->second.generation == job.generation) {
          wake.swap(it->second.waiting);
          m_entries.erase(it);
        }
        if (ownsLane) m_longBusy = false;
        m_wake.notify_all();
      } else {
        ++m_inFlight;
        hook = m_hook;
        longHook = m_longHook;
        cancel = it->second.cancel;
      }
    }
    if (!cancel) {
      for (uint64_t client : wake) UiWakePictureClient(client);
      continue;
    }
    if (hook) hook(job.key.first);
    // A put-off decode runs holding the lane from its start.
    if (ownsLane && longHook) longHook(job.key.first, true);
    // Taken before reading: a file that changes afterwards gets another try.
    std::string stamp = UiResourceStamp(job.key.first.c_str());
    std::string bytes;
    std::unique_ptr<TImageInfo> info;
    TImageDecodeWork work;
    work.cancel = cancel.get();
    if (!ownsLane) {
      work.longAfter = kLongAfter;
      work.onLong = [this, &ownsLane, &longHook, &job] {
        ownsLane = TakeLongLane();
        if (longHook) longHook(job.key.first, ownsLane);
        return ownsLane;
      };
    }
    const bool read = CPaintManagerUI::LoadResource(job.key.first.c_str(), &bytes);
    if (read) {
      ++UiImageDecodes();
      info = UiDecodeImage(bytes, job.key.second, &work);
    }
    Install(job, std::move(stamp), std::move(info), read, work.refusal, ownsLane);
  }
}

void CPictureStore::Install(const TJob& job, std::string stamp, std::unique_ptr<TImageInfo> info,
                            bool read, EImageRefusal why, bool ownsLane) {
  std::vector<std::shared_ptr<const TImageInfo>> freed;
  std::vector<uint64_t> wake;
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (read) ++m_decodes;
    if (ownsLane) {
      m_longBusy = false;
      m_wake.notify_all();
    }
    auto it = m_entries.find(job.key);
    if (it == m_entries.end() || it->second.generation != job.generation ||
        it->second.state != EState::kPending) {
      info.reset();  // forgotten meanwhile (the file is being replaced)
    } else if (!info && read && why == EImageRefusal::kDeferred) {
      // Long, while the lane was taken: again when it is free.
      m_longQueue.push_back(job);
      m_wake.notify_one();
    } else if (!info && read && why == EImageRefusal::kCancelled) {
      // Nobody waited for it: not remembered as refused. Whoever asks now
      // asks again.
      wake.swap(it->second.waiting);
      m_entries.erase(it);
    } else {
      TEntry& e = it->second;
      wake.swap(e.waiting);
      e.stamp = std::move(stamp);
      e.lastShown = ++m_tick;
      const size_t bytes = info ? DecodedBytes(*info) : 0;
      if (!info || bytes > m_budget) {
        // Remembered by name and stamp only, so paints do not decode it
        // again until the file changes.
        refusal = !read  ? "cannot be read"
                  : info ? "is larger than the picture budget"
                         : "cannot be decoded";
        info.reset();
        e.state = EState::kRefused;
        ++m_refusedCount;
        ++m_refusals;
        TrimRefusals_L();
      } else {
        MakeRoom_L(bytes, &e, &freed);
        e.info = Counted(std::move(info), bytes);
        e.bytes = bytes;
        e.state = EState::kReady;
        m_heldBytes += bytes;
      }
    }
  }
  freed.clear();
  if (refusal) UiReportPictureOnce(job.key.first.c_str(), refusal);
  for (uint64_t client : wake) UiWakePictureClient(client);
  // Counted as pending until its windows' wake-ups are posted, so that a
  // wait for quiet sees the work until the messages are in their queues.
  std::lock_guard<std::mutex> lock(m_lock);
  --m_inFlight;
}

void CPictureStore::MakeRoom_L(size_t incoming, const TEntry* keep,
                               std::vector<std::shared_ptr<const TImageInfo>>* freed) {
  while (m_heldBytes + m_sharedBytes + incoming > m_budget) {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      const TEntry& e = it->second;
      if (e.state != EState::kReady || &e == keep) continue;
      if (oldest == m_entries.end() || e.lastShown < oldest->second.lastShown) oldest = it;
    }
    if (oldest == m_entries.end()) return;
    // Dropped entirely: shown again, it is decoded again.
    m_heldBytes -= oldest->second.bytes;
    freed->push_back(std::move(oldest->second.info));
    m_entries.erase(oldest);
    ++m_evictions;
  }
}

void CPictureStore::TrimRefusals_L() {
  while (m_refusedCount > kMaxRefusals) {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->second.state != EState::kRefused) continue;
      if (oldest == m_entries.end() || it->second.lastShown < oldest->second.lastShown) oldest = it;
    }
    if (oldest == m_entries.end()) return;
    m_entries.erase(oldest);
    --m_refusedCount;
  }
}

void UiSetPictureLongHook(std::function<void(const std::wstring& name, bool holdsLane)> hook) {
  CPictureStore::Get().SetLongHook(std::move(hook));
}

bool UiTakePictureBudget(size_t bytes) { return CPictureStore::Get().TakeShared(bytes); }

void UiGivePictureBudget(size_t bytes) { CPictureStore::Get().GiveShared(bytes); }

}  // namespace DuiLib
