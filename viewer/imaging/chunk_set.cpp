/*
 * Keeps a locked set of chunks ordered by tick, beside running byte totals that AddBytes alone
 * changes; Insert and Remove leave those totals as they are. Trim walks the set from the oldest
 * tick, picks chunks until their sizes cover the excess, and asks each picked chunk to free
 * itself. The tick is the sort key, so a chunk must be out of the set while Touch changes it.
 */
#include "viewer/imaging/chunk_set.h"

#include <vector>

#include "platform/base/clock.h"

CSliceDataChunk::CSliceDataChunk(void* data) : m_tick(plat::TickCount()), m_pData(data) {}

void CSliceDataChunk::Touch() {
  m_tick = plat::TickCount();
}

SChunkSet& SChunkSet::Instance() {
  static SChunkSet* set = new SChunkSet;  // lives for the whole process
  return *set;
}

void SChunkSet::Trim() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A budget of 0 means no limit.
  if (m_budget == 0 || m_total < m_budget) return;
  const std::int64_t excess = m_total - m_budget;
  std::vector<CSliceDataChunk*> collected;
  std::int64_t size = 0;
  for (CSliceDataChunk* chunk : m_chunks) {
    if (size >= excess) break;
    if (chunk->MayBeEvicted(excess) && chunk->InUse()) {
      collected.push_back(chunk);
      size += chunk->GetSizeInBytes();
    }
  }
  // Freeing waits until the walk is over, because a chunk that removes itself from the set would
  // invalidate the iterator.
  for (CSliceDataChunk* chunk : collected) chunk->FreeChunk();
}

void SChunkSet::Insert(CSliceDataChunk* chunk) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_chunks.insert(chunk);
}

void SChunkSet::Remove(CSliceDataChunk* chunk) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_chunks.erase(chunk);
}

void SChunkSet::AddBytes(std::int64_t bytes, int kind) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_total += bytes;
  if (kind == 0 || kind == 1) m_kind[kind] += bytes;
}

void SChunkSet::SetBudget(std::int64_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_budget = bytes;
}

std::int64_t SChunkSet::GetTotal() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_total;
}

std::int64_t SChunkSet::GetBudget() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_budget;
}

std::int64_t SChunkSet::GetKindTotal(int kind) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return kind == 0 || kind == 1 ? m_kind[kind] : 0;
}

bool SChunkSet::Contains(const CSliceDataChunk* chunk) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_chunks.count(const_cast<CSliceDataChunk*>(chunk)) != 0;
}
