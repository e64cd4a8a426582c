// A metadata block in memory handed on as a file: the file's content is a private copy of the
// block, read only as a whole; its holder may replace or fetch the block through IMetaObject.
#pragma once

#include <cstdint>

#include "tessal/engine/virtual_file.h"

namespace tsl {

class CMetaData;

class CVirtualMetaFile : public CZorUnknown, public IFileZavazuor {
 public:
  // source and the two values after it are not used; a size of 0 makes an empty file,
  // otherwise the block is copied (its low 32 bits of size).
  CVirtualMetaFile(IFileZavazuor* source, std::uint64_t, std::uint64_t, std::uint64_t size,
                   const void* data, IUnknown* outer = nullptr);
  ~CVirtualMetaFile() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IMetaObject, IFileZavazuor, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Always 0: there is no position.
  std::uint64_t GetPosition() override { return 0; }
  // The block's size (0 when empty).
  std::uint64_t GetSize() override;
  // The whole block when count is exactly its size, otherwise nothing (0).
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // Reading at a position is not supported: nothing is delivered (0).
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Nothing moves: 0.
  std::uint64_t SetFilePointer(std::int64_t, std::uint32_t) override { return 0; }
  DWORD GetError() override { return 0; }

 private:
  CMetaData* m_pBlock;  // aggregated; its IMetaObject is this file's
};

}  // namespace tsl
