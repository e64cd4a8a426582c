// The image pack file (".ipd"): a table of entries followed by their data, frames stored as
// PNG streams and companion blocks stored raw. Written in one pass, read by entry name
// (version 2000) or by group and index (version 1000).
//
// Layout, little-endian: "DPIM", version (1000 or 2000; written 2000), table capacity (twice
// the announced count), entry count, then 276-byte entries and the data area. Entry: data
// offset (u32), width, height, bits, planes, group, index (u16 each), raw size (u32; 0 marks a
// frame), name (256 bytes, ANSI, zero-filled).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CIpdFile {
 public:
  struct SEntry {
    std::uint32_t offset = 0;
    std::uint16_t width = 0, height = 0, bits = 0, planes = 0;
    std::uint16_t group = 0, index = 0;
    std::uint32_t rawSize = 0;
    std::string name;  // ANSI; empty when it would need 256 bytes or more
  };

  static constexpr std::uint32_t kMagic = 0x4D495044;  // "DPIM"
  static constexpr std::size_t kEntrySize = 276;

  CIpdFile() = default;
  // A writer's table is written here; the file is then complete.
  ~CIpdFile();
  CIpdFile(const CIpdFile&) = delete;
  CIpdFile& operator=(const CIpdFile&) = delete;

  // Reading. The entry count and every offset and size are checked against the file's length
  // before anything is allocated for them.
  bool Open(const std::wstring& path);
  // Finds the entry (version 1000 by group and index, 2000 by name) and decodes its frame into
  // a new[] buffer of width x ((bits + 7) / 8) x height bytes, which the caller frees.
  bool ReadFrame(int group, int index, const std::wstring& name, int& width, int& height,
                 int& bits, int& planes, std::uint8_t*& data, std::uint32_t& size);
  bool ReadRaw(int group, int index, const std::wstring& name, std::uint8_t*& data,
               std::uint32_t& size);

  // Writing: room for `count` entries.
  bool Create(const std::wstring& path, std::uint32_t count);
  bool AddFrame(int group, int index, int width, int height, int bits, int planes,
                const std::uint8_t* data, const std::wstring& name);
  bool AddRaw(int group, int index, const std::uint8_t* data, std::uint32_t size,
              const std::wstring& name);

  std::uint32_t Version() const { return version_; }
  const std::vector<SEntry>& Entries() const { return entries_; }

 private:
  const SEntry* Find(int group, int index, const std::wstring& name) const;
  bool Append(SEntry entry, const std::wstring& name, bool refuse_long_name);

  std::wstring path_;
  std::FILE* file_ = nullptr;
  bool writer_ = false;
  std::uint32_t magic_ = 0;
  std::uint32_t version_ = 0;
  std::uint32_t announced_ = 0;
  std::uint64_t file_size_ = 0;
  std::vector<SEntry> entries_;
  std::map<std::uint32_t, std::size_t> numbers_;    // (group << 16 | index) -> frame entry
  std::map<std::wstring, std::size_t> names_;       // name -> entry (version 2000)
};
