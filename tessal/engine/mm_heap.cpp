/*
 * Hands out blocks of a backing file by handle: a new block is carved at a high-water mark, and a
 * freed one goes on a doubly linked free list kept in the slot table. Init must supply the file
 * and build the table before Alloc can succeed; GetOffset then turns a handle into a file offset.
 * When the room above the mark runs out, TryDirect first has Compact lower the mark, then grows
 * file and table. The calls that take or return a handle hold the recursive lock through CGuard,
 * and the private helpers expect it held.
 */
#include "tessal/engine/mm_heap.h"

#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "platform/base/sysinfo.h"
#include "platform/sync/thread.h"
#include "tessal/base/trace.h"
#include "tessal/engine/mapped_file.h"

const IID tsl::IID_IHeap = {
    0x69808583, 0xDC90, 0x42F9, {0x8D, 0x7E, 0xAF, 0x3D, 0xD0, 0xFF, 0x41, 0x6D}};

namespace MMHeap {

namespace {

constexpr char kSignature[8] = {'I', 'n', 'i', 't', 'I', 'n', 'i', 't'};
constexpr std::uint64_t kMaxSlots = 0xFFFFFFFEu;  // handles are 32-bit and 0 means none

}  // namespace

CMMHeapHandler::CMMHeapHandler(IUnknown* outer)
    : CZorUnknown(L"CMMHeapHandler", outer), m_nGranularity(plat::AllocationGranularity()) {}

CMMHeapHandler::~CMMHeapHandler() {
  if (m_pFile) m_pFile->Release();
}

IZorNonDelegatingUnknown* CMMHeapHandler::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* object = new (std::nothrow) CMMHeapHandler(outer);
  if (!object && result) *result = E_OUTOFMEMORY;
  return object;
}

HRESULT CMMHeapHandler::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == tsl::IID_IHeap) return ZorGetInterface(static_cast<tsl::IHeap*>(this), out);
  return CZorUnknown::NonDelegatingQueryInterface(iid, out);
}

// A recursive lock made of plain fields: m_inner guards them only for a moment, and the owner's
// thread id lets the same thread enter again by raising recursion.
void CMMHeapHandler::Lock() {
  const DWORD self = plat::CurrentThreadId();
  m_inner.Lock();
  ++m_header.waiting;
  for (;;) {
    if (m_header.locked && m_header.owner == self) {
      ++m_header.recursion;
      break;
    }
    if (!m_header.locked) {
      m_header.locked = true;
      m_header.owner = self;
      m_header.recursion = 1;
      break;
    }
    // m_inner has to be let go before the yield, or the owner could not get into Unlock to clear
    // the flag.
    m_inner.Unlock();
    plat::Sleep(0);
    m_inner.Lock();
  }
  --m_header.waiting;
  m_inner.Unlock();
}

void CMMHeapHandler::Unlock() {
  m_inner.Lock();
  if (m_header.recursion > 0 && --m_header.recursion == 0) {
    m_header.locked = false;
    m_header.owner = 0;
  }
  m_inner.Unlock();
}

std::uint64_t CMMHeapHandler::SlotsFor(std::uint64_t total, std::uint32_t granularity) {
  if (granularity == 0) return 0;
  const std::uint64_t units = total / granularity + (total % granularity ? 1 : 0);
  // Splitting off the tens keeps the product from overflowing. At 64 KiB granularity 1 MiB is 16
  // units, giving 11 + 6 = 17 slots; 20 units give 22, made 23.
  std::uint64_t slots = units / 10 * 11 + units % 10 * 11 / 10;  // floor(units x 1.1)
  if (slots != 0 && slots % 2 == 0) ++slots;
  return slots;
}

bool CMMHeapHandler::BuildTable(std::uint64_t grownBy, bool atInit) {
  const std::uint64_t total = atInit ? m_pFile->GetSize() : m_header.total + grownBy;
  if (total == 0) return false;
  // Growth adds slots for the whole new size, not just for the added bytes: going from 1 MiB to 2
  // MiB at 64 KiB granularity adds 35 slots to the 17.
  const std::uint64_t added = SlotsFor(total, m_nGranularity);
  const std::uint64_t before = atInit ? 0 : m_slots.size();
  if (added > kMaxSlots - before) return false;
  try {
    m_slots.resize(static_cast<std::size_t>(before + added));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (atInit) {
    std::memcpy(m_header.signature, kSignature, sizeof kSignature);
    m_header.total = total;
    m_header.slotCount = static_cast<std::uint32_t>(added);
    m_header.emptySlots = static_cast<std::uint32_t>(added);
    m_header.freeBytes = total;
    m_header.highWater = 0;
    m_header.compacted = true;
    m_header.freeHead = 0;
  } else {
    m_header.total = total;
    m_header.freeBytes += grownBy;
    m_header.slotCount += static_cast<std::uint32_t>(added);
    m_header.emptySlots += static_cast<std::uint32_t>(added);
  }
  return true;
}

int CMMHeapHandler::Init(tsl::IMemoryMappedFile* file, DWORD, DWORD, bool skipTable) {
  if (!file) return 0;
  CGuard guard(this);
  // AddRef comes before Release, so passing the file already held cannot destroy it.
  file->AddRef();
  if (m_pFile) m_pFile->Release();
  m_pFile = file;
  // Blocks start one granule into the file, which also keeps a valid offset from being 0, the
  // failure value of GetOffset.
  m_nBaseOffset = m_nGranularity;
  if (skipTable || std::memcmp(m_header.signature, kSignature, sizeof kSignature) == 0) return 1;
  return BuildTable(0, true) ? 1 : 0;
}

std::uint64_t CMMHeapHandler::Detach() {
  CGuard guard(this);
  const std::uint64_t base = m_nBaseOffset;
  m_nBaseOffset = 0;
  m_slots.clear();
  m_slots.shrink_to_fit();
  return base;
}

plat::LockedFile* CMMHeapHandler::GetFileHandle() {
  return m_pFile ? m_pFile->GetHandle() : nullptr;
}

std::uint32_t CMMHeapHandler::StartSlot(DWORD size) const {
  const std::uint64_t count = m_slots.size();
  if (count == 0) return 0;
  // Sizes are mostly multiples of the granularity: mix the bits before taking the rest.
  const std::uint64_t mixed = (static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ull) >> 17;
  return static_cast<std::uint32_t>(mixed % count);
}

bool CMMHeapHandler::InUse(DWORD handle) const {
  if (handle == 0 || handle > m_slots.size()) return false;
  const SSlot& s = m_slots[handle - 1];
  return (s.state & 0x7F) == kCarved && !(s.state & kFreeBit);
}

// Moves no data: it forgets freed blocks and lowers the mark to the end of the highest block in
// use. With blocks of 100, 200 and 300 bytes, freeing the last lowers the mark from 600 to 300.
// Freeing the middle one instead leaves it at 600, and those 200 bytes come back only when a later
// Compact finds nothing in use above them.
void CMMHeapHandler::Compact() {
  std::uint64_t top = 0;
  std::uint32_t used = 0;
  for (SSlot& s : m_slots) {
    if ((s.state & 0x7F) != kCarved) continue;
    if (s.state & kFreeBit) {
      s = SSlot();
      continue;
    }
    ++used;
    if (s.offset + s.size > top) top = s.offset + s.size;
  }
  m_header.highWater = top;
  m_header.freeBytes = m_header.total - top;
  m_header.emptySlots = static_cast<std::uint32_t>(m_slots.size()) - used;
  m_header.compacted = true;
  m_header.freeHead = 0;
}

// Reuses a freed block wherever it stands in the list: its neighbours are joined, and the head
// moves on if it was first. The block is not split, so a request for 100 bytes may get 300,
// reported through actual.
DWORD CMMHeapHandler::Take(std::uint32_t index, std::uint8_t refs, DWORD* actual) {
  SSlot& s = m_slots[index];
  const DWORD handle = index + 1;
  s.state &= static_cast<std::uint8_t>(~kFreeBit);
  s.views = 0;
  s.refs = refs;
  if (m_header.freeHead == handle) m_header.freeHead = s.next;
  if (s.prev) m_slots[s.prev - 1].next = s.next;
  if (s.next) m_slots[s.next - 1].prev = s.prev;
  s.prev = 0;
  s.next = 0;
  if (actual) *actual = s.size;
  return handle;
}

CMMHeapHandler::ETry CMMHeapHandler::TryDirect(std::uint32_t index, DWORD size, std::uint8_t refs,
                                               DWORD* actual) {
  const std::uint8_t state = m_slots[index].state;
  if ((state & 0x7F) == kEmpty) {
    // Room is counted up to the end of the file: blocks start at the base offset, so no
    // block reaches past the file's end.
    auto room = [this] {
      const std::uint64_t used = m_nBaseOffset + m_header.highWater;
      return m_header.total > used ? m_header.total - used : 0;
    };
    // Compact is tried before the file grows. The loop repeats because one growth may still be too
    // little, and it gives up when the file does not get larger.
    while (room() < size) {
      if (!m_header.compacted) {
        Compact();
        continue;
      }
      const std::uint64_t before = m_pFile ? m_pFile->GetSize() : 0;
      if (!m_pFile || m_pFile->Double() != 0) return kNoRoom;
      const std::uint64_t after = m_pFile->GetSize();
      if (after <= before) return kNoRoom;
      CTslConsole::SetTextColor(L"a0");
      dprintfW(2, L"Growing heap %I64d -> %I64d...\n", static_cast<long long>(before),
               static_cast<long long>(after));
      CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
      if (!BuildTable(after - before, false)) return kNoRoom;
      Compact();
    }
    // The reference is taken only now, because BuildTable may have resized the vector and moved
    // its slots.
    SSlot& s = m_slots[index];
    s = SSlot();
    s.state = kCarved;
    s.refs = refs;
    s.offset = m_header.highWater;
    s.size = size;
    m_header.highWater += size;
    m_header.freeBytes -= size;
    --m_header.emptySlots;
    if (actual) *actual = size;
    return kTaken;
  }
  if ((state & 0x7F) == kCarved && (state & kFreeBit) && m_slots[index].size == size) {
    Take(index, refs, actual);
    return kTaken;
  }
  return kNotTaken;
}

DWORD CMMHeapHandler::Alloc(DWORD size, DWORD* actual, std::uint8_t refs) {
  if (actual) *actual = 0;
  if (size == 0) return 0;
  CGuard guard(this);
  if (m_slots.empty() || !m_pFile) return 0;
  // With no empty slot left, Compact turns freed slots into empty ones, which can take a block of
  // any size; a freed block serves only requests up to its own size.
  if (m_header.emptySlots == 0 && !m_header.compacted) Compact();

  const std::uint32_t start = StartSlot(size);
  switch (TryDirect(start, size, refs, actual)) {
    case kTaken:
      return start + 1;
    case kNoRoom:
      return 0;
    case kNotTaken:
      break;
  }
  for (DWORD h = m_header.freeHead; h != 0; h = m_slots[h - 1].next) {
    if (m_slots[h - 1].size >= size) return Take(h - 1, refs, actual);
  }
  // A freed block that is large enough would have been taken above, so this scan in effect looks
  // for an empty slot.
  for (std::uint32_t i = 0; i < m_slots.size(); ++i) {
    if (i == start) continue;
    switch (TryDirect(i, size, refs, actual)) {
      case kTaken:
        return i + 1;
      case kNoRoom:
        return 0;
      case kNotTaken:
        break;
    }
  }
  return 0;
}

std::uint64_t CMMHeapHandler::GetOffset(DWORD handle) {
  CGuard guard(this);
  if (!InUse(handle)) return 0;
  SSlot& s = m_slots[handle - 1];
  // The count stops at 255 instead of wrapping to 0. It does not hold the block: Free ignores and
  // clears it, so the offset must not be used after the last Free.
  if (s.views < 0xFF) ++s.views;
  return m_nBaseOffset + s.offset;
}

int CMMHeapHandler::ReleaseOffset(DWORD handle) {
  CGuard guard(this);
  if (!InUse(handle)) return 0;
  SSlot& s = m_slots[handle - 1];
  if (s.views > 0) --s.views;
  return 1;
}

int CMMHeapHandler::Free(DWORD handle) {
  CGuard guard(this);
  if (!InUse(handle)) return 0;
  SSlot& s = m_slots[handle - 1];
  // A block allocated with refs 0 or 1 is freed by the first call.
  if (s.refs > 0) --s.refs;
  if (s.refs != 0) return 1;
  s.state |= kFreeBit;
  s.views = 0;
  s.prev = 0;
  s.next = m_header.freeHead;
  if (m_header.freeHead) m_slots[m_header.freeHead - 1].prev = handle;
  m_header.freeHead = handle;
  m_header.compacted = false;
  return 1;
}

SHeader CMMHeapHandler::GetHeader() {
  CGuard guard(this);
  return m_header;
}

SSlot CMMHeapHandler::GetSlot(DWORD handle) {
  CGuard guard(this);
  if (handle == 0 || handle > m_slots.size()) return SSlot();
  return m_slots[handle - 1];
}

}  // namespace MMHeap
