// Lookup tables of a DICOM object as small synthesised files over the object's own file: a
// Modality LUT ("DCMM"), a VOI LUT ("DCMV") and the three palette colour tables ("DCMP").
// Each is a multi-part file whose parts are windows onto element values of the source; the
// stream puts a header in front and 4-byte length prefixes before the text parts. Nothing is
// copied. Integers are little-endian, written byte by byte.
//
// "DCMM": uint32 2, uint32 total size, "DCMM", descriptor, uint32 s1, explanation, uint32 s2,
//         LUT type, LUT data.
// "DCMV": uint32 2, uint32 total size, "DCMV", descriptor, uint32 s1, explanation, LUT data.
// "DCMP": uint32 2, uint32 total size, "DCMP", per colour (red, green, blue) uint16 entries,
//         uint16 first mapped value, uint16 bits per entry, uint32 table size; then the tables.
//
// ReadAt moves to the position (FILE_BEGIN) and reads; ReadRaw and GetError go to the source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessal/engine/file_zavazuor.h"

namespace tsl {

// One colour's Palette Color Lookup Table Descriptor as the parser found it.
struct SPaletteLUTDescriptor {
  std::int32_t nParserField = 0;  // not used by the file
  std::uint16_t nEntries = 0;
  std::uint16_t nFirstMapped = 0;
  std::uint16_t nBitsPerEntry = 0;
  std::uint8_t bSwap = 0;  // the table's 16-bit words are byte-swapped when read
};

// The shared stream walk: a header, then the parts in order, some behind a length prefix.
class CLUTStreamZavazuor : public CVirtualMultiFileZavazuor {
 public:
  CLUTStreamZavazuor(IFileZavazuor* source, std::uint64_t offset, std::uint64_t length,
                     IUnknown* outer);

  std::uint64_t GetPosition() override { return m_nPosition; }
  std::uint64_t GetSize() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;

 protected:
  struct SSpan {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::int32_t part = -1;             // -1: the bytes below
    std::vector<std::uint8_t> bytes;  // header or prefix
  };
  // The stream's pieces in order; empty when the stream is empty.
  std::vector<SSpan> Layout();
  virtual bool IsReadable() const = 0;
  virtual std::size_t HeaderSize() const = 0;
  virtual void FillHeader(std::vector<std::uint8_t>& header, std::uint64_t total) = 0;
  virtual bool HasPrefix(std::size_t part) const = 0;
  void OnReset() override;
  // Appends a window onto the source; 14 when it cannot be made.
  HRESULT AppendWindow(std::uint64_t offset, std::uint64_t size, std::uint8_t swap);

  std::uint64_t m_nPosition = 0;
};

// "DCMM" and "DCMV": element names decide the byte-swap flag and the empty explanation entry.
class CLUTVirtualMultiFileZavazuor : public CLUTStreamZavazuor {
 public:
  // descriptor: "(gggg,eeee)", optionally ":1" (swap) or ":0".
  HRESULT AddFileRange(std::uint64_t offset, std::uint64_t size, const wchar_t* descriptor);
  // An element without a name; the flag as given.
  HRESULT AddRange(std::uint64_t offset, std::uint64_t length,
                   const std::uint8_t* swap = nullptr) override;
  // Within 0 and the total size; the part holding the new position becomes current (a
  // position inside a prefix selects the part after it).
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;

 protected:
  CLUTVirtualMultiFileZavazuor(const char* magic, bool modality,
                               IFileZavazuor* source, std::uint64_t offset, std::uint64_t length,
                               IUnknown* outer);
  bool IsReadable() const override { return m_bModality || m_parts.size() == 3; }
  std::size_t HeaderSize() const override { return 12; }
  void FillHeader(std::vector<std::uint8_t>& header, std::uint64_t total) override;
  bool HasPrefix(std::size_t part) const override {
    return part == 1 || (m_bModality && part == 2);
  }

 private:
  HRESULT AddNamed(std::uint64_t offset, std::uint64_t size, const std::wstring& name,
                   std::uint8_t swap);

  const char* m_pMagic;
  bool m_bModality;
};

class CModLUTVirtualMultiFileZavazuor : public CLUTVirtualMultiFileZavazuor {
 public:
  explicit CModLUTVirtualMultiFileZavazuor(IFileZavazuor* source, std::uint64_t offset = 0,
                                           std::uint64_t length = 0, IUnknown* outer = nullptr);
};

class CVOILUTVirtualMultiFileZavazuor : public CLUTVirtualMultiFileZavazuor {
 public:
  explicit CVOILUTVirtualMultiFileZavazuor(IFileZavazuor* source, std::uint64_t offset = 0,
                                           std::uint64_t length = 0, IUnknown* outer = nullptr);
};

// "DCMP": exactly three parts (red, green, blue) or it is empty; it does not seek.
class CPaletteColorVirtualFileZavazuor : public CLUTStreamZavazuor {
 public:
  explicit CPaletteColorVirtualFileZavazuor(IFileZavazuor* source, std::uint64_t offset = 0,
                                            std::uint64_t length = 0, IUnknown* outer = nullptr);

  // 87 without a descriptor; the part and a copy of the descriptor are appended.
  HRESULT AddFileRange(std::uint64_t offset, std::uint64_t size,
                       const SPaletteLUTDescriptor* descriptor);
  // A colour table needs its descriptor: 87.
  HRESULT AddRange(std::uint64_t offset, std::uint64_t length,
                   const std::uint8_t* swap = nullptr) override;
  // Not supported: changes nothing and returns 120.
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;

  const std::vector<SPaletteLUTDescriptor>& GetDescriptors() const { return m_descriptors; }

 protected:
  bool IsReadable() const override { return m_parts.size() == 3; }
  std::size_t HeaderSize() const override { return 42; }
  void FillHeader(std::vector<std::uint8_t>& header, std::uint64_t total) override;
  bool HasPrefix(std::size_t) const override { return false; }
  void OnReset() override;

 private:
  std::vector<SPaletteLUTDescriptor> m_descriptors;
};

}  // namespace tsl
