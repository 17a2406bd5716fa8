// The listed users in rank order, as compact records kept in blocks that
// each know their count and the sum of their rows' heights. Placing a user,
// removing one, finding a user's rank or y and the rank at a y cost a walk
// of the blocks (a few hundred at most) plus one block, never a walk of
// every user: the list window builds controls only for the rows in view.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

class CUserRowOrder {
 public:
  // What the list remembers of a listed user beyond his record.
  struct Entry {
    int64_t masterId = 0;
    int64_t sortNum = 0;
    int16_t nameWidth = 0;     // "vertical_name" width fixed when the row was first built
    uint8_t height = 0;        // 32, or 46 with a room-number picture
    uint8_t managerBadge = 0;  // kBadgeFromRecord, kBadgeShown or kBadgeHidden
  };
  enum { kBadgeFromRecord = 0, kBadgeShown = 1, kBadgeHidden = 2 };

  CUserRowOrder();
  ~CUserRowOrder();

  size_t Count() const { return m_count; }
  int TotalHeight() const { return m_height; }
  bool Contains(int64_t masterId) const { return m_where.count(masterId) != 0; }
  Entry* Find(int64_t masterId);

  // Before the first entry of a smaller sortNum, so equal ones keep their
  // arrival order. False when the user is listed already.
  bool Insert(const Entry& entry);
  bool Remove(int64_t masterId);
  void Clear();
  // Entries already in rank order (a whole list built at once).
  void Assign(const std::vector<Entry>& ranked);

  // Rank of a listed user, -1 when not listed.
  int RankOf(int64_t masterId) const;
  // Top of the row at a rank (the total height past the last).
  int YOf(int rank) const;
  // Rank of the row covering y (0 above the top, Count() past the end).
  int RankAt(int y) const;
  // The entry at a rank, null outside [0, Count()): a walk of the blocks.
  const Entry* At(int rank) const;
  // Calls f(entry) for ranks [first, last) in order, without copying them.
  template <class F>
  void ForRange(int first, int last, F f) const {
    if (first < 0) first = 0;
    if (last > static_cast<int>(m_count)) last = static_cast<int>(m_count);
    if (first >= last) return;
    int blockFirst = 0;
    size_t b = BlockOfRank(first, &blockFirst);
    size_t i = static_cast<size_t>(first - blockFirst);
    for (int rank = first; rank < last && b < m_blocks.size(); ++rank) {
      f(m_blocks[b]->entries[i]);
      if (++i == m_blocks[b]->entries.size()) {
        ++b;
        i = 0;
      }
    }
  }

  // Entries looked at to place new ones over the order's life.
  uint64_t Visited() const { return m_visited; }

 private:
  struct Block {
    std::vector<Entry> entries;
    int height = 0;
  };
  // The block that holds rank `rank` and the rank of its first entry.
  size_t BlockOfRank(int rank, int* firstRank) const;
  size_t IndexOf(const Block* block) const;
  void Split(size_t index);

  std::vector<std::unique_ptr<Block>> m_blocks;
  // Pooled: a node per listed user, freed with the pool's few blocks.
  std::pmr::unsynchronized_pool_resource m_whereMemory;
  std::pmr::unordered_map<int64_t, Block*> m_where{&m_whereMemory};
  size_t m_count = 0;
  int m_height = 0;
  uint64_t m_visited = 0;
};
