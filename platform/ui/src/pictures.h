// Pictures from outside the skin (avatars, gift icons, adverts written into
// the picture cache at run time): decoded on worker threads, never on a
// window thread, and kept within one process-wide memory budget.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/UIImageDecode.h"
#include "ui/UIManager.h"

namespace DuiLib {

// Every picture decode of the process (skin and outside, refusals included).
std::atomic<size_t>& UiImageDecodes();

// Wakes the paint manager or CPictureRequest registered under `client` (any
// thread): its window hears that pictures it waited for are ready. Defined
// with the managers.
void UiWakePictureClient(uint64_t client);
// A number naming a new client to the store; managers and requests share it.
uint64_t UiNewPictureClient();
// Wakes the CPictureRequest registered under `client`; false when there is
// none. Defined with the requests.
bool UiWakePictureRequest(uint64_t client);
// The picture a live CPictureRequest holds for this key, if any.
std::shared_ptr<const TImageInfo> UiRequestHeldPicture(const std::pair<std::wstring, DWORD>& key);
// Outside pictures are keyed by their path with one separator kind.
std::wstring UiPictureKeyName(const wchar_t* name);

// The shared store of decoded outside pictures. A manager asks with Lookup
// on its window thread; a picture not decoded yet is queued for a worker and
// the manager is woken when it is ready. Entries are shared by all managers,
// so each picture counts once against the budget.
//
// A decode nobody waits for any more (every asking window gone, the file
// forgotten, the workers stopped) stops at its next work charge. A decode
// that turns out long (past kLongAfter units) needs the one long lane: while
// another worker holds it, the decode is put off to the long queue, taken
// when the lane is free. So long pictures, whoever sends them, never hold
// more than one worker, and the other always serves the pictures that wait;
// a put-off decode loses at most kLongAfter units of work. (The store knows
// files, not the hosts they came from: the cost is what it can tell apart.)
class CPictureStore {
 public:
  static CPictureStore& Get();

  // (normalised file name, mask colour)
  using Key = std::pair<std::wstring, DWORD>;

  // The decoded picture, marked as shown now; null while it is decoded
  // (`client` is woken when it is ready; `pending` is set), or when it is
  // missing (`missing` is set) or refused.
  std::shared_ptr<const TImageInfo> Lookup(const Key& key, uint64_t client, bool* missing,
                                           bool* pending = nullptr);
  // The ready picture of `key`, marked as shown now; never queues a decode.
  std::shared_ptr<const TImageInfo> Find(const Key& key);
  // Forgets every picture of this file (all masks), ready, refused or
  // pending, so the next use reads the file again. True when any was known.
  bool Forget(const std::wstring& name);
  // A manager that goes away is no longer woken.
  void DropClient(uint64_t client);

  void SetBudget(size_t bytes);
  size_t Budget() const;
  void SetDecodeHook(std::function<void(const std::wstring&)> hook);
  void SetLongHook(std::function<void(const std::wstring&, bool)> hook);
  CPaintManagerUI::TPictureStats Stats() const;
  // Stops and joins the workers; decodes in progress stop at their next
  // charge, and they and the queued requests are dropped, their windows
  // woken to ask again. Workers start again with the next request, unless
  // `forGood` (the process is exiting): then nothing starts them again.
  void Stop(bool forGood = false);

  // Pictures held outside the store (a player's cache) in the same budget.
  bool TakeShared(size_t bytes);
  void GiveShared(size_t bytes);

  // Work after which a decode needs the long lane: a 16th of the default
  // budget, 5-60 ms of CPU; an avatar or icon costs a hundredth of it.
  static constexpr unsigned long long kLongAfter = TImageDecodeWork::kDefaultBudget / 16;

 private:
  CPictureStore() = default;
  enum class EState { kPending = 1, kReady, kRefused };
  struct TEntry {
    EState state = EState::kPending;
    std::string stamp;  // of the file when it was read
    std::shared_ptr<const TImageInfo> info;
    size_t bytes = 0;
    uint64_t lastShown = 0;
    uint64_t generation = 0;  // a forgotten entry's late result is dropped
    std::vector<uint64_t> waiting;
    // Set when nobody waits for the pending decode any more.
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct TJob {
    Key key;
    uint64_t generation;
  };

  void StartWorkers_L();
  void Queue_L(const Key& key, TEntry& e);
  void WorkerMain();
  bool TakeLongLane();
  void Install(const TJob& job, std::string stamp, std::unique_ptr<TImageInfo> info, bool read,
               EImageRefusal why, bool ownsLane);
  // Drops least recently shown ready pictures (never `keep`) until `incoming`
  // more bytes fit; what is dropped goes to `freed`, released unlocked.
  void MakeRoom_L(size_t incoming, const TEntry* keep,
                  std::vector<std::shared_ptr<const TImageInfo>>* freed);
  void TrimRefusals_L();

  mutable std::mutex m_lock;  // guards everything below
  std::condition_variable m_wake;
  std::map<Key, TEntry> m_entries;
  std::deque<TJob> m_queue;
  std::deque<TJob> m_longQueue;  // put off until the long lane is free
  bool m_longBusy = false;       // a worker holds the long lane
  std::vector<std::thread> m_workers;
  bool m_stop = false;
  bool m_exiting = false;  // stopped for good
  size_t m_inFlight = 0;
  size_t m_budget = CPaintManagerUI::kDefaultPictureBudgetBytes;
  size_t m_heldBytes = 0;
  size_t m_sharedBytes = 0;  // held outside the store (TakeShared)
  size_t m_refusedCount = 0;
  uint64_t m_tick = 0;
  uint64_t m_nextGeneration = 1;
  size_t m_decodes = 0;
  size_t m_evictions = 0;
  size_t m_refusals = 0;
  std::function<void(const std::wstring&)> m_hook;
  std::function<void(const std::wstring&, bool)> m_longHook;
};

}  // namespace DuiLib
