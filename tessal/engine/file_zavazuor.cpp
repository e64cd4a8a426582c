/*
 * Joins several zavazuors into one readable stream, and serves a folder as a header followed by
 * its files by means of such a joined stream. The joined stream stores no total and no position;
 * it works both out from its parts and the index of the current one, which is why a seek also puts
 * the parts after the target back to their start. The folder zavazuor keeps its own position over
 * header and files. Its reads and seeks take the reset lock and run Prepare first, which builds
 * the links, the parts and the header once, and they touch the joined stream only after that
 * succeeds.
 */
#include "tessal/engine/file_zavazuor.h"

#include <filesystem>
#include <limits>
#include <list>
#include <new>

#include "platform/base/paths.h"
#include "tessal/base/helpers.h"
#include "tessal/engine/file_link.h"

namespace tsl {

const IID IID_IMultipleFileAdder = {
    0x645F3E65, 0x2ACF, 0x4F8A, {0x96, 0x2C, 0x53, 0x3E, 0x88, 0x3E, 0xCA, 0x3A}};

namespace {

// A value above the signed maximum would turn negative in the cast and be taken for a backward
// move, so it is capped.
std::int64_t ToDistance(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

// A part standing past its end has 0 left; a plain subtraction would wrap to a huge number.
std::uint64_t Remaining(IFileZavazuor* part) {
  const std::uint64_t size = part->GetSize();
  const std::uint64_t position = part->GetPosition();
  return size > position ? size - position : 0;
}

// Writes the lowest byte first: 0x01020304 is stored as 04 03 02 01. The caller must have sized
// the vector to at least at + 4 bytes.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
  out[at + 2] = static_cast<std::uint8_t>(value >> 16);
  out[at + 3] = static_cast<std::uint8_t>(value >> 24);
}

// True for a regular file whose real location is the folder itself (not a link leading out
// of it, not a device or pipe).
bool IsFolderFile(const std::filesystem::path& realFolder, const std::wstring& file) {
  std::error_code ec;
  // canonical follows symbolic links, so a link leading elsewhere shows a different parent. The
  // comparison below works only if realFolder is canonical too. A path that cannot be resolved
  // counts as not belonging to the folder.
  const std::filesystem::path real =
      std::filesystem::canonical(std::filesystem::path(plat::NativePath(file)), ec);
  if (ec) return false;
  if (!std::filesystem::is_regular_file(real, ec) || ec) return false;
  return real.parent_path() == realFolder;
}

}  // namespace

// ---- CVirtualMultiFileZavazuor ----

CVirtualMultiFileZavazuor::CVirtualMultiFileZavazuor(IFileZavazuor* source, std::uint64_t,
                                                     std::uint64_t, IUnknown* outer)
    : CZorUnknown(L"CVirtualMultiFileZavazuor", outer), m_pSource(source) {
  if (m_pSource) m_pSource->AddRef();
}

CVirtualMultiFileZavazuor::~CVirtualMultiFileZavazuor() {
  for (IFileZavazuor* part : m_parts) part->Release();
  if (m_pSource) m_pSource->Release();
}

HRESULT CVirtualMultiFileZavazuor::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileZavazuor)
    return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  if (out && iid == IID_IMultipleFileAdder)
    return ZorGetInterface(static_cast<IMultipleFileAdder*>(this), out);
  if (iid == IID_IResettable) return CResettable::NonDelegatingQueryInterface(iid, out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

std::uint64_t CVirtualMultiFileZavazuor::GetSize() {
  std::uint64_t total = 0;
  for (IFileZavazuor* part : m_parts) total += part->GetSize();
  return total;
}

std::uint64_t CVirtualMultiFileZavazuor::GetPosition() {
  if (m_nCurrent >= m_parts.size()) return 0;
  std::uint64_t position = 0;
  // With parts of 100 and 50 bytes, the second one current and standing at 20, the position is 100
  // + 20 = 120. The parts already passed count with their full size, wherever they stand
  // themselves.
  for (std::uint32_t i = 0; i < m_nCurrent; ++i) position += m_parts[i]->GetSize();
  return position + m_parts[m_nCurrent]->GetPosition();
}

std::uint32_t CVirtualMultiFileZavazuor::Read(void* buffer, std::uint32_t count) {
  if (m_nCurrent >= m_parts.size() || !buffer) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  // With parts of 100 and 50 bytes, a read of 30 at position 90 takes the 10 bytes left in the
  // first part, lowers count to 20, steps on and takes 20 from the start of the second.
  while (count) {
    IFileZavazuor* part = m_parts[m_nCurrent];
    const std::uint64_t remaining = Remaining(part);
    if (count <= remaining) {
      total += part->Read(out + total, count);
      break;
    }
    // The cast loses nothing, because remaining is below the 32-bit count here. A part already at
    // its end gives 0 and is stepped over without a read.
    const auto want = static_cast<std::uint32_t>(remaining);
    const std::uint32_t got = want ? part->Read(out + total, want) : 0;
    total += got;
    count -= got;
    // A short part ends the read; the last part stays current at its end.
    if (got < want || m_nCurrent + 1 >= m_parts.size()) break;
    ++m_nCurrent;
  }
  return total;
}

std::uint32_t CVirtualMultiFileZavazuor::ReadAt(void* buffer, std::uint64_t position,
                                                std::uint32_t count) {
  // The seek is not undone: after ReadAt the stream stands behind the bytes just read.
  SeekTo(position);
  return Read(buffer, count);
}

std::uint32_t CVirtualMultiFileZavazuor::ReadRaw(void* buffer, std::uint64_t position,
                                                 std::uint32_t count) {
  // The position goes to the source unchanged, so it counts in the source's own bytes and not in
  // the joined stream.
  return m_pSource ? m_pSource->ReadRaw(buffer, position, count) : 0;
}

void CVirtualMultiFileZavazuor::SeekTo(std::uint64_t target) {
  if (m_parts.empty()) return;
  m_nCurrent = 0;
  std::uint64_t rest = target;
  // With parts of 100 and 50 bytes, target 120 leaves 20 after the first part, so the second
  // becomes current at 20. Target 100 stays at the end of the first part, and the next Read steps
  // over. The last part gets whatever is left, even beyond its size.
  while (m_nCurrent + 1 < m_parts.size()) {
    IFileZavazuor* part = m_parts[m_nCurrent];
    const std::uint64_t size = part->GetSize();
    if (rest <= size) break;
    part->SetFilePointer(0, FILE_BEGIN);
    rest -= size;
    ++m_nCurrent;
  }
  m_parts[m_nCurrent]->SetFilePointer(ToDistance(rest), FILE_BEGIN);
  // Read enters the next part without seeking in it, so a part left in the middle would lose its
  // first bytes.
  for (std::size_t i = m_nCurrent + 1; i < m_parts.size(); ++i)
    m_parts[i]->SetFilePointer(0, FILE_BEGIN);
}

std::uint64_t CVirtualMultiFileZavazuor::SetFilePointer(std::int64_t distance,
                                                        std::uint32_t method) {
  if (m_parts.empty()) return 0;
  switch (method) {
    case FILE_BEGIN:
      if (distance >= 0) SeekTo(static_cast<std::uint64_t>(distance));
      break;
    case FILE_CURRENT:
      if (distance < 0) {
        // Back across part boundaries: from the start to the target.
        const std::uint64_t position = GetPosition();
        // Adding 1 before the negation keeps the lowest 64-bit value from overflowing: -5 becomes
        // 4, then 5.
        const std::uint64_t back = static_cast<std::uint64_t>(-(distance + 1)) + 1;
        SeekTo(back > position ? 0 : position - back);
      } else if (m_nCurrent < m_parts.size()) {
        // Moving 30 on from position 90 in parts of 100 and 50 bytes uses up the 10 left in the
        // first part, then moves the second by 20. This relies on the later parts standing at
        // their start.
        auto rest = static_cast<std::uint64_t>(distance);
        while (true) {
          IFileZavazuor* part = m_parts[m_nCurrent];
          const std::uint64_t remaining = Remaining(part);
          if (rest <= remaining || m_nCurrent + 1 >= m_parts.size()) {
            part->SetFilePointer(ToDistance(rest), FILE_CURRENT);
            break;
          }
          part->SetFilePointer(ToDistance(remaining), FILE_CURRENT);
          rest -= remaining;
          ++m_nCurrent;
        }
      }
      break;
    case FILE_END:
      if (distance > 0) {
        // Walked back from the last part; the part holding the target becomes current and
        // the parts after it stand at their start, so reading continues from the target.
        const std::uint64_t total = GetSize();
        // A positive distance counts back from the end: with 150 bytes in all, 30 leads to
        // position 120, and more than 150 leads to the start.
        const auto back = static_cast<std::uint64_t>(distance);
        SeekTo(back > total ? 0 : total - back);
      }
      break;
    default:
      break;
  }
  return GetPosition();
}

DWORD CVirtualMultiFileZavazuor::GetError() {
  return m_pSource ? m_pSource->GetError() : 0;
}

HRESULT CVirtualMultiFileZavazuor::AddRange(std::uint64_t offset, std::uint64_t length,
                                            const std::uint8_t* swap) {
  auto* window = new (std::nothrow) CVirtualFile(m_pSource, offset, length, swap);
  if (!window) return static_cast<HRESULT>(ERROR_OUTOFMEMORY);
  IFileZavazuor* part = window;
  part->AddRef();
  m_parts.push_back(part);
  return S_OK;
}

HRESULT CVirtualMultiFileZavazuor::AddZavazuor(IFileZavazuor* source, IFileZavazuor* part) {
  // An object made without a source accepts only a null source here, which is how Prepare adds its
  // parts.
  if (source != m_pSource) return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  if (!part) return E_POINTER;
  part->AddRef();
  m_parts.push_back(part);
  return S_OK;
}

void CVirtualMultiFileZavazuor::OnReset() {
  if (m_pSource) m_pSource->Release();
  m_pSource = nullptr;
  for (IFileZavazuor* part : m_parts) {
    // A part that does not offer IResettable is only released. For the others the reset takes
    // effect even if somebody else still holds the part.
    IResettable* resettable = nullptr;
    if (part->QueryInterface(IID_IResettable, reinterpret_cast<void**>(&resettable)) == S_OK &&
        resettable) {
      resettable->Reset();
      resettable->Release();
    }
    part->Release();
  }
  m_parts.clear();
  m_nCurrent = 0;
}

// ---- CDirFileZavazuor ----

CDirFileZavazuor::CDirFileZavazuor(const wchar_t* folder, IUnknown* outer)
    : CZorUnknown(L"CDirFileZavazuor", outer), m_sFolder(folder ? folder : L"") {}

CDirFileZavazuor::~CDirFileZavazuor() {
  Drop();
}

HRESULT CDirFileZavazuor::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IFileZavazuor)
    return ZorGetInterface(static_cast<IFileZavazuor*>(this), out);
  if (iid == IID_IResettable) return CResettable::NonDelegatingQueryInterface(iid, out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

void CDirFileZavazuor::Drop() {
  // The links are reset before they are released, so that a link held elsewhere loses its path
  // too. The list ends empty and m_pMulti null, so a second run, as when the destructor follows a
  // reset, does nothing.
  for (IFileLink* link : m_links) {
    IResettable* resettable = nullptr;
    if (link->QueryInterface(IID_IResettable, reinterpret_cast<void**>(&resettable)) == S_OK &&
        resettable) {
      resettable->Reset();
      resettable->Release();
    }
    link->Release();
  }
  m_links.clear();
  if (m_pMulti) {
    IResettable* resettable = nullptr;
    if (m_pMulti->QueryInterface(IID_IResettable, reinterpret_cast<void**>(&resettable)) == S_OK &&
        resettable) {
      resettable->Reset();
      resettable->Release();
    }
    m_pMulti->Release();
    m_pMulti = nullptr;
  }
}

bool CDirFileZavazuor::Prepare() {
  // The callers hold m_ResetLock, so two threads cannot build the stream at once. A failure leaves
  // the flag false, and the next call that gets here starts again from the listing.
  if (m_bPrepared) return true;

  std::list<std::wstring> listed;
  ZorGetDirFileList(m_sFolder.c_str(), L"*", &listed, nullptr, nullptr);
  std::vector<std::wstring> files;
  if (!listed.empty()) {
    std::error_code ec;
    // The folder is resolved once, in the same form that IsFolderFile compares with. If that
    // fails, no file is accepted and the folder is treated as empty.
    const std::filesystem::path realFolder =
        std::filesystem::canonical(std::filesystem::path(plat::NativePath(m_sFolder)), ec);
    if (!ec) {
      for (const std::wstring& file : listed)
        if (IsFolderFile(realFolder, file)) files.push_back(file);
    }
  }
  if (files.empty()) {
    m_nError = ERROR_FILE_NOT_FOUND;
    return false;
  }

  auto* multi = new (std::nothrow) CVirtualMultiFileZavazuor(nullptr);
  if (!multi) return false;
  IFileZavazuor* multiItf = multi;
  multiItf->AddRef();
  IMultipleFileAdder* adder = nullptr;
  if (multiItf->QueryInterface(IID_IMultipleFileAdder, reinterpret_cast<void**>(&adder)) != S_OK ||
      !adder) {
    multiItf->Release();
    return false;
  }

  const auto count = static_cast<std::uint32_t>(files.size());
  // Three files give 8 + 4 * 3 = 20 header bytes, with their sizes at offsets 8, 12 and 16.
  const std::uint32_t headerSize = 8 + 4 * count;
  std::vector<std::uint8_t> header(headerSize, 0);
  PutU32(header, 0, headerSize);
  PutU32(header, 4, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // Each file is reached through a chain: the link opens it, the link's zavazuor covers all of
    // it, and a window onto that becomes the part.
    auto* link = new (std::nothrow) CFileLink(files[i].c_str());
    if (link) {
      IFileLink* linkItf = link;
      linkItf->AddRef();
      m_links.push_back(linkItf);
      IFileZavazuor* whole = nullptr;
      if (linkItf->GetZavazuor(&whole) == S_OK && whole) {
        auto* window = new (std::nothrow) CVirtualFile(whole, 0, kUnknownSize);
        whole->Release();
        if (window) {
          IFileZavazuor* part = window;
          part->AddRef();
          // A file that cannot be sized (gone since the listing) is left out like one whose
          // zavazuor cannot be had.
          const std::uint64_t partSize = part->GetSize();
          // Only the number in the header is cut to 32 bits: a file of 5368709120 bytes is listed
          // as 1073741824, while its part still delivers all its bytes.
          if (partSize != kUnknownSize && adder->AddZavazuor(nullptr, part) == S_OK)
            size = static_cast<std::uint32_t>(partSize);
          // AddZavazuor took its own reference, so an accepted part lives on in the list and a
          // refused one loses the reference taken here.
          part->Release();
        }
      }
    }
    // Written for a file that was left out as well, with 0, so that entry i still belongs to file
    // i and the count stays right.
    PutU32(header, 8 + 4 * static_cast<std::size_t>(i), size);
  }
  adder->Release();

  // The members are set only once everything is built. The reference held by multiItf passes to
  // m_pMulti, which Drop gives back.
  m_pMulti = multiItf;
  m_header = std::move(header);
  m_nHeaderSize = headerSize;
  m_nError = 0;
  m_bPrepared = true;
  return true;
}

std::uint32_t CDirFileZavazuor::ReadFrom(std::uint8_t* out, std::uint64_t position,
                                         std::uint32_t count) {
  std::uint32_t delivered = 0;
  // With a 20-byte header, a read of 10 at position 15 copies 5 bytes from the header. Position is
  // then 20, so the joined stream is asked for the other 5 at its own position 0.
  while (count && position < m_nHeaderSize) {
    out[delivered++] = m_header[static_cast<std::size_t>(position++)];
    --count;
  }
  if (count) delivered += m_pMulti->ReadAt(out + delivered, position - m_nHeaderSize, count);
  return delivered;
}

std::uint32_t CDirFileZavazuor::Read(void* buffer, std::uint32_t count) {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare() || !buffer) return 0;
  const std::uint32_t read = ReadFrom(static_cast<std::uint8_t*>(buffer), m_nPosition, count);
  m_nPosition += read;
  return read;
}

std::uint32_t CDirFileZavazuor::ReadAt(void* buffer, std::uint64_t position, std::uint32_t count) {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare() || !buffer) return 0;
  const std::uint32_t read = ReadFrom(static_cast<std::uint8_t*>(buffer), position, count);
  // The stream position follows this read as well, so a later Read goes on from here.
  m_nPosition = position + read;
  return read;
}

std::uint64_t CDirFileZavazuor::GetSize() {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare()) return kUnknownSize;
  return m_pMulti->GetSize() + m_nHeaderSize;
}

std::uint64_t CDirFileZavazuor::GetPosition() {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare()) return 0;
  return m_nPosition;
}

std::uint64_t CDirFileZavazuor::SetFilePointer(std::int64_t distance, std::uint32_t method) {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare()) return 0xFFFFFFFFu;
  const std::uint64_t size = m_pMulti->GetSize() + m_nHeaderSize;
  switch (method) {
    case FILE_BEGIN:
      if (distance >= 0) {
        const auto d = static_cast<std::uint64_t>(distance);
        m_nPosition = d > size ? size : d;
      }
      break;
    case FILE_CURRENT:
      if (distance >= 0) {
        // The distance is limited to the room left before it is added, so a very large one cannot
        // wrap the position round.
        const std::uint64_t room = size > m_nPosition ? size - m_nPosition : 0;
        const auto d = static_cast<std::uint64_t>(distance);
        m_nPosition += d > room ? room : d;
      } else {
        const std::uint64_t back = static_cast<std::uint64_t>(-(distance + 1)) + 1;
        m_nPosition = back > m_nPosition ? 0 : m_nPosition - back;
      }
      break;
    case FILE_END:
      if (distance > 0) {
        const auto d = static_cast<std::uint64_t>(distance);
        // With a stream of 170 bytes, a distance of 30 leads to 140, and one above 170 leads to 0.
        m_nPosition = d > size ? 0 : size - d;
      }
      break;
    default:
      break;
  }
  return m_nPosition;
}

std::uint32_t CDirFileZavazuor::ReadRaw(void*, std::uint64_t, std::uint32_t) {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked() || !Prepare()) return 0;
  return 0xFFFFFFFFu;
}

DWORD CDirFileZavazuor::GetError() {
  CZorLock lock(m_ResetLock, LockTimeOut);
  if (!lock.IsLocked()) return 0xFFFFFFFFu;
  // A recorded error is returned without another attempt to prepare. It goes away when a later
  // read, seek or size query prepares successfully.
  if (m_nError) return m_nError;
  // Prepare can fail without recording an error, for instance when the joined stream cannot be
  // allocated; the answer then has all bits set.
  if (!Prepare()) return m_nError ? m_nError : 0xFFFFFFFFu;
  return m_pMulti->GetError();
}

void CDirFileZavazuor::OnReset() {
  Drop();
  // Drop has left m_pMulti null, so the flag must fall with it: otherwise the next operation would
  // skip Prepare and call through the null pointer.
  m_bPrepared = false;
  m_sFolder.clear();
  m_header.clear();
  m_nHeaderSize = 0;
  m_nPosition = 0;
}

}  // namespace tsl
