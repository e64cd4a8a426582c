// The overlay planes of one frame as one synthesised file: a table of the planes, then their
// bits, each plane byte-aligned by its overlay window file (overlay_window_file.h).
//
// Stream (uint32 little-endian, N planes): FF FF FF FF, 2, N, per plane its group and its byte
// size, then the planes' bytes in order. GetSize is the whole stream (12 bytes without planes).
// Positions address the whole stream: SetFilePointer(0, FILE_BEGIN) delivers the table again.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/engine/file_zavazuor.h"
#include "tessal/server/overlay_window_file.h"

namespace tsl {

class COverlayVirtualMultiFileZavazuor : public CVirtualMultiFileZavazuor {
 public:
  // offset and length are not used.
  explicit COverlayVirtualMultiFileZavazuor(IFileZavazuor* source, std::uint64_t offset = 0,
                                            std::uint64_t length = 0, IUnknown* outer = nullptr);

  std::uint64_t GetSize() override;
  std::uint64_t GetPosition() override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // SetFilePointer(position, FILE_BEGIN), then Read.
  std::uint32_t ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) override;
  // Clamped to the stream; a negative FILE_BEGIN distance and a FILE_END distance of 0 or
  // less change nothing. Returns the new position.
  std::uint64_t SetFilePointer(std::int64_t distance, std::uint32_t method) override;

  // Appends an overlay window file over the source and the descriptor's group; 87 without a
  // descriptor, 14 when the window cannot be made (nothing is added on failure).
  HRESULT AddFileRange(std::uint64_t offset, std::uint64_t size,
                       const SOverlayPartDescriptor* descriptor);
  // Appends an existing overlay window file (with a reference) with the descriptor's group;
  // 87, adding nothing, when the file is not an overlay window file, the descriptor is null
  // or source is not this file's source.
  HRESULT AddFileZavazuor(IFileZavazuor* source, IFileZavazuor* file,
                          const SOverlayPartDescriptor* descriptor);
  // A plane needs its descriptor: 87.
  HRESULT AddRange(std::uint64_t offset, std::uint64_t length,
                   const std::uint8_t* swap = nullptr) override;
  HRESULT AddZavazuor(IFileZavazuor* source, IFileZavazuor* part) override;

  const std::vector<std::uint32_t>& GetGroups() const { return m_groups; }

 protected:
  // The base's (source and parts released); the group list goes with the parts.
  void OnReset() override;

 private:
  std::uint64_t HeaderSize() const { return 12 + 8 * std::uint64_t{m_parts.size()}; }
  std::uint8_t HeaderByte(std::uint64_t at);

  std::uint64_t m_nHeaderPosition = 0;  // table bytes delivered
  std::vector<std::uint32_t> m_groups;
};

}  // namespace tsl
