// The reference-counting base of the viewer's shared objects (graphics, layouts, images, lookup
// tables): a count that starts at 0; the creator takes the first reference right after
// construction and the last release deletes the object.
#pragma once

#include <atomic>
#include <cstdint>

namespace cfc {

class sharable {
 public:
  virtual long AddRef() { return ++m_refs; }
  virtual long Release() {
    const long left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  virtual ~sharable() = default;
  virtual sharable* Self(void* /*unused*/) { return this; }
  virtual long GetRefCount() const { return m_refs.load(); }

 protected:
  sharable() = default;
  sharable(const sharable&) : m_refs(0) {}
  sharable& operator=(const sharable&) { return *this; }

 private:
  std::atomic<std::int32_t> m_refs{0};
};

}  // namespace cfc
