/*
 * Fills layers from a pack file or from loose overlay files beside it, and leaves the outcome on
 * the layer. LoadFile picks the route by the name's ending, ReadOverlay or ReadObject produces the
 * bytes, and a local lambda copies them into the layer. Failures travel as an error code and
 * message on the layer, since LoadFile returns nothing. The pack is opened once, in the
 * constructor, and its reads take turns under one mutex.
 */
#include "viewer/cache/archive_cache.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/safe_name.h"
#include "platform/base/text.h"
#include "viewer/cache/load_statistics.h"
#include "viewer/foundation/thread_engine.h"
#include "tessal/payloads/ipd_file.h"

namespace {
constexpr DWORD kReadFault = 30;  // ERROR_READ_FAULT
}  // namespace

CArchiveCache::CArchiveCache(const SServerZavazuInfo& location, int cacheIndex)
    : CFileCache(location, cacheIndex), m_archive(std::make_unique<CIpdFile>()) {
  // A failed open does not stop construction: object reads then return false, while overlays can
  // still load because they do not use the pack.
  m_archiveOpen = m_archive->Open(location.server);
}

CArchiveCache::~CArchiveCache() {
  m_stopEvent.Set();
  StopThreads();  // no thread may reach this object's LoadFile once its members go
}

bool CArchiveCache::ReadOverlay(const std::wstring& name, std::vector<std::uint8_t>& bytes,
                                DWORD& error) {
  const plat::PathParts parts = plat::SplitPath(m_location.server);
  const std::wstring path = plat::JoinContained(parts.drive + parts.dir, name);
  if (path.empty()) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  std::FILE* f = plat::OpenFile(path, L"rb", &error);
  if (!f) return false;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread gives 0 both at the end of the file and on a fault, so ferror has to tell them apart
  // before fclose. On a fault, bytes may hold part of the file.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) error = kReadFault;
  return ok;
}

bool CArchiveCache::ReadObject(CFileInfo* record, std::uint8_t*& data, std::uint32_t& size) {
  const std::wstring& name = record->GetName();
  int group = 0, index = 0;
  // Both numbers must parse: "12 3" gives group 12, index 3, while "12" alone is refused. Text
  // after the second number does not matter here, so "12 3a" parses too and its last letter
  // selects the raw read below.
  if (std::swscanf(name.c_str(), L"%d %d", &group, &index) != 2) return false;
  std::lock_guard<std::mutex> hold(m_archiveLock);
  if (!m_archiveOpen) return false;
  if (!name.empty() && !std::iswdigit(static_cast<wint_t>(name.back()))) {
    return m_archive->ReadRaw(group, index, record->GetPath(), data, size);
  }
  int width = 0, height = 0, bits = 0, planes = 0;
  return m_archive->ReadFrame(group, index, record->GetPath(), width, height, bits, planes, data,
                              size);
}

void CArchiveCache::LoadFile(CLayer* layer) {
  if (m_shuttingDown || (m_loadEngine && m_loadEngine->IsStopping())) return;
  CLock lock(layer->GetSection());
  if (lock.IsTimeOut()) return;
  if (!NeedsLoading(layer)) return;
  OnLoadStart(layer);
  CFileInfo* record = layer->GetFileInfo();
  const std::wstring& name = record->GetName();
  const bool overlay =
      name.size() >= 5 && plat::EqualNoCase(std::wstring_view(name).substr(name.size() - 4), L".ovl");
  // Stays 0 until bytes have been copied, so a failed load reports zero for both loaded and size.
  std::uint32_t got = 0;
  int error = 0;
  std::wstring message;
  // A return in here leaves only the lambda, so a failed store still reaches EndLoad, which
  // answers OnLoadStart.
  auto store = [&](const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) {
      error = ERROR_HANDLE_EOF;
      message = L"Empty object";
      return;
    }
    CLock data(static_cast<CSync*>(layer), LockTimeOut);
    if (data.IsTimeOut()) {
      error = WAIT_TIMEOUT;
      message = L"Layer lock";
      return;
    }
    if (!layer->Resize(count)) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      message = L"Unknown exception";
      return;
    }
    std::uint8_t* dst = layer->LockData();
    if (dst) std::memcpy(dst, bytes, count);
    layer->UnlockData();
    got = dst ? count : 0;
  };
  if (overlay) {
    std::vector<std::uint8_t> bytes;
    DWORD openError = 0;
    if (ReadOverlay(name, bytes, openError)) {
      store(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } else {
      error = openError ? static_cast<int>(openError) : -1;
      message = L"CFileException";
    }
  } else {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (ReadObject(record, data, size) && data) {
      store(data, size);
    } else {
      error = kReadFault;
      message = L"Archive read";
    }
    // The bytes were copied by store, so the buffer can go; after a failed read it may be null,
    // which delete[] accepts.
    delete[] data;
  }
  layer->loaded = got;
  layer->size = got;
  layer->errorCode = error;
  layer->SetErrorMessage(message);
  AddCounter(LC_BYTES_LOADED, got);
  EndLoad(layer);
}
