/*
 * Provides the shared allocator and heap blocks that reveal writes past either end. Allocate lays
 * out an 8-byte head string, 4 zero bytes, the caller's area and an 8-byte tail string; Release
 * compares both strings before returning the memory to the allocator it came from.
 */
#include "tessal/codecs/generic_stl_allocator.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Seven digits and the terminating null fill the 8 bytes, and all 8 are written and compared.
constexpr char kHeadGuard[8] = "1357924";
constexpr char kTailGuard[8] = "4297531";

}  // namespace

GenericSTLAllocator<char>* GetCEAllocator() {
  static std::unique_ptr<GenericSTLAllocator<char>> allocator =
      std::make_unique<GenericSTLAllocator<char>>();
  return allocator.get();
}

CGuardedBlock::~CGuardedBlock() {
  Release();
}

bool CGuardedBlock::Allocate(size_t bytes, GenericSTLAllocator<char>* allocator) {
  if (m_block != nullptr && !Release()) return false;
  // Without the size test a request near SIZE_MAX would wrap to a tiny block, and the guard copies
  // would land outside it.
  if (allocator == nullptr || bytes > SIZE_MAX - kHeaderSize) return false;
  char* block = allocator->allocate(bytes + kHeaderSize);
  if (block == nullptr) return false;
  std::memcpy(block, kHeadGuard, sizeof kHeadGuard);
  std::memset(block + 8, 0, 4);
  // For 100 bytes the total is 120: the caller's area is 12 to 111 and the tail 112 to 119, where
  // Verify finds it as total less 8.
  std::memcpy(block + 12 + bytes, kTailGuard, sizeof kTailGuard);
  m_block = block;
  m_allocator = allocator;
  m_total = bytes + kHeaderSize;
  m_header = kHeaderSize;
  return true;
}

bool CGuardedBlock::Verify() const {
  if (m_block == nullptr) return false;
  return std::memcmp(m_block, kHeadGuard, sizeof kHeadGuard) == 0 &&
         std::memcmp(m_block + m_total - 8, kTailGuard, sizeof kTailGuard) == 0;
}

bool CGuardedBlock::Release() {
  if (m_block == nullptr) return true;
  if (!Verify()) return false;
  m_allocator->deallocate(m_block);
  m_block = nullptr;
  m_total = 0;
  return true;
}
