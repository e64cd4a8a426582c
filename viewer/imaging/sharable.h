// The reference-counting base of shared imaging and scene objects: a 32-bit count that starts
// at 0; the creator takes the first reference right after construction and the last release
// deletes the object.
#pragma once

#include <atomic>
#include <cstdint>

namespace cfc {

class sharable {
 public:
  sharable() = default;
  sharable(const sharable&) : m_refs(0) {}
  sharable& operator=(const sharable&) { return *this; }
  virtual ~sharable() = default;

  std::int32_t AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int32_t Release() {
    const std::int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  std::int32_t GetRefCount() const { return m_refs.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> m_refs{0};
};

}  // namespace cfc
