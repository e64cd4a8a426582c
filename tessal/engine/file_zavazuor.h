// Zavazuors that present several byte ranges as one stream: a list of parts read one after the
// other (tsl::CVirtualMultiFileZavazuor), and a whole folder served as a small index of its
// files followed by their bytes (tsl::CDirFileZavazuor).
//
// Folder stream (unsigned 32-bit numbers, little-endian): header size (8 + 4 x file count),
// file count, the size of each file (low 32 bits; 0 when it could not be read), then the
// bytes of every file in listing order. Positions of the folder zavazuor address this whole
// stream, header included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"
#include "tessal/engine/virtual_file.h"

namespace tsl {

struct IFileLink;

// {645F3E65-2ACF-4F8A-962C-533E883ECA3A}
extern const IID IID_IMultipleFileAdder;

struct IMultipleFileAdder : XUnknown {
  // Appends a CVirtualFile window onto the source zavazuor; 0, or 14 when it cannot be made.
  virtual HRESULT AddRange(std::uint64_t offset, std::uint64_t length,
                           const std::uint8_t* swap = nullptr) = 0;
  // Appends a part (with a reference); 87 when source is not this object's source zavazuor
  // (both null count as the same), E_POINTER for a null part.
  virtual HRESULT AddZavazuor(IFileZavazuor* source, IFileZavazuor* part) = 0;

 protected:
  ~IMultipleFileAdder() = default;
};

// The parts are read in order; sizes and positions are those of the parts, asked each time.
// Not locked: each reader holds its own instance.
class CVirtualMultiFileZavazuor : public CZorUnknown,
                                  public IFileZavazuor,
                                  public IMultipleFileAdder,
                                  public CResettable {
 public:
  // offset and length are accepted for derived objects and not kept.
  CVirtualMultiFileZavazuor(IFileZavazuor* source, std::uint64_t offset = 0,
                            std::uint64_t length = kUnknownSize, IUnknown* outer = nullptr);
  ~CVirtualMultiFileZavazuor() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IFileZavazuor, IMultipleFileAdder, IResettable, then the object base.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // The sum of the parts' sizes.
  std::uint64_t GetSize() override;
  // The current part's position plus the sizes of the parts before it.
  std::uint64_t GetPosition() override;
  // Reads on across parts; stops at the end of the last part or at a part that delivers
  // less than it holds.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // SetFilePointer(position, FILE_BEGIN), then Read.
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // The source zavazuor's ReadRaw; 0 without a source.
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Clamped to the stream; a negative FILE_BEGIN distance and a FILE_END distance of 0 or
  // less change nothing. Returns GetPosition.
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;
  DWORD GetError() override;

  HRESULT AddRange(std::uint64_t offset, std::uint64_t length,
                   const std::uint8_t* swap = nullptr) override;
  HRESULT AddZavazuor(IFileZavazuor* source, IFileZavazuor* part) override;

  std::uint32_t GetPartCount() const { return static_cast<std::uint32_t>(m_parts.size()); }
  std::uint32_t GetCurrentPart() const { return m_nCurrent; }

 protected:
  // Drops the source, resets (where they can be) and releases the parts.
  void OnReset() override;

  IFileZavazuor* m_pSource;
  std::uint32_t m_nCurrent = 0;
  std::vector<IFileZavazuor*> m_parts;

 private:
  void SeekTo(std::uint64_t target);
};

// Serves the files of one folder (not its subfolders) as one stream, prepared on first use.
// Every operation takes the reset lock (LockTimeOut); when that wait expires the operation
// answers as when preparing fails. Only regular files that lie in the folder itself are
// served: a symbolic link that leads out of the folder is left out of the listing.
class CDirFileZavazuor : public CZorUnknown, public IFileZavazuor, public CResettable {
 public:
  explicit CDirFileZavazuor(const wchar_t* folder, IUnknown* outer = nullptr);
  ~CDirFileZavazuor() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Header plus files; kUnknownSize when preparing fails.
  std::uint64_t GetSize() override;
  // The stream position; 0 when preparing fails.
  std::uint64_t GetPosition() override;
  // 0 when preparing fails.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Not supported: 0 when preparing fails, 0xFFFFFFFF otherwise.
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Clamped to the stream (FILE_END as for CVirtualFile); 0xFFFFFFFF when preparing fails.
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;
  // The recorded error (2: no file in the folder); else the files' error; all bits set when
  // preparing fails.
  DWORD GetError() override;

 protected:
  // Resets and releases the links and the parts; forgets the folder, header and position.
  void OnReset() override;

 private:
  bool Prepare();
  void Drop();
  std::uint32_t ReadFrom(std::uint8_t* out, std::uint64_t position, std::uint32_t count);

  bool m_bPrepared = false;
  std::wstring m_sFolder;
  std::vector<IFileLink*> m_links;
  IFileZavazuor* m_pMulti = nullptr;
  std::uint64_t m_nPosition = 0;
  std::uint32_t m_nHeaderSize = 0;
  std::vector<std::uint8_t> m_header;
  DWORD m_nError = 0;
};

}  // namespace tsl
