// Reference counting of the scene's objects: the counted interface, the sharable base of
// graphics, layouts and images, and a counted pointer. A count starts at 0; the creator takes
// the first reference right after construction; the last release deletes the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "viewer/foundation/sharable.h"

struct IRefcountable {
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  ~IRefcountable() = default;
};

namespace cfc {

// A counted reference to anything with AddRef and Release.
template <class T>
class ref {
 public:
  ref() = default;
  ref(T* p) : m_p(p) {  // NOLINT: implicit like a plain pointer
    if (m_p) m_p->AddRef();
  }
  ref(const ref& o) : ref(o.m_p) {}
  ref(ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~ref() { reset(); }
  ref& operator=(const ref& o) {
    ref(o).swap(*this);
    return *this;
  }
  ref& operator=(ref&& o) noexcept {
    ref(std::move(o)).swap(*this);
    return *this;
  }
  ref& operator=(T* p) {
    ref(p).swap(*this);
    return *this;
  }
  void reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Takes over a reference the caller holds.
  static ref adopt(T* p) {
    ref r;
    r.m_p = p;
    return r;
  }
  void swap(ref& o) noexcept { std::swap(m_p, o.m_p); }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const T* p) const { return m_p == p; }

 private:
  T* m_p = nullptr;
};

}  // namespace cfc

// The counted base of interactors and commands: its own count, the last Release deletes.
template <class T>
class refcountable : public IRefcountable {
 public:
  long AddRef() override { return ++m_refs; }
  long Release() override {
    const long left = --m_refs;
    if (left == 0) delete static_cast<T*>(this);
    return left;
  }
  long GetRefCount() const { return m_refs.load(); }

 protected:
  refcountable() = default;
  ~refcountable() = default;

 private:
  std::atomic<std::int32_t> m_refs{0};
};
