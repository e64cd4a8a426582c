// The engine's object base: named, reference-counted objects that may be aggregated, with a
// process-wide count of live objects.
//
// Engine interfaces derive from XUnknown: their IUnknown operations delegate to the owner
// that GetOwner() returns. An object derives from CZorUnknown and from its interfaces,
// overrides GetOwner() with CZorUnknown::GetOwner() and answers its own interface identifiers
// in NonDelegatingQueryInterface before passing the rest to its base:
//
//   class CThing : public CZorUnknown, public IThing {
//    public:
//     CThing(IUnknown* outer) : CZorUnknown(L"CThing", outer) {}
//     IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
//     HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
//       if (out && iid == IID_IThing) return ZorGetInterface(static_cast<IThing*>(this), out);
//       return CZorUnknown::NonDelegatingQueryInterface(iid, out);
//     }
//   };
//
// The object's non-delegating unknown (GetNonDelegatingUnknown) is a real IUnknown whose
// operations are the NonDelegating* ones; it is what creation functions hand out and what an
// aggregating outer object holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "platform/com/unknown.h"

// Base of every engine interface.
struct XUnknown : IUnknown {
  virtual IUnknown* GetOwner() = 0;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return GetOwner()->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }

 protected:
  ~XUnknown() = default;
};

struct IZorNonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~IZorNonDelegatingUnknown() = default;
};

// Keeps the class name and counts the live objects.
class CZorBaseObject {
 public:
  // The name is not copied: it must outlive the object (a literal, as a rule).
  explicit CZorBaseObject(const wchar_t* name);
  // A narrow (UTF-8) name is converted and kept by the object.
  explicit CZorBaseObject(const char* name);
  virtual ~CZorBaseObject();
  CZorBaseObject(const CZorBaseObject&) = delete;
  CZorBaseObject& operator=(const CZorBaseObject&) = delete;

  virtual std::int32_t GetRefCount() const = 0;

  const wchar_t* GetClassNameW() const { return m_pName; }
  static std::int32_t ObjectsActive() { return m_cObjects.load(); }

  // The live-object count.
  static std::atomic<std::int32_t> m_cObjects;

 private:
  std::wstring m_ownedName;
  const wchar_t* m_pName;
};

class CRef {
 public:
  virtual ~CRef() = default;
  virtual std::int32_t GetRefCount() const = 0;

 protected:
  std::atomic<std::int32_t> m_cRef{0};
};

class CZorUnknown : public IZorNonDelegatingUnknown, public CZorBaseObject, public CRef {
 public:
  // result is accepted for derived constructors and not written here.
  CZorUnknown(const wchar_t* name, IUnknown* outer, long* result = nullptr);
  CZorUnknown(const char* name, IUnknown* outer, long* result = nullptr);
  ~CZorUnknown() override = default;

  // E_POINTER for a null out; IID_IUnknown gives the non-delegating unknown (counted) and
  // S_OK; anything else sets *out to null and gives E_NOINTERFACE.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG NonDelegatingAddRef() override;
  // Deletes the object on the release that brings the count to 0 (and returns 0).
  ULONG NonDelegatingRelease() override;

  std::int32_t GetRefCount() const override { return m_cRef.load(); }
  // The outer unknown given to the constructor, or the object's own non-delegating unknown.
  IUnknown* GetOwner() const { return m_pUnknown; }
  IUnknown* GetNonDelegatingUnknown() { return &m_nonDelegating; }

 private:
  struct NonDelegating final : IUnknown {
    explicit NonDelegating(CZorUnknown* o) : object(o) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      return object->NonDelegatingQueryInterface(iid, out);
    }
    ULONG AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG Release() override { return object->NonDelegatingRelease(); }
    CZorUnknown* object;
  };

  NonDelegating m_nonDelegating{this};
  IUnknown* m_pUnknown;
};

// Stores the interface in *out and counts a reference through it (so through its owner).
template <class I>
inline HRESULT ZorGetInterface(I* itf, void** out) {
  if (!out) return E_POINTER;
  *out = itf;
  itf->AddRef();
  return S_OK;
}
