/*
 * Reads and writes a container of PNG-coded frames and raw blocks: a 16-byte header, a table of
 * fixed-size entries, then the data they point to. Open loads the table and builds lookup maps,
 * which ReadFrame and ReadRaw use through Find to locate an entry before seeking to its data.
 * Create reserves room for the table, AddFrame and AddRaw append data behind it, and the
 * destructor fills in the counts and entries. One object serves one file in one direction: Open
 * and Create refuse once file_ is set, and Find returns nothing on a writer.
 */
#include "tessal/payloads/ipd_file.h"

#include <cstring>
#include <new>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tessal/payloads/png_coding.h"

namespace {

// Assembles the value lowest byte first, whatever the host's byte order: E8 03 00 00 gives 1000.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Packs both numbers into one map key, group in the high half: group 2, index 5 gives 0x00020005.
// Higher bits are dropped, so callers that need exact matches must check the range first.
std::uint32_t Key(int group, int index) {
  return (static_cast<std::uint32_t>(group & 0xFFFF) << 16) | static_cast<std::uint32_t>(index & 0xFFFF);
}

bool Seek(std::FILE* f, std::uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace

CIpdFile::~CIpdFile() {
  if (file_ == nullptr) return;
  // The table is written last because offsets and the final entry count are known only after the
  // data has been appended. Until this runs, the file holds no entry count.
  if (writer_) {
    std::uint8_t head[8];
    Put32(head, announced_ * 2);
    Put32(head + 4, static_cast<std::uint32_t>(entries_.size()));
    // These 8 bytes end at offset 16, where the table starts, so the records follow without
    // another seek.
    if (Seek(file_, 8) && std::fwrite(head, 1, sizeof head, file_) == sizeof head) {
      std::uint8_t rec[kEntrySize];
      for (const SEntry& e : entries_) {
        // Clears what the previous record left, so a shorter name is followed by zeros and not by
        // the tail of a longer one.
        std::memset(rec, 0, sizeof rec);
        Put32(rec, e.offset);
        Put16(rec + 4, e.width);
        Put16(rec + 6, e.height);
        Put16(rec + 8, e.bits);
        Put16(rec + 10, e.planes);
        Put16(rec + 12, e.group);
        Put16(rec + 14, e.index);
        Put32(rec + 16, e.rawSize);
        std::memcpy(rec + 20, e.name.data(), e.name.size());
        if (std::fwrite(rec, 1, sizeof rec, file_) != sizeof rec) break;
      }
    }
  }
  std::fclose(file_);
}

// Fails for good once the file has been opened: file_ stays set after a bad header or table, so
// another Open is refused and the destructor closes the file.
bool CIpdFile::Open(const std::wstring& path) {
  if (file_ != nullptr) return false;
  path_ = path;
  plat::FileInfo info;
  if (plat::GetFileInfo(path, info) != ERROR_SUCCESS || info.directory) return false;
  // Kept for the later bounds checks on the table, frame offsets and raw blocks.
  file_size_ = info.size;
  file_ = plat::OpenFile(path, L"rb");
  if (file_ == nullptr) return false;
  std::uint8_t head[16];
  if (std::fread(head, 1, 8, file_) != 8) return false;
  magic_ = Get32(head);
  version_ = Get32(head + 4);
  if (magic_ != kMagic || (version_ != 1000 && version_ != 2000)) return false;
  if (!Seek(file_, 8) || std::fread(head + 8, 1, 8, file_) != 8) return false;
  const std::uint32_t count = Get32(head + 12);
  // The table must lie inside the file before room is made for it.
  if (16 + static_cast<std::uint64_t>(count) * kEntrySize > file_size_) return false;
  entries_.reserve(count);
  std::uint8_t rec[kEntrySize];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::fread(rec, 1, sizeof rec, file_) != sizeof rec) {
      entries_.clear();
      return false;
    }
    SEntry e;
    e.offset = Get32(rec);
    e.width = Get16(rec + 4);
    e.height = Get16(rec + 6);
    e.bits = Get16(rec + 8);
    e.planes = Get16(rec + 10);
    e.group = Get16(rec + 12);
    e.index = Get16(rec + 14);
    e.rawSize = Get32(rec + 16);
    const char* name = reinterpret_cast<const char*>(rec + 20);
    // The length is capped at 256 because a name may fill its field with no terminating null.
    e.name.assign(name, strnlen(name, 256));
    entries_.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const SEntry& e = entries_[i];
    // A rawSize of 0 marks a frame; raw blocks get no number key and are found by name only. For
    // duplicate keys, the later entry replaces the earlier one in both maps.
    if (e.rawSize == 0) numbers_[Key(e.group, e.index)] = i;
    if (version_ == 2000) names_[plat::AnsiToWide(e.name)] = i;
  }
  return true;
}

// Version 1000 files are searched by group and index and ignore the name; version 2000 files do
// the opposite. The result points into entries_, so it must not be held across a change to that
// vector.
const CIpdFile::SEntry* CIpdFile::Find(int group, int index, const std::wstring& name) const {
  if (writer_ || file_ == nullptr) return nullptr;
  if (version_ == 1000) {
    // Without this check Key would wrap large numbers onto valid ones: index 65537 would find
    // index 1.
    if (group < 0 || group > 0xFFFF || index < 0 || index > 0xFFFF) return nullptr;
    auto it = numbers_.find(Key(group, index));
    return it != numbers_.end() ? &entries_[it->second] : nullptr;
  }
  if (version_ == 2000) {
    auto it = names_.find(name);
    return it != names_.end() ? &entries_[it->second] : nullptr;
  }
  return nullptr;
}

// On success the caller owns data and must release it with delete[]. On failure data is null and
// size 0, though width, height, bits and planes may already have been set.
bool CIpdFile::ReadFrame(int group, int index, const std::wstring& name, int& width, int& height,
                         int& bits, int& planes, std::uint8_t*& data, std::uint32_t& size) {
  data = nullptr;
  size = 0;
  const SEntry* e = Find(group, index, name);
  // Requiring the offset to be below the file size also keeps the unsigned subtraction in the
  // expansion check below from wrapping.
  if (e == nullptr || e->offset >= file_size_ || !Seek(file_, e->offset)) return false;
  width = e->width;
  height = e->height;
  bits = e->bits;
  planes = e->planes;
  // Bits round up to whole bytes per pixel, so 12 bits take 2 bytes, and a 100 by 50 frame at 24
  // bits needs 100 * 3 * 50 = 15000. Widening the width first keeps the product from overflowing
  // 32 bits.
  const std::uint64_t bytes = static_cast<std::uint64_t>(e->width) * ((e->bits + 7) / 8) * e->height;
  if (bytes == 0 || bytes > UINT32_MAX) return false;
  // Deflate expands at most 1032-fold: a frame larger than the bytes from its offset to the end
  // of the file could inflate to is refused before it is allocated.
  if (bytes > (file_size_ - e->offset) * 1032 + 4096) return false;
  data = new (std::nothrow) std::uint8_t[bytes];
  if (data == nullptr) return false;
  if (!ReadPng((e->bits + 7) / 8, e->planes, bytes, data, file_)) {
    delete[] data;
    data = nullptr;
    return false;
  }
  size = static_cast<std::uint32_t>(bytes);
  return true;
}

bool CIpdFile::ReadRaw(int group, int index, const std::wstring& name, std::uint8_t*& data,
                       std::uint32_t& size) {
  data = nullptr;
  size = 0;
  const SEntry* e = Find(group, index, name);
  // An entry with rawSize 0 is a frame and has to be read through ReadFrame.
  if (e == nullptr || e->rawSize == 0) return false;
  // The block must lie inside the file before it is allocated.
  if (static_cast<std::uint64_t>(e->offset) + e->rawSize > file_size_ || !Seek(file_, e->offset))
    return false;
  data = new (std::nothrow) std::uint8_t[e->rawSize == 0 ? 1 : e->rawSize];
  if (data == nullptr) return false;
  if (std::fread(data, 1, e->rawSize, file_) != e->rawSize) {
    delete[] data;
    data = nullptr;
    return false;
  }
  size = e->rawSize;
  return true;
}

bool CIpdFile::Create(const std::wstring& path, std::uint32_t count) {
  if (file_ != nullptr) return false;
  path_ = path;
  announced_ = count;
  entries_.reserve(2 * static_cast<std::size_t>(count));
  magic_ = kMagic;
  version_ = 2000;
  file_ = plat::OpenFile(path, L"wb");
  if (file_ == nullptr) return false;
  // Set only after the file has opened, so a Create that could not open it leaves the object
  // unchanged in mode and free to try again.
  writer_ = true;
  std::uint8_t head[8];
  Put32(head, magic_);
  Put32(head + 4, version_);
  if (std::fwrite(head, 1, sizeof head, file_) != sizeof head) return false;
  // Leaves the write position just past the space for count entries, which is where the first
  // appended data goes.
  return Seek(file_, 16 + static_cast<std::uint64_t>(count) * kEntrySize);
}

// Records an entry at the current write position, so the caller must write that entry's data
// straight afterwards. The announced count is a hard limit, because data starts right behind the
// table space reserved for it.
bool CIpdFile::Append(SEntry entry, const std::wstring& name, bool refuse_long_name) {
  if (file_ == nullptr || !writer_ || entries_.size() >= announced_) return false;
  const std::string narrow = plat::WideToAnsi(name);
  // At most 255 bytes fit with a terminating null. A longer name makes a raw block fail, while a
  // frame is stored without its name.
  if (narrow.size() >= 256) {
    if (refuse_long_name) return false;
  } else {
    entry.name = narrow;
  }
  const off_t pos = ftello(file_);
  // Entry offsets are 32-bit, so data can't start past 4 GiB; a negative position means ftello
  // failed.
  if (pos < 0 || static_cast<std::uint64_t>(pos) > UINT32_MAX) return false;
  entry.offset = static_cast<std::uint32_t>(pos);
  entries_.push_back(std::move(entry));
  return true;
}

bool CIpdFile::AddFrame(int group, int index, int width, int height, int bits, int planes,
                        const std::uint8_t* data, const std::wstring& name) {
  // The entry holds 16-bit sizes; a larger frame could not be read back.
  if (width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF || bits < 1 || bits > 32)
    return false;
  SEntry e;
  e.width = static_cast<std::uint16_t>(width);
  e.height = static_cast<std::uint16_t>(height);
  e.bits = static_cast<std::uint16_t>(bits);
  e.planes = static_cast<std::uint16_t>(planes);
  e.group = static_cast<std::uint16_t>(group);
  e.index = static_cast<std::uint16_t>(index);
  // Comes before WritePng because Append takes the frame's offset from the position where the PNG
  // data is about to start.
  if (!Append(std::move(e), name, false)) return false;
  numbers_[Key(group, index)] = entries_.size() - 1;
  return WritePng(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bits,
                  planes, data, file_);
}

bool CIpdFile::AddRaw(int group, int index, const std::uint8_t* data, std::uint32_t size,
                      const std::wstring& name) {
  // An empty block is refused because a rawSize of 0 would make the entry read back as a frame.
  if (size == 0 || data == nullptr) return false;
  SEntry e;
  e.group = static_cast<std::uint16_t>(group);
  e.index = static_cast<std::uint16_t>(index);
  e.rawSize = size;
  // Overlong names are refused here because the name is the only key by which Open indexes a raw
  // block.
  if (!Append(std::move(e), name, true)) return false;
  return std::fwrite(data, 1, size, file_) == size;
}
