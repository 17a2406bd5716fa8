/*
 * Keeps the listed users in falling sortNum, cut into blocks, so that ranks and row positions are
 * found by skipping whole blocks by their count and height. A map leads from a user to his block,
 * and the blocks are held by pointer, so they keep their address when the block list shifts.
 * Insert, Remove, Split and Assign must change the entries, the map, the block heights and the
 * totals together. No empty block may stay, because Insert reads the last entry of the blocks it
 * probes.
 */
#include "UserRowOrder.h"

#include <algorithm>

namespace {

// Blocks hold between a few and 2 * kBlock entries: a walk of the blocks
// and one of a block stay short at any crowd size.
const size_t kBlock = 128;

}  // namespace

CUserRowOrder::CUserRowOrder() = default;
CUserRowOrder::~CUserRowOrder() = default;

// The pointer goes into a block's vector, so it holds only until the next change of the order.
// Changing sortNum or height through it would leave the order and the height sums behind; remove
// the user and insert him again for that.
CUserRowOrder::Entry* CUserRowOrder::Find(int64_t masterId) {
  auto it = m_where.find(masterId);
  if (it == m_where.end()) return nullptr;
  for (Entry& e : it->second->entries)
    if (e.masterId == masterId) return &e;
  return nullptr;
}

// Gives the number of blocks when the block is not in the list.
size_t CUserRowOrder::IndexOf(const Block* block) const {
  for (size_t i = 0; i < m_blocks.size(); ++i)
    if (m_blocks[i].get() == block) return i;
  return m_blocks.size();
}

bool CUserRowOrder::Insert(const Entry& entry) {
  if (Contains(entry.masterId)) return false;
  if (m_blocks.empty()) {
    auto block = std::make_unique<Block>();
    block->entries.push_back(entry);
    block->height = entry.height;
    m_where[entry.masterId] = block.get();
    m_blocks.push_back(std::move(block));
    ++m_count;
    m_height += entry.height;
    return true;
  }
  // The first block holding a smaller sortNum (its last entry is smallest);
  // none: the new entry goes last.
  size_t lo = 0, hi = m_blocks.size();
  // Blocks ending in 70, 50 and 40 with a new 70: the first does not end below 70, the second
  // does, so the entry goes into the second, after the 70s at its start.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    ++m_visited;
    if (m_blocks[mid]->entries.back().sortNum < entry.sortNum)
      hi = mid;
    else
      lo = mid + 1;
  }
  // When no block ends in a smaller sortNum, the last block is taken and the search below yields
  // its end.
  const size_t b = lo < m_blocks.size() ? lo : m_blocks.size() - 1;
  std::vector<Entry>& entries = m_blocks[b]->entries;
  size_t first = 0, last = entries.size();
  while (first < last) {
    const size_t mid = first + (last - first) / 2;
    ++m_visited;
    if (entries[mid].sortNum < entry.sortNum)
      last = mid;
    else
      first = mid + 1;
  }
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(first), entry);
  m_blocks[b]->height += entry.height;
  m_where[entry.masterId] = m_blocks[b].get();
  ++m_count;
  m_height += entry.height;
  // At 257 entries the block is cut into 128 and 129.
  if (entries.size() > 2 * kBlock) Split(b);
  return true;
}

void CUserRowOrder::Split(size_t index) {
  Block& full = *m_blocks[index];
  auto half = std::make_unique<Block>();
  const auto middle = full.entries.begin() + static_cast<std::ptrdiff_t>(full.entries.size() / 2);
  half->entries.assign(middle, full.entries.end());
  full.entries.erase(middle, full.entries.end());
  for (const Entry& e : half->entries) {
    half->height += e.height;
    // The moved users must point to the new block, or Find, RankOf and Remove would look for them
    // in the old one.
    m_where[e.masterId] = half.get();
  }
  full.height -= half->height;
  // The new block goes right behind the old one to keep the rank order. Moving the owner does not
  // move the block, so the pointers just stored stay good.
  m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(half));
}

bool CUserRowOrder::Remove(int64_t masterId) {
  auto it = m_where.find(masterId);
  if (it == m_where.end()) return false;
  Block* block = it->second;
  m_where.erase(it);
  auto& entries = block->entries;
  auto e = std::find_if(entries.begin(), entries.end(),
                        [masterId](const Entry& x) { return x.masterId == masterId; });
  if (e != entries.end()) {
    block->height -= e->height;
    m_height -= e->height;
    --m_count;
    entries.erase(e);
  }
  const size_t index = IndexOf(block);
  // An empty block is dropped at once. One with fewer than 32 entries takes in the next if both
  // fit in 256: 31 and 200 join, 31 and 230 stay apart. The last block has no next and may stay
  // small.
  if (entries.empty()) {
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(index));
  } else if (entries.size() < kBlock / 4 && index + 1 < m_blocks.size() &&
             m_blocks[index + 1]->entries.size() + entries.size() <= 2 * kBlock) {
    // A block emptied by leaves joins the next, so the blocks stay few.
    Block& next = *m_blocks[index + 1];
    // The map is turned to the surviving block before the next one is destroyed.
    for (const Entry& x : next.entries) m_where[x.masterId] = block;
    entries.insert(entries.end(), next.entries.begin(), next.entries.end());
    block->height += next.height;
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  }
  return true;
}

void CUserRowOrder::Clear() {
  m_blocks.clear();
  m_where.clear();
  m_count = 0;
  m_height = 0;
}

// Nothing is sorted or checked here: the input must be in falling sortNum with each user once, or
// the searches and the count go wrong.
void CUserRowOrder::Assign(const std::vector<Entry>& ranked) {
  Clear();
  m_where.reserve(ranked.size());
  // Blocks start at half their limit, leaving room for 128 more entries before a split. 300 users
  // give blocks of 128, 128 and 44.
  for (size_t i = 0; i < ranked.size(); i += kBlock) {
    auto block = std::make_unique<Block>();
    const size_t end = std::min(ranked.size(), i + kBlock);
    block->entries.assign(ranked.begin() + static_cast<std::ptrdiff_t>(i),
                          ranked.begin() + static_cast<std::ptrdiff_t>(end));
    for (const Entry& e : block->entries) {
      block->height += e.height;
      m_where[e.masterId] = block.get();
    }
    m_height += block->height;
    m_blocks.push_back(std::move(block));
  }
  m_count = ranked.size();
}

// Adds up the sizes of the blocks before the user's own and then counts inside it: sixth in the
// second block, after one of 128, is rank 133.
int CUserRowOrder::RankOf(int64_t masterId) const {
  auto it = m_where.find(masterId);
  if (it == m_where.end()) return -1;
  int rank = 0;
  for (const auto& block : m_blocks) {
    if (block.get() == it->second) {
      for (const Entry& e : block->entries) {
        if (e.masterId == masterId) return rank;
        ++rank;
      }
      return -1;
    }
    rank += static_cast<int>(block->entries.size());
  }
  return -1;
}

// With blocks of 128 and 44, rank 130 gives block 1 and first rank 128. A rank past the end gives
// the number of blocks; negative ranks are ruled out by the callers.
size_t CUserRowOrder::BlockOfRank(int rank, int* firstRank) const {
  int first = 0;
  for (size_t i = 0; i < m_blocks.size(); ++i) {
    const int n = static_cast<int>(m_blocks[i]->entries.size());
    if (rank < first + n) {
      *firstRank = first;
      return i;
    }
    first += n;
  }
  *firstRank = first;
  return m_blocks.size();
}

// For rows 32, 46 and 32 high, rank 2 starts at 78 and rank 3, past the last, gives the total of
// 110.
int CUserRowOrder::YOf(int rank) const {
  int y = 0, first = 0;
  for (const auto& block : m_blocks) {
    const int n = static_cast<int>(block->entries.size());
    if (rank < first + n) {
      for (int i = 0; i < rank - first; ++i) y += block->entries[static_cast<size_t>(i)].height;
      return y;
    }
    first += n;
    y += block->height;
  }
  return y;
}

// The reverse of YOf. A row covers its top but not its bottom edge: with rows of 32, 46 and 32, y
// 77 is rank 1 and y 78 is rank 2.
int CUserRowOrder::RankAt(int y) const {
  if (y < 0) return 0;
  int top = 0, rank = 0;
  for (const auto& block : m_blocks) {
    if (y < top + block->height) {
      for (const Entry& e : block->entries) {
        if (y < top + e.height) return rank;
        top += e.height;
        ++rank;
      }
      return rank;
    }
    top += block->height;
    rank += static_cast<int>(block->entries.size());
  }
  return rank;
}

// Like the pointer from Find, this one holds only until the order changes.
const CUserRowOrder::Entry* CUserRowOrder::At(int rank) const {
  if (rank < 0 || rank >= static_cast<int>(m_count)) return nullptr;
  int blockFirst = 0;
  const size_t b = BlockOfRank(rank, &blockFirst);
  if (b >= m_blocks.size()) return nullptr;
  return &m_blocks[b]->entries[static_cast<size_t>(rank - blockFirst)];
}
