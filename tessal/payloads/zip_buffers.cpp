#include "tessal/payloads/zip_buffers.h"

#include <unzip.h>
#include <zip.h>

#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"
#include "tessal/base/trace.h"

std::atomic<bool> g_bCancelUnzip{false};

namespace {

std::atomic<std::uint32_t> g_temp_counter{0};

// Largest expansion deflate can give (about 1032:1), with room for tiny entries.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kMaxEntrySize = 0x7FFFFFFF;

// Closes an open archive when it goes out of scope.
struct SCloseZip {
  zipFile zip = nullptr;
  unzFile unz = nullptr;
  ~SCloseZip() {
    if (zip != nullptr) zipClose(zip, nullptr);
    if (unz != nullptr) unzClose(unz);
  }
};

// A read-only archive in memory for minizip.
struct MemoryArchive {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos = 0;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode) {
  return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong count) {
  auto* m = static_cast<MemoryArchive*>(stream);
  const std::uint64_t n = std::min<std::uint64_t>(count, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->pos; }
long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<MemoryArchive*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->size;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  if (offset > m->size - base) return -1;
  m->pos = base + offset;
  return 0;
}
int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// A declared size the entry's compressed data can actually hold.
bool PlausibleSize(const unz_file_info64& info) {
  if (info.uncompressed_size > kMaxEntrySize) return false;
  if (info.compression_method == 0) return info.uncompressed_size == info.compressed_size;
  return info.uncompressed_size <= info.compressed_size * kMaxDeflateRatio + 1024;
}

// Reads the current entry into `out` (exactly `size` bytes); false when it holds more or
// fewer bytes, or its CRC does not match.
bool ReadEntry(unzFile unz, std::uint8_t* out, std::uint32_t size) {
  if (unzOpenCurrentFile(unz) != UNZ_OK) return false;
  std::uint32_t got = 0;
  bool ok = true;
  while (got < size) {
    const int n = unzReadCurrentFile(unz, out + got, size - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<std::uint32_t>(n);
  }
  std::uint8_t extra;
  if (ok && unzReadCurrentFile(unz, &extra, 1) != 0) ok = false;
  return unzCloseCurrentFile(unz) == UNZ_OK && ok;
}

// The entry name as a relative path below the folder; false when it would leave it.
bool SafeRelativeName(const std::string& name, std::wstring& out) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::string part;
  std::string rel;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '/';
    if (c == '\0') return false;
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    if (part == "..") return false;
    if (!part.empty() && part != ".") rel += (rel.empty() ? "" : "\\") + part;
    part.clear();
  }
  if (rel.empty()) return false;
  out = plat::FromNativePath(rel);
  return true;
}

}  // namespace

XOwnedBlock::XOwnedBlock(std::uint32_t size, const void* data) {
  if (size == 0 || data == nullptr) return;
  data_ = new std::uint8_t[size];
  std::memcpy(data_, data, size);
  size_ = size;
  owned_ = true;
}

XOwnedBlock::~XOwnedBlock() {
  if (owned_) delete[] data_;
}

XOwnedBlock::XOwnedBlock(XOwnedBlock&& o) noexcept : size_(o.size_), owned_(o.owned_), data_(o.data_) {
  o.size_ = 0;
  o.owned_ = false;
  o.data_ = nullptr;
}

XOwnedBlock& XOwnedBlock::operator=(XOwnedBlock&& o) noexcept {
  if (this != &o) {
    if (owned_) delete[] data_;
    size_ = o.size_;
    owned_ = o.owned_;
    data_ = o.data_;
    o.size_ = 0;
    o.owned_ = false;
    o.data_ = nullptr;
  }
  return *this;
}

XOwnedBlock XOwnedBlock::Adopt(std::uint8_t* data, std::uint32_t size) {
  XOwnedBlock b;
  b.data_ = data;
  b.size_ = data != nullptr ? size : 0;
  b.owned_ = data != nullptr;
  return b;
}

XTempDir::XTempDir() {
  const std::wstring temp = plat::FromNativePath(plat::TempDir().string());
  const std::uint32_t n = ++g_temp_counter;
  const std::wstring path = dformat(L"%s\\%u%u%u_%u", temp.c_str(), plat::ProcessId(),
                                    plat::ThreadId(), plat::TickCount(), n);
  dprintfW(2, L"%s\n", path.c_str());
  if (plat::CreateDirectory(path) != ERROR_SUCCESS) {
    dprintfW(1, L"Error creating temp directory\n");
    return;
  }
  path_ = path;
}

XTempDir::~XTempDir() {
  if (path_.empty()) return;
  for (const std::wstring& f : files_) plat::RemoveFile(f);
  plat::RemoveDirectory(path_);
}

void XTempDir::Register(const std::wstring& file) { files_.push_back(file); }

XOwnedBlock PackBlocksToZip(const std::vector<XOwnedBlock>& blocks) {
  XTempDir dir;
  if (dir.Path().empty()) return {};
  const std::wstring archive = dir.Path() + L"\\out.zip";
  dir.Register(archive);
  dprintfW(2, L"Zipping to file: %s\n", archive.c_str());
  std::size_t added = 0;
  {
    SCloseZip z;
    z.zip = zipOpen64(plat::NativePath(archive).c_str(), APPEND_STATUS_CREATE);
    if (z.zip == nullptr) return {};
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      const XOwnedBlock& b = blocks[j];
      if (b.Empty()) continue;
      const std::string name = std::to_string(j + 1);
      zip_fileinfo info{};
      if (zipOpenNewFileInZip64(z.zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
        continue;
      const bool wrote = zipWriteInFileInZip(z.zip, b.Data(), b.Size()) == ZIP_OK;
      if (zipCloseFileInZip(z.zip) == ZIP_OK && wrote) ++added;
    }
    const int closed = zipClose(z.zip, nullptr);
    z.zip = nullptr;
    if (closed != ZIP_OK) return {};
  }
  if (added == 0 || added != blocks.size()) return {};
  std::string bytes;
  if (plat::ReadFileBytes(archive, bytes) != ERROR_SUCCESS || bytes.empty() ||
      bytes.size() > UINT32_MAX)
    return {};
  return XOwnedBlock(static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

std::vector<XOwnedBlock> UnpackZipFromMemory(const void* data, std::uint32_t size) {
  std::vector<XOwnedBlock> out;
  if (data == nullptr || size == 0) return out;
  MemoryArchive mem{static_cast<const std::uint8_t*>(data), size};
  zlib_filefunc64_def io{MemOpen, MemRead, MemWrite, MemTell, MemSeek, MemClose, MemError, &mem};
  SCloseZip z;
  z.unz = unzOpen2_64("memory", &io);
  if (z.unz == nullptr) return out;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(z.unz, &global) != UNZ_OK) return out;
  for (int rc = unzGoToFirstFile(z.unz); rc == UNZ_OK; rc = unzGoToNextFile(z.unz)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(z.unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      continue;
    // The declared compressed size must fit in the archive, or it vouches for nothing.
    if (info.uncompressed_size == 0 || info.compressed_size > size || !PlausibleSize(info))
      continue;
    const auto n = static_cast<std::uint32_t>(info.uncompressed_size);
    auto* bytes = new (std::nothrow) std::uint8_t[n];
    if (bytes == nullptr) continue;
    if (ReadEntry(z.unz, bytes, n))
      out.push_back(XOwnedBlock::Adopt(bytes, n));
    else
      delete[] bytes;
  }
  return out;
}

void UnpackZipFileToFolder(const std::wstring& archivePath, const std::wstring& folder,
                           IZipProgress* progress) {
  SCloseZip z;
  z.unz = unzOpen64(plat::NativePath(archivePath).c_str());
  if (z.unz == nullptr) return;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(z.unz, &global) != UNZ_OK) return;
  if (progress != nullptr) progress->SetTotal(static_cast<int>(global.number_entry));
  std::vector<std::uint8_t> chunk(1 << 16);
  for (int rc = unzGoToFirstFile(z.unz); rc == UNZ_OK && !g_bCancelUnzip.load();
       rc = unzGoToNextFile(z.unz)) {
    unz_file_info64 info;
    char name[1024];
    if (unzGetCurrentFileInfo64(z.unz, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      continue;
    if (info.uncompressed_size == 0 || info.size_filename >= sizeof name) continue;
    std::wstring rel;
    if (!SafeRelativeName(name, rel)) {
      dprintfW(1, L"Refused zip entry name: %hs\n", name);
      continue;
    }
    const std::wstring target = plat::JoinPath(folder, rel);
    const plat::PathParts parts = plat::SplitPath(target);
    if (!parts.dir.empty()) plat::CreateDirectories(parts.drive + parts.dir);
    if (unzOpenCurrentFile(z.unz) != UNZ_OK) continue;
    std::FILE* f = plat::OpenFile(target, L"wb");
    bool ok = f != nullptr;
    std::uint64_t written = 0;
    while (ok) {
      const int n = unzReadCurrentFile(z.unz, chunk.data(), static_cast<unsigned>(chunk.size()));
      if (n == 0) break;
      if (n < 0 || written + static_cast<unsigned>(n) > info.uncompressed_size) {
        ok = false;
        break;
      }
      ok = std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
      written += static_cast<unsigned>(n);
    }
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (unzCloseCurrentFile(z.unz) != UNZ_OK) ok = false;
    if (written != info.uncompressed_size) ok = false;
    if (!ok) {
      if (f != nullptr) plat::RemoveFile(target);
      continue;
    }
    if (progress != nullptr) progress->Step(1);
  }
}
