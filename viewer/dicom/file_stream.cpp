/*
 * Serves an open C file through the COM IStream interface, with its lifetime ruled by the
 * reference count: the last Release deletes the object, and the destructor closes the file. Read,
 * Seek and CopyTo share the file's single position, so a copy starts where the last read or seek
 * left off.
 */
#include "viewer/dicom/file_stream.h"

#include <cstdint>

CFileStream::CFileStream(std::FILE* file) : m_file(file) {}

CFileStream::~CFileStream() {
  if (m_file) std::fclose(m_file);
}

HRESULT CFileStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_FAIL;
  if (IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_IUnknown)) {
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CFileStream::AddRef() { return ++m_references; }

ULONG CFileStream::Release() {
  // The count is held in a local because the member no longer exists after the delete.
  const ULONG count = --m_references;
  if (count == 0) delete this;
  return count;
}

HRESULT CFileStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (!buffer) return E_POINTER;
  if (!m_file) return E_FAIL;
  const std::size_t got = std::fread(buffer, 1, count, m_file);
  // A short read at the end of the file is still S_OK, and the caller learns of it from the count
  // in read; only a stream error fails.
  if (got < count && std::ferror(m_file)) {
    std::clearerr(m_file);
    return E_FAIL;
  }
  if (read) *read = static_cast<ULONG>(got);
  return S_OK;
}

HRESULT CFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  int whence;
  switch (origin) {
    case STREAM_SEEK_SET: whence = SEEK_SET; break;
    case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
    case STREAM_SEEK_END: whence = SEEK_END; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  if (!m_file || std::fseek(m_file, static_cast<long>(move), whence) != 0) return E_FAIL;
  const long at = std::ftell(m_file);
  if (at < 0) return E_FAIL;
  if (newPosition) *newPosition = static_cast<ULARGE_INTEGER>(at);
  return S_OK;
}

HRESULT CFileStream::CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                            ULARGE_INTEGER* written) {
  if (!destination || destination == static_cast<IStream*>(this)) return STG_E_INVALIDPOINTER;
  std::uint64_t total = 0;
  std::uint8_t buffer[1024];
  while (count > 0) {
    // A count of 2500 goes as chunks of 1024, 1024 and 452 bytes.
    const ULONG chunk = static_cast<ULONG>(count < sizeof buffer ? count : sizeof buffer);
    ULONG got = 0;
    if (Read(buffer, chunk, &got) != S_OK) return E_FAIL;
    // The source ended before count was reached: this is success, and total tells how much was
    // copied.
    if (got == 0) break;
    ULONG put = 0;
    if (destination->Write(buffer, got, &put) < 0) return STG_E_WRITEFAULT;
    if (put < got) return STG_E_MEDIUMFULL;
    total += got;
    count -= got;
  }
  if (read) *read = total;
  if (written) *written = total;
  return S_OK;
}
