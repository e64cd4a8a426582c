// A reference-counted byte block that engine components hand across interfaces (generated
// metadata, for one).
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

// {F871CD3E-CCCE-449F-9759-ECAADAD10607}
extern const IID IID_IMetaObject;

struct IMetaObject : XUnknown {
  // With bytes and a nonzero count: replaces the block with a copy (0, or 14 when it cannot
  // be allocated, leaving no block). Otherwise empties the block and returns 1.
  virtual HRESULT SetData(const void* bytes, std::uint32_t count) = 0;
  // 1 without a block. With a buffer: 87 for a null count or one smaller than the block
  // (nothing copied), else copies the block, writes its size and returns 0. Without a
  // buffer: 87 for a null count, else writes the size and returns 0.
  virtual HRESULT GetData(void* buffer, std::uint32_t* count) = 0;

 protected:
  ~IMetaObject() = default;
};

class CMetaData : public CZorUnknown, public IMetaObject {
 public:
  explicit CMetaData(IUnknown* outer = nullptr, HRESULT* result = nullptr);
  ~CMetaData() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetData(const void* bytes, std::uint32_t count) override;
  HRESULT GetData(void* buffer, std::uint32_t* count) override;

 private:
  void Free();

  std::uint8_t* m_pData = nullptr;
  std::uint32_t m_nSize = 0;
};

}  // namespace tsl
