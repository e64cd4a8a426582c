// Multi-frame pixel data cut into frames by a table of frame offsets, for objects compressed
// frame by frame in the system's own lossless formats.
//
// The file has two parts over the object: part 0 the table (4 bytes per frame: two 16-bit
// little-endian words, high word first, read through the part and so swapped with its swap
// flag; each the offset of a frame's first byte within part 1), part 1 the pixel data. As a
// file it is the two parts one after the other. GetNextFrame hands out the frames in table
// order as windows onto part 1; the last frame runs to the end of the pixel data.
#pragma once

#include <cstdint>

#include "tessal/engine/file_zavazuor.h"

namespace tsl {

// {41AC7E93-0983-4642-9739-9F695184AFE6}
extern const IID IID_IMultiFrameParser;

struct IMultiFrameParser : XUnknown {
  // The next frame, with one reference for the caller, its number (from 1) and whether it is
  // the last. `*frame` is null whenever no frame is handed out.
  virtual HRESULT GetNextFrame(IFileZavazuor** frame, std::uint32_t* frameNumber, bool* last) = 0;

 protected:
  ~IMultiFrameParser() = default;
};

class CQPACSMultiFrameFile : public CVirtualMultiFileZavazuor, public IMultiFrameParser {
 public:
  // frameCount: the object's Number of Frames.
  CQPACSMultiFrameFile(IFileZavazuor* source, std::uint32_t frameCount, IUnknown* outer = nullptr);

  IUnknown* GetOwner() override { return CZorUnknown::GetOwner(); }
  // IMultiFrameParser, then the base's identifiers.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // E_POINTER for a null output. E_FAIL, writing nothing else, unless there are exactly two
  // non-empty parts. The first call checks the table against the frame count: 87 when it does
  // not hold 4 bytes per frame, after which every call answers as at the end. At the end: 0
  // with *last true and no frame. A table entry that gives no frame within the pixel data
  // (start not below end, end past the data, entry unreadable): ERROR_INVALID_DATA with the
  // frame's number and *last written; the next call goes on with the next frame.
  HRESULT GetNextFrame(IFileZavazuor** frame, std::uint32_t* frameNumber, bool* last) override;

  std::uint32_t GetFrameCount() const { return m_nFrameCount; }

 protected:
  // No reset action of its own: the parts stay.
  void OnReset() override {}

 private:
  bool ReadEntry(std::uint64_t index, std::uint32_t& value);

  std::uint32_t m_nFrameCount;
  std::uint32_t m_nNextFrame = 0;  // frames handed out (or skipped)
  bool m_bStarted = false;
};

}  // namespace tsl
