// A named mutex is a small file in the per-user runtime folder holding a process-shared,
// robust, recursive pthread mutex. Robust mutexes tell the next locker when the owner died.
//
// File layout: bytes 0-7 "ZORMUTEX", 8-11 the layout version (1, little-endian), the mutex
// object at kMutexOffset; the file is one page long.
#include "platform/ipc/named_mutex.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ipc/named_file.h"

namespace plat {

namespace {

constexpr std::size_t kFileSize = 4096;
constexpr std::size_t kMutexOffset = 64;
constexpr char kMagic[8] = {'Z', 'O', 'R', 'M', 'U', 'T', 'E', 'X'};
constexpr std::uint32_t kVersion = 1;

static_assert(kMutexOffset + sizeof(pthread_mutex_t) <= kFileSize);

// One mapping per mutex file and process, so that a mutex has one address in the process
// (robust mutexes are tracked by address in each thread's list).
struct Page {
  dev_t dev;
  ino_t ino;
  void* addr;
  int handles;
  // Levels of ownership held by threads of this process.
  std::atomic<long> owned{0};
  pthread_mutex_t* mutex() const {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(addr) + kMutexOffset);
  }
};

struct Pages {
  std::mutex lock;
  std::vector<Page*> list;
  // Pages closed while owned here, kept mapped for good.
  std::vector<Page*> kept;
};

Pages& AllPages() {
  static auto* pages = new Pages;  // lives until the process ends
  return *pages;
}

void* MapPage(int fd) {
  void* p = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void WriteHeader(unsigned char* p) {
  std::memcpy(p, kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<unsigned char>(kVersion >> (8 * i));
}

bool HeaderValid(const unsigned char* p) {
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
  return v == kVersion;
}

DWORD InitMutex(void* addr) {
  WriteHeader(static_cast<unsigned char*>(addr));
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  int r = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (r == 0) r = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (r == 0) r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (r == 0)
    r = pthread_mutex_init(
        reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(addr) + kMutexOffset), &attr);
  pthread_mutexattr_destroy(&attr);
  return r == 0 ? ERROR_SUCCESS : Win32FromErrno(r);
}

// Finds or makes this process's page for the mutex file open on fd.
DWORD AttachPage(int fd, void* fresh, Page** out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Win32FromErrno(errno);
  Pages& pages = AllPages();
  std::lock_guard<std::mutex> guard(pages.lock);
  for (Page* p : pages.list)
    if (p->dev == st.st_dev && p->ino == st.st_ino) {
      ++p->handles;
      *out = p;
      return ERROR_SUCCESS;
    }
  void* addr = fresh;
  if (!addr) {
    if (static_cast<std::size_t>(st.st_size) < kFileSize) return ERROR_INVALID_HANDLE;
    addr = MapPage(fd);
    if (!addr) return ERROR_NOT_ENOUGH_MEMORY;
    if (!HeaderValid(static_cast<unsigned char*>(addr))) {
      ::munmap(addr, kFileSize);
      return ERROR_INVALID_HANDLE;
    }
  }
  auto* p = new Page{st.st_dev, st.st_ino, addr, 1};
  pages.list.push_back(p);
  *out = p;
  return ERROR_SUCCESS;
}

void DetachPage(Page* page) {
  Pages& pages = AllPages();
  std::lock_guard<std::mutex> guard(pages.lock);
  if (--page->handles > 0) return;
  std::erase(pages.list, page);
  // A mutex still owned here (or abandoned by a thread of this process) stays mapped: the
  // owning thread's robust list may point into it.
  if (page->owned.load() != 0) {
    pages.kept.push_back(page);
    return;
  }
  ::munmap(page->addr, kFileSize);
  delete page;
}

}  // namespace

struct NamedMutex::State {
  ipc_detail::NamedFile file;
  Page* page = nullptr;
};

NamedMutex::NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
NamedMutex::~NamedMutex() {
  Close();
}

void NamedMutex::Close() {
  if (!state_) return;
  if (state_->page) DetachPage(state_->page);
  state_.reset();
}

DWORD NamedMutex::Create(const wchar_t* name, bool initial_owner) {
  Close();
  std::filesystem::path path;
  if (DWORD e = ipc_detail::ObjectPath("mutex", name, &path)) return e;
  auto state = std::make_unique<State>();
  // The creator maps the new file once and keeps that mapping: ownership taken before the
  // name is published must stay at the address this process uses.
  void* fresh = nullptr;
  bool locked = false;
  auto init = [&](int fd) -> DWORD {
    fresh = MapPage(fd);
    if (!fresh) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD e = InitMutex(fresh);
    if (e == ERROR_SUCCESS && initial_owner) {
      int r = pthread_mutex_lock(
          reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(fresh) + kMutexOffset));
      if (r != 0) e = Win32FromErrno(r);
      locked = r == 0;
    }
    return e;
  };
  auto drop_fresh = [&] {
    if (!fresh) return;
    if (locked)
      pthread_mutex_unlock(
          reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(fresh) + kMutexOffset));
    ::munmap(fresh, kFileSize);
    fresh = nullptr;
    locked = false;
  };
  // A failed attempt at publishing may leave a prepared page behind; the existing object
  // wins then, and the page goes.
  DWORD r = state->file.CreateOrOpen(path, kFileSize, [&](int fd) {
    drop_fresh();
    DWORD e = init(fd);
    if (e != ERROR_SUCCESS) drop_fresh();
    return e;
  });
  if (r != ERROR_SUCCESS) drop_fresh();
  if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS) return r;
  Page* page = nullptr;
  DWORD e = AttachPage(state->file.fd(), r == ERROR_SUCCESS ? fresh : nullptr, &page);
  if (e != ERROR_SUCCESS) {
    drop_fresh();
    return e;
  }
  if (locked) ++page->owned;
  state->page = page;
  state_ = std::move(state);
  return r;
}

DWORD NamedMutex::Open(const wchar_t* name) {
  Close();
  std::filesystem::path path;
  if (DWORD e = ipc_detail::ObjectPath("mutex", name, &path)) return e;
  auto state = std::make_unique<State>();
  if (DWORD e = state->file.Open(path)) return e;
  Page* page = nullptr;
  if (DWORD e = AttachPage(state->file.fd(), nullptr, &page)) return e;
  state->page = page;
  state_ = std::move(state);
  return ERROR_SUCCESS;
}

DWORD NamedMutex::Wait(DWORD timeout_ms) {
  if (!state_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Page* page = state_->page;
  pthread_mutex_t* m = page->mutex();
  int r;
  if (timeout_ms == INFINITE) {
    r = pthread_mutex_lock(m);
  } else if (timeout_ms == 0) {
    r = pthread_mutex_trylock(m);
  } else {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    r = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
  }
  switch (r) {
    case 0:
      ++page->owned;
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      ++page->owned;
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    case ENOTRECOVERABLE:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    default:
      SetLastError(Win32FromErrno(r));
      return WAIT_FAILED;
  }
}

DWORD NamedMutex::Release() {
  if (!state_) return ERROR_INVALID_HANDLE;
  int r = pthread_mutex_unlock(state_->page->mutex());
  if (r == EPERM) return ERROR_NOT_OWNER;
  if (r != 0) return Win32FromErrno(r);
  --state_->page->owned;
  return ERROR_SUCCESS;
}

}  // namespace plat
