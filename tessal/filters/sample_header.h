// The 58-byte header that starts every streaming sample (little-endian, no padding), the
// packet types and markers of its flags, and the three small control samples: the identity
// sample, the format-data sample and the failure-message sample.
//
//   0 magic 0x4A43 · 2 header size 58 · 4 first and 8 second identity number (signed) ·
//   12 flags · 16 payload length · 24 offset · 32 end offset · 40 object length ·
//   48 object length again · 56 level · 57 level kind (each 64-bit from 16 to 48)
#pragma once

#include <cstdint>

#include "platform/base/status.h"
#include "tessal/engine/media_sample.h"
#include "tessal/engine/media_type.h"
#include "tessal/engine/metadata_object.h"
#include "tessal/engine/sample_allocator.h"

namespace tsl {

inline constexpr std::uint16_t kSampleMagic = 0x4A43;
inline constexpr std::uint16_t kSampleHeaderSize = 58;

// Packet types (bits 0-7 of the flags).
inline constexpr std::uint32_t PKT_IDENTITY = 0x01;
inline constexpr std::uint32_t PKT_FAILURE = 0x02;
inline constexpr std::uint32_t PKT_CHUNK = 0x04;
inline constexpr std::uint32_t PKT_J2K_PIECE = 0x08;
inline constexpr std::uint32_t PKT_PARTIAL = 0x10;
inline constexpr std::uint32_t PKT_COMPLETE = 0x20;
inline constexpr std::uint32_t PKT_FORMAT = 0x40;
// Markers.
inline constexpr std::uint32_t FLAG_LAST = 0x100;
inline constexpr std::uint32_t FLAG_UNIT_END = 0x200;
inline constexpr std::uint32_t FLAG_UNIT_START = 0x400;

struct SSampleHeader {
  std::uint16_t magic = kSampleMagic;
  std::uint16_t headerSize = kSampleHeaderSize;
  std::int32_t first = -1;
  std::int32_t second = -1;
  std::uint32_t flags = 0;
  std::uint64_t payloadLength = 0;
  std::uint64_t offset = 0;
  std::uint64_t endOffset = 0;
  std::uint64_t objectLength = 0;
  std::uint64_t objectLength2 = 0;
  std::uint8_t level = 0;
  std::uint8_t levelKind = 0;

  std::uint32_t PacketType() const { return flags & 0xFF; }
  // Bytes 56 and 57 as one 16-bit value.
  std::uint16_t LevelField() const {
    return static_cast<std::uint16_t>(level | (static_cast<std::uint16_t>(levelKind) << 8));
  }
  void Write(std::uint8_t* out) const;  // 58 bytes
  static SSampleHeader Read(const std::uint8_t* in);
  // The validity rules: magic, header size 58, header size + payload within validLength.
  bool FitsIn(std::uint64_t validLength) const;
};

// A sample's lock, held for the scope (through its ILockable face). Data() is null when the
// sample could not be locked or has no data.
class CSampleAccess {
 public:
  explicit CSampleAccess(IMediaSample* sample);
  ~CSampleAccess();
  CSampleAccess(const CSampleAccess&) = delete;
  CSampleAccess& operator=(const CSampleAccess&) = delete;

  bool Locked() const { return m_pLock != nullptr; }
  std::uint8_t* Data() const { return m_pData; }
  HRESULT PointerResult() const { return m_hrPointer; }

 private:
  IMediaSample* m_pSample;
  ILockable* m_pLock = nullptr;
  std::uint8_t* m_pData = nullptr;
  HRESULT m_hrPointer = E_FAIL;
};

// Each returns the new sample with one reference, or null. The extra-data source answers its
// size when read without a buffer.
IMediaSample* MakeIdentitySample(IMediaSampleAllocator* allocator, std::int32_t first,
                                 std::int32_t second, const SMediaType* mediaType,
                                 IMetaObject* extra);
IMediaSample* MakeFormatDataSample(IMediaSampleAllocator* allocator, std::int32_t first,
                                   std::int32_t second, IMetaObject* extra);
// Packet type 2 with markers 0x300; payload: the value, the UTF-8 text and a zero.
IMediaSample* MakeFailureMessageSample(IMediaSampleAllocator* allocator, std::int32_t first,
                                       std::int32_t second, std::uint32_t value,
                                       const wchar_t* text);
// Copies the 58 header bytes when the sample holds at least 58 valid bytes and its header
// size field is 58.
bool CopySampleHeader(IMediaSample* sample, std::uint8_t* out);
bool CopySampleHeader(IMediaSample* sample, SSampleHeader* out);

}  // namespace tsl
