// Frames of a DICOM object's pixel data as files the engine can serve.
// - CVirtualFrameFile: a frame spanning several encapsulated fragments as one contiguous
//   stream without the fragments' item headers and pad bytes.
// - CDICOMMultiFrameFile: walks the pixel data value (its first part) and yields one file per
//   frame: windows of native frames, or the fragments of encapsulated frames with or without
//   a basic offset table.
// Positions are 64-bit throughout; reads name their positions (ReadRaw), so the source's own
// read position never matters.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/base/zor_lock.h"
#include "tessal/base/resettable.h"
#include "tessal/engine/file_zavazuor.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/virtual_file.h"
#include "tessal/server/offset_table_file.h"

namespace tsl {

inline constexpr std::uint32_t kItemTag = 0xE000FFFE;
inline constexpr std::uint32_t kSequenceDelimitationTag = 0xE0DDFFFE;

class CVirtualFrameFile : public CZorUnknown, public IFileZavazuor, public CResettable {
 public:
  // The frame: `length` bytes of items from `start` of the source.
  CVirtualFrameFile(IFileZavazuor* source, std::uint64_t start, std::uint64_t length,
                    IUnknown* outer = nullptr);
  ~CVirtualFrameFile() override;

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Relative to the frame's start, item headers counted.
  std::uint64_t GetPosition() override;
  // The fragments' lengths (pad bytes excluded); the frame's length while the table is empty.
  std::uint64_t GetSize() override;
  // `position` counts data bytes (as GetSize does).
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Reads on across fragments; ends with what it has once the source yields nothing.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t ReadRaw(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // FILE_BEGIN moves to that data byte; other moves change nothing. Returns GetPosition().
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;
  DWORD GetError() override;

  std::size_t FragmentCount();

 protected:
  void OnReset() override;

 private:
  struct SFragment {
    std::uint32_t number;
    std::uint32_t length;
    std::uint64_t dataOffset;  // relative to the frame's start
    std::uint64_t rounded;
  };
  // Builds the table once; a frame holding a tag other than an item or the sequence
  // delimitation leaves it empty and fails (a later call tries again).
  bool Build();
  void SeekData(std::uint64_t dataPosition);

  CZorSpinLock m_lock;
  IFileZavazuor* m_pSource;
  std::uint64_t m_nStart;
  std::uint64_t m_nLength;
  std::vector<SFragment> m_fragments;
  bool m_bBuilt = false;
  std::size_t m_nCurrent = 0;
  std::uint64_t m_nPosition = 0;
};

class CDICOMMultiFrameFile : public CVirtualMultiFileZavazuor, public IMultiFrameParser {
 public:
  // The creator then adds the pixel data value as the first part.
  CDICOMMultiFrameFile(IFileZavazuor* context, const SMediaType& mediaType,
                       std::uint32_t frameCountHint, IUnknown* outer = nullptr);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // 0 with the next frame (one reference for the caller), its number from 1 and whether it is
  // the last; 1 when there is no further frame. E_FAIL without a source part; the source's
  // error for an unusable size; 87 for native data that is not a whole number of frames;
  // ERROR_INVALID_DATA for an offset table naming a frame outside the value; 14 when a frame
  // file cannot be made.
  HRESULT GetNextFrame(IFileZavazuor** frame, std::uint32_t* frameNumber, bool* last) override;

  std::uint32_t GetFrameCount() const { return m_nFrameCount; }

 protected:
  void OnReset() override { CVirtualMultiFileZavazuor::OnReset(); }

 private:
  struct SFrame {
    std::uint64_t start;   // native: the data; encapsulated: the first item (or its data)
    std::uint64_t length;
    int kind;              // 0 native window, 1 one fragment's data, 2 a list of fragments
  };
  HRESULT Prepare();
  bool Tag(std::uint64_t position, std::uint32_t* value);

  SMediaType m_mediaType;
  std::uint32_t m_nFrameCount;
  bool m_bPrepared = false;
  HRESULT m_hrPrepare = S_OK;
  std::vector<SFrame> m_frames;
  std::size_t m_nNext = 0;
  std::uint8_t m_swap = 0;
};

}  // namespace tsl
