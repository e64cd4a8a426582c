// The process-wide budget of pixel memory: every large per-frame buffer is a chunk stamped
// with the tick count of its last use; when the total exceeds the budget the least recently
// used chunks are freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

class CSliceDataChunk {
 public:
  explicit CSliceDataChunk(void* data);
  virtual ~CSliceDataChunk() = default;

  virtual std::int64_t GetSizeInBytes() const = 0;
  // bytesToFree: what the set still has to free.
  virtual bool MayBeEvicted(std::int64_t bytesToFree) const = 0;
  virtual void FreeChunk() = 0;
  // True when the owner lets the chunk go (the name is the system's).
  virtual bool InUse() const = 0;

  void Touch();
  std::uint32_t GetTick() const { return m_tick; }
  void* GetChunkData() const { return m_pData; }

 private:
  std::uint32_t m_tick;
  void* m_pData;
};

struct SChunkSet {
  struct SOrder {
    bool operator()(const CSliceDataChunk* a, const CSliceDataChunk* b) const {
      if (a->GetTick() != b->GetTick()) return a->GetTick() < b->GetTick();
      return a < b;
    }
  };

  virtual ~SChunkSet() = default;

  // The one set of the process.
  static SChunkSet& Instance();

  void Trim();
  void Insert(CSliceDataChunk* chunk);
  void Remove(CSliceDataChunk* chunk);
  void AddBytes(std::int64_t bytes, int kind);
  void SetBudget(std::int64_t bytes);

  std::int64_t GetTotal() const;
  std::int64_t GetBudget() const;
  std::int64_t GetKindTotal(int kind) const;
  bool Contains(const CSliceDataChunk* chunk) const;
  // The lock of the set; chunk owners take it around changes the set must not see halfway.
  std::recursive_mutex& Mutex() const { return m_mutex; }

 private:
  std::int64_t m_total = 0;
  std::int64_t m_budget = 0;
  std::int64_t m_kind[2] = {0, 0};
  std::set<CSliceDataChunk*, SOrder> m_chunks;
  mutable std::recursive_mutex m_mutex;
};
