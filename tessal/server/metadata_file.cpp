/*
 * Serves a metadata block as a file that can only be read in one piece. The constructor creates
 * and fills the block, GetSize and Read both draw on its GetData, and requests for IMetaObject are
 * answered with the block itself.
 */
#include "tessal/server/metadata_file.h"

#include <new>

#include "tessal/engine/metadata_object.h"

namespace tsl {

CVirtualMetaFile::CVirtualMetaFile(IFileZavazuor*, std::uint64_t, std::uint64_t, std::uint64_t size,
                                   const void* data, IUnknown* outer)
    : CZorUnknown(L"CVirtualMetaFile", outer),
      m_pBlock(new (std::nothrow) CMetaData(CZorUnknown::GetOwner())) {
  if (!m_pBlock) return;
  m_pBlock->NonDelegatingAddRef();
  if (size != 0) m_pBlock->SetData(data, static_cast<std::uint32_t>(size));
}

CVirtualMetaFile::~CVirtualMetaFile() {
  if (m_pBlock) m_pBlock->NonDelegatingRelease();
}

HRESULT CVirtualMetaFile::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMetaObject && m_pBlock)
    return ZorGetInterface(static_cast<IMetaObject*>(m_pBlock), out);
  if (iid == IID_IFileZavazuor) return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

std::uint64_t CVirtualMetaFile::GetSize() {
  std::uint32_t size = 0;
  return m_pBlock && m_pBlock->GetData(nullptr, &size) == S_OK ? size : 0;
}

std::uint32_t CVirtualMetaFile::Read(void* buffer, std::uint32_t count) {
  // The whole block must be asked for: with 10 bytes held, a count of 4 or 16 returns 0. A missing
  // block has size 0, which no count matches here, so m_pBlock is not null below.
  if (!buffer || count == 0 || count != GetSize()) return 0;
  std::uint32_t size = count;
  return m_pBlock->GetData(buffer, &size) == S_OK ? size : 0;
}

std::uint32_t CVirtualMetaFile::ReadAt(void*, std::uint64_t, std::uint32_t) {
  return 0;
}

std::uint32_t CVirtualMetaFile::ReadRaw(void*, std::uint64_t, std::uint32_t) {
  return 0;
}

}  // namespace tsl
