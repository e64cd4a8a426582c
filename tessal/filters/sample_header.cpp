/*
 * Converts the 58-byte sample header between its struct and its bytes, and builds the control
 * samples that carry it. The identity and format-data makers take a sample from the allocator,
 * lock it through CSampleAccess, and write payload, header and actual length before the lock goes.
 * The failure message is left to MakeMessageSample. CopySampleHeader takes a header back out of a
 * sample but tests only the valid length and the header size field, so a caller that relies on the
 * magic or the payload length must also ask FitsIn.
 */
#include "tessal/filters/sample_header.h"

#include <cstring>
#include <vector>

#include "tessal/engine/base_filter.h"

namespace tsl {

namespace {

// Values are split by shifts, so the bytes come out the same on any host byte order and p needs no
// alignment: 0x4A43 is stored as 43 4A.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte, because each round pushes the earlier ones up by 8 bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The size of the extra data; 0 without a source or when it cannot be read.
std::uint32_t ExtraSize(IMetaObject* extra) {
  if (!extra) return 0;
  std::uint32_t size = 0;
  if (extra->GetData(nullptr, &size) != S_OK) return 0;
  return size;
}

constexpr std::uint32_t kMediaTypeSize = static_cast<std::uint32_t>(SMediaType::kSize);

}  // namespace

// The offsets are repeated by hand in Read, so a changed field must be moved in both. Nothing is
// validated here; magic and headerSize go out as the struct holds them.
void SSampleHeader::Write(std::uint8_t* out) const {
  Put16(out + 0, magic);
  Put16(out + 2, headerSize);
  Put32(out + 4, static_cast<std::uint32_t>(first));
  Put32(out + 8, static_cast<std::uint32_t>(second));
  Put32(out + 12, flags);
  Put64(out + 16, payloadLength);
  Put64(out + 24, offset);
  Put64(out + 32, endOffset);
  Put64(out + 40, objectLength);
  Put64(out + 48, objectLength2);
  out[56] = level;
  out[57] = levelKind;
}

SSampleHeader SSampleHeader::Read(const std::uint8_t* in) {
  SSampleHeader h;
  h.magic = Get16(in + 0);
  h.headerSize = Get16(in + 2);
  h.first = static_cast<std::int32_t>(Get32(in + 4));
  h.second = static_cast<std::int32_t>(Get32(in + 8));
  h.flags = Get32(in + 12);
  h.payloadLength = Get64(in + 16);
  h.offset = Get64(in + 24);
  h.endOffset = Get64(in + 32);
  h.objectLength = Get64(in + 40);
  h.objectLength2 = Get64(in + 48);
  h.level = in[56];
  h.levelKind = in[57];
  return h;
}

// The length test comes first so that the subtraction cannot wrap below zero. Comparing the
// payload with the remainder also avoids a sum that a huge 64-bit payload could overflow: with 100
// valid bytes, a payload of 42 passes and 43 fails.
bool SSampleHeader::FitsIn(std::uint64_t validLength) const {
  if (validLength < kSampleHeaderSize || magic != kSampleMagic ||
      headerSize != kSampleHeaderSize)
    return false;
  return payloadLength <= validLength - headerSize;
}

CSampleAccess::CSampleAccess(IMediaSample* sample) : m_pSample(sample) {
  if (!sample) return;
  void* l = nullptr;
  if (sample->QueryInterface(IID_ILockable, &l) != S_OK || !l) return;
  m_pLock = static_cast<ILockable*>(l);
  m_pLock->Lock();
  m_hrPointer = sample->GetPointer(&m_pData);
  // The lock stays held when the pointer cannot be had, so Locked() may be true while Data() is
  // null.
  if (m_hrPointer != S_OK) m_pData = nullptr;
}

CSampleAccess::~CSampleAccess() {
  if (m_pLock) {
    m_pLock->Unlock();
    m_pSample->Release();  // the lock face's reference, counted on the sample
  }
}

IMediaSample* MakeIdentitySample(IMediaSampleAllocator* allocator, std::int32_t first,
                                 std::int32_t second, const SMediaType* mediaType,
                                 IMetaObject* extra) {
  // An identity whose first number is 0 is refused; the second number is not checked.
  if (!allocator || !mediaType || first == 0) return nullptr;
  const std::uint32_t extraSize = ExtraSize(extra);
  IMediaSample* sample = nullptr;
  if (allocator->GetSample(&sample, kSampleHeaderSize + kMediaTypeSize + extraSize) != S_OK ||
      !sample)
    return nullptr;
  std::uint32_t payload = kMediaTypeSize;
  {
    CSampleAccess access(sample);
    std::uint8_t* data = access.Data();
    if (!data || sample->GetSize() < kSampleHeaderSize + kMediaTypeSize + extraSize) {
      // If the lock was taken, access still holds its own reference, so the sample outlives this
      // release until the destructor has unlocked it. If not, the destructor does not touch the
      // sample.
      sample->Release();
      return nullptr;
    }
    std::memset(data, 0, kSampleHeaderSize);
    mediaType->Write(data + kSampleHeaderSize);
    if (extraSize != 0) {
      // Goes in as the room available and comes back as the bytes read. A failed read leaves the
      // payload at the media type alone, and the identity sample is still returned.
      std::uint32_t read = extraSize;
      if (extra->GetData(data + kSampleHeaderSize + kMediaTypeSize, &read) == S_OK)
        payload += read;
    }
    SSampleHeader h;
    h.first = first;
    h.second = second;
    h.flags = PKT_IDENTITY;
    h.payloadLength = payload;
    h.Write(data);
    sample->SetActualDataLength(kSampleHeaderSize + payload);
  }
  return sample;
}

// Here the extra data is the whole payload, so a missing, empty or unreadable source gives null
// instead of a shorter sample.
IMediaSample* MakeFormatDataSample(IMediaSampleAllocator* allocator, std::int32_t first,
                                   std::int32_t second, IMetaObject* extra) {
  if (!allocator || first == 0 || !extra) return nullptr;
  const std::uint32_t size = ExtraSize(extra);
  if (size == 0) return nullptr;
  IMediaSample* sample = nullptr;
  if (allocator->GetSample(&sample, size + kSampleHeaderSize) != S_OK || !sample) return nullptr;
  bool ok = false;
  {
    CSampleAccess access(sample);
    std::uint8_t* data = access.Data();
    if (data && sample->GetSize() >= size + kSampleHeaderSize) {
      std::memset(data, 0, kSampleHeaderSize);
      std::uint32_t read = size;
      if (extra->GetData(data + kSampleHeaderSize, &read) == S_OK && read != 0 && read <= size) {
        SSampleHeader h;
        h.first = first;
        h.second = second;
        h.flags = PKT_FORMAT;
        // The length actually read counts, not the size asked for: if 40 bytes were announced and
        // 30 read, the payload is 30 and the actual length 88.
        h.payloadLength = read;
        h.Write(data);
        sample->SetActualDataLength(kSampleHeaderSize + read);
        ok = true;
      }
    }
  }
  if (!ok) {
    sample->Release();
    return nullptr;
  }
  return sample;
}

IMediaSample* MakeFailureMessageSample(IMediaSampleAllocator* allocator, std::int32_t first,
                                       std::int32_t second, std::uint32_t value,
                                       const wchar_t* text) {
  // Starts as null because the result of the call is not looked at; the pointer alone tells the
  // caller whether a sample was made.
  IMediaSample* sample = nullptr;
  MakeMessageSample(&sample, allocator, static_cast<std::uint32_t>(first),
                    static_cast<std::uint32_t>(second), value, text);
  return sample;
}

bool CopySampleHeader(IMediaSample* sample, std::uint8_t* out) {
  if (!sample || !out) return false;
  CSampleAccess access(sample);
  if (!access.Data() || sample->GetActualDataLength() < kSampleHeaderSize) return false;
  if (Get16(access.Data() + 2) != kSampleHeaderSize) return false;
  std::memcpy(out, access.Data(), kSampleHeaderSize);
  return true;
}

bool CopySampleHeader(IMediaSample* sample, SSampleHeader* out) {
  std::uint8_t bytes[kSampleHeaderSize];
  // The bytes go through a local buffer, so out is left unchanged when the copy fails.
  if (!out || !CopySampleHeader(sample, bytes)) return false;
  *out = SSampleHeader::Read(bytes);
  return true;
}

}  // namespace tsl
