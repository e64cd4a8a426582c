// The store: one text file holding both root keys. Readers take the file as it is (every
// write replaces it whole by renaming a finished temporary file over it) and reload it when
// its identity changed; writers hold an exclusive lock on "<file>.lock" around reading,
// changing and writing, so concurrent writers in several processes never lose each other's
// changes.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/base/folders.h"
#include "platform/registry/reg_tree.h"

namespace plat {

// Classes has no tree of its own: Store::Root leads it to the Software\Classes key inside the
// machine tree. Handles still remember it, so their paths stay relative to that key and ExportKey
// can write the matching root name.
enum class RegView { User, Machine, Classes };

// A handle holds names, not a pointer into the tree, because a reload throws the whole tree away.
// Each call looks the path up again; a path that no longer leads anywhere is what
// ERROR_KEY_DELETED reports.
struct RegKeyObject {
  RegView view;
  std::vector<std::wstring> path;  // below the view's root
};

namespace reg {

namespace {

namespace fs = std::filesystem;
using reg_detail::Bytes;
using reg_detail::Key;
using reg_detail::Section;
using reg_detail::Value;

// Root names as they stand in the text format: RootOfSection compares against them exactly, and
// Save and ExportKey write them.
constexpr const wchar_t* kUserName = L"HKEY_CURRENT_USER";
constexpr const wchar_t* kMachineName = L"HKEY_LOCAL_MACHINE";
constexpr const wchar_t* kClassesName = L"HKEY_CLASSES_ROOT";
// Relative to the machine root. Root walks this path and EnsureClasses creates it, so both must
// use the same names.
const std::vector<std::wstring> kClassesPath = {L"Software", L"Classes"};

// A write renames a new file into place, which normally changes the inode; size and modification
// time also catch an edit made in place.
bool SameStat(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// For a file about to be created, ENOENT means that its folder is missing, hence "path" and not
// "file" not found.
DWORD FileError(int err) {
  return err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err);
}

// Reads until read() returns 0 instead of relying on a size taken earlier. After an error `out`
// may hold part of the file, so callers must drop it.
DWORD ReadWhole(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32FromErrno(errno);
    if (n == 0) return ERROR_SUCCESS;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// Replaces `path` by a file holding `text`: a temporary file in the same folder is written,
// flushed to disk and renamed over it, so a crash leaves either the old or the new file.
DWORD WriteFileAtomic(const fs::path& path, const std::string& text, struct stat* written) {
  // The same folder matters because rename works only within one file system. mkostemp overwrites
  // the X's in place, so `tmpl` afterwards holds the real name.
  std::string tmpl = path.string() + ".tmpXXXXXX";
  // mkostemp creates the file with mode 0600, and the renamed file keeps that mode.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return FileError(errno);
  // The error is worked out before this body runs, so close and unlink cannot disturb the errno it
  // came from.
  auto fail = [&](DWORD e) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return e;
  };
  std::size_t done = 0;
  // write() may take fewer bytes than asked; `done` marks where the next call goes on.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Win32FromErrno(errno));
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name pointing at
  // incomplete content.
  if (::fsync(fd) != 0) return fail(Win32FromErrno(errno));
  // Taken from the open descriptor before the rename, which leaves device, inode, size and
  // modification time as they are. The result therefore equals a later stat of `path`, unless
  // someone else has replaced the file by then.
  if (written && ::fstat(fd, written) != 0) return fail(Win32FromErrno(errno));
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return Win32FromErrno(errno);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    DWORD e = Win32FromErrno(errno);
    ::unlink(tmpl.c_str());
    return e;
  }
  // Flushing the folder makes the rename itself durable. Failure here is ignored because the new
  // file is already in place under its name.
  fs::path dir = path.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ERROR_SUCCESS;
}

// "Software\Maker\" loses its last separator and gives {"Software", "Maker"}. "\Software" fails
// because its first part is empty, and "\" alone fails too: once stripped, one empty part is left.
// A null or empty path gives an empty list and succeeds.
DWORD SplitPath(const wchar_t* s, std::vector<std::wstring>* out) {
  out->clear();
  if (!s || !*s) return ERROR_SUCCESS;
  std::wstring_view v(s);
  // One separator is dropped and no more, so a path ending in two of them still has an empty last
  // part and is refused.
  if (v.back() == L'\\') v.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = v.find(L'\\', start);
    std::wstring_view part = v.substr(start, sep == std::wstring_view::npos ? sep : sep - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    out->emplace_back(part);
    if (sep == std::wstring_view::npos) return ERROR_SUCCESS;
    start = sep + 1;
  }
}

// Null and empty both become the empty name, which stands for the default value.
std::wstring NameOf(const wchar_t* name) {
  return name ? std::wstring(name) : std::wstring();
}

// Where a section's root name leads: the view and the path below it.
bool RootOfSection(const Section& s, RegView* view) {
  // Needs a section path with at least the root name in it.
  const std::wstring& r = s.path.front();
  if (r == kUserName)
    *view = RegView::User;
  else if (r == kMachineName)
    *view = RegView::Machine;
  else if (r == kClassesName)
    *view = RegView::Classes;
  else
    return false;
  return true;
}

// Shared ending of QueryValue and EnumValue. For a 12-byte value and *size 11, it sets *size to
// 12, leaves the buffer alone and returns ERROR_MORE_DATA; the type has been told by then. Without
// a buffer it tells type and size and succeeds.
DWORD CopyOut(const Value& v, DWORD* type, void* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  auto n = static_cast<DWORD>(v.data.size());
  if (!data) {
    if (size) *size = n;
    return ERROR_SUCCESS;
  }
  if (*size < n) {
    *size = n;
    return ERROR_MORE_DATA;
  }
  // An empty vector's data() may be null, which memcpy must not be given.
  if (n) std::memcpy(data, v.data.data(), n);
  *size = n;
  return ERROR_SUCCESS;
}

// Holds the parsed tree, the identity of the file it came from and the table of open handles. The
// methods don't lock: callers hold `mu` from resolving the handle until they have finished with
// any Key pointer, since Refresh may rebuild the tree and leave earlier pointers dangling.
class Store {
 public:
  // Keeps threads of this process apart; the file lock taken in Change does the same between
  // processes.
  std::mutex mu;

  fs::path Path() const { return file_.empty() ? SettingsDir() / "registry.reg" : file_; }
  // Clearing loaded_ makes the next Refresh read the new file. Open handles stay in the table, and
  // their paths are then looked up in whichever file is current.
  void SetFile(const fs::path& f) {
    file_ = f;
    loaded_ = false;
  }

  // The handle's view and path; false for a handle that is not open.
  bool Resolve(HKEY h, RegView* view, std::vector<std::wstring>* path) const {
    path->clear();
    // The root handles are plain numbers, not objects, so they are compared first and not
    // dereferenced. Other handles are looked up in the table before their fields are read, so an
    // unknown pointer is refused without being followed.
    if (h == HKEY_CURRENT_USER)
      *view = RegView::User;
    else if (h == HKEY_LOCAL_MACHINE)
      *view = RegView::Machine;
    else if (h == HKEY_CLASSES_ROOT)
      *view = RegView::Classes;
    else if (handles_.count(h)) {
      *view = h->view;
      *path = h->path;
    } else {
      return false;
    }
    return true;
  }

  // The user and machine roots always exist. The classes root can be null, for example after a
  // change removed Software from the machine tree and before EnsureClasses has run again.
  Key* Root(RegView view) {
    if (view == RegView::User) return &user_;
    if (view == RegView::Machine) return &machine_;
    Key* k = &machine_;
    for (const auto& n : kClassesPath) k = k ? k->Sub(n) : nullptr;
    return k;
  }

  // Returns null as soon as a name is missing; an empty path gives the view's root. The pointer
  // holds until the tree is next changed or reloaded.
  Key* Find(RegView view, const std::vector<std::wstring>& path) {
    Key* k = Root(view);
    for (const auto& n : path) {
      if (!k) break;
      k = k->Sub(n);
    }
    return k;
  }

  // EnsureClasses comes first because the loop uses the root without a null check. `created`
  // becomes true when at least one name along the path had to be added, not just the last.
  Key* Make(RegView view, const std::vector<std::wstring>& path, bool* created) {
    EnsureClasses();
    Key* k = Root(view);
    *created = false;
    for (const auto& n : path) {
      bool c = false;
      k = k->AddSub(n, &c);
      *created |= c;
    }
    return k;
  }

  // The store owns the object until Close deletes it. Opening one key twice gives two handles,
  // each needing its own close.
  HKEY NewHandle(RegView view, std::vector<std::wstring> path) {
    auto* h = new RegKeyObject{view, std::move(path)};
    handles_.insert(h);
    return h;
  }

  DWORD Close(HKEY h) {
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_CLASSES_ROOT)
      return ERROR_SUCCESS;
    // erase reports 0 for a pointer that is not in the table, so delete runs only on objects made
    // by NewHandle and still open.
    if (!handles_.erase(h)) return ERROR_INVALID_HANDLE;
    delete h;
    return ERROR_SUCCESS;
  }

  // Brings the tree up to date with the file.
  DWORD Refresh() {
    const fs::path p = Path();
    // The file can vanish between stat and open; a few more tries cover that without looping for
    // ever.
    for (int attempt = 0; attempt < 3; ++attempt) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) return Win32FromErrno(errno);
        // A missing file counts as an empty registry. The reset is skipped when the tree already
        // stands for a missing file.
        if (!loaded_ || exists_) Reset(false, st);
        return ERROR_SUCCESS;
      }
      // An unchanged file isn't parsed again. Returning bad_ and not plain success keeps a damaged
      // file reported on every call.
      if (loaded_ && exists_ && SameStat(st, id_)) return bad_;
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // replaced or removed meanwhile
        return Win32FromErrno(errno);
      }
      std::string text;
      // fstat replaces the earlier stat result, so id_ will describe the file actually read even
      // if the path was renamed over in between.
      DWORD e = ::fstat(fd, &st) == 0 ? ReadWhole(fd, &text) : Win32FromErrno(errno);
      ::close(fd);
      // A failed read leaves the previous tree and its identity as they were.
      if (e) return e;
      // Apply merges into what is there, so the old tree has to be emptied first. This also clears
      // bad_ from an earlier load.
      Reset(true, st);
      std::vector<Section> sections;
      if (reg_detail::ParseText(text, &sections, nullptr) != ERROR_SUCCESS ||
          !Apply(sections, nullptr)) {
        // Never written over: the file stays for whoever can repair it.
        bad_ = ERROR_BADDB;
        user_ = Key{};
        machine_ = Key{};
      }
      EnsureClasses();
      return bad_;
    }
    return ERROR_PATH_NOT_FOUND;
  }

  // Merges sections into the tree; false (nothing changed) when a root name is unknown.
  bool Apply(const std::vector<Section>& sections, bool* changed) {
    // The first pass only checks root names, so an unknown one is found before the tree has been
    // touched.
    RegView view;
    for (const auto& s : sections)
      if (!RootOfSection(s, &view)) return false;
    bool any = false;
    for (const auto& s : sections) {
      RootOfSection(s, &view);
      bool created = false;
      // The root name is cut off: {"HKEY_CURRENT_USER", "Software", "X"} becomes the user view
      // with {"Software", "X"}. A section naming just a root gives an empty path, and its values
      // go into the root key.
      Key* k = Make(view, std::vector<std::wstring>(s.path.begin() + 1, s.path.end()), &created);
      any |= created;
      // |= evaluates its right side every time; with || the values after the first change would
      // not be set.
      for (const auto& v : s.values) any |= k->Set(v.name, v.type, v.data);
    }
    if (changed) *changed = any;
    return true;
  }

  // Runs `change` on the current tree under the writers' lock and saves the result when it
  // succeeded and changed something.
  template <class F>
  DWORD Change(F&& change) {
    const fs::path p = Path();
    // Only the default folder is created. For a file chosen with SetFile the folder must exist, or
    // opening the lock file fails with ERROR_PATH_NOT_FOUND.
    if (file_.empty() && !EnsurePrivateDir(p.parent_path())) return ERROR_PATH_NOT_FOUND;
    // The lock needs a file of its own: the store file is replaced on each save, so a lock on it
    // would stay with the old inode. Closing the descriptor below releases the lock; the lock file
    // itself remains.
    const std::string lock_path = p.string() + ".lock";
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return FileError(errno);
    int r;
    // Waits until other writers are done. The caller holds `mu` meanwhile, so other threads' calls
    // wait as well.
    do r = ::flock(lock, LOCK_EX);
    while (r != 0 && errno == EINTR);
    // Reading under the lock lets `change` start from the latest saved state. With a damaged file
    // this gives ERROR_BADDB, so neither `change` nor Save runs.
    DWORD e = r == 0 ? Refresh() : Win32FromErrno(errno);
    if (e == ERROR_SUCCESS) {
      bool changed = false;
      e = change(&changed);
      // Saving depends on `changed` alone, so a callback that returns an error must leave it
      // false, as those in this file do.
      if (changed) {
        // The change may have removed Software\Classes; it is put back before the tree is written.
        EnsureClasses();
        DWORD w = Save(p);
        if (w != ERROR_SUCCESS) {
          loaded_ = false;  // the tree holds what the file does not: read it again
          e = w;
        }
      }
    }
    ::close(lock);
    return e;
  }

 private:
  // Empties the tree and records which file state it stands for. `st` matters only when `exists`
  // is true.
  void Reset(bool exists, const struct stat& st) {
    user_ = Key{};
    machine_ = Key{};
    EnsureClasses();
    loaded_ = true;
    exists_ = exists;
    id_ = st;
    bad_ = ERROR_SUCCESS;
  }

  // Harmless to repeat: AddSub gives back a key that is already there.
  void EnsureClasses() {
    Key* k = &machine_;
    for (const auto& n : kClassesPath) k = k->AddSub(n, nullptr);
  }

  // Writes the complete tree, both roots, however small the change was.
  DWORD Save(const fs::path& p) {
    std::string text(reg_detail::kHeader);
    text += "\n\n";
    reg_detail::WriteSections(user_, kUserName, &text);
    reg_detail::WriteSections(machine_, kMachineName, &text);
    struct stat st {};
    DWORD e = WriteFileAtomic(p, text, &st);
    // Remembering the new file's identity keeps the next Refresh from parsing our own write again.
    if (e == ERROR_SUCCESS) {
      exists_ = true;
      id_ = st;
    }
    return e;
  }

  // Empty means the default file in SettingsDir().
  fs::path file_;
  Key user_, machine_;
  // False forces the next Refresh to read the file whatever its identity.
  bool loaded_ = false;
  // Whether the file existed at the last load or save; id_ is compared only if it did.
  bool exists_ = false;
  struct stat id_ {};
  // Result of the last load, ERROR_SUCCESS or ERROR_BADDB, repeated while the file stays the same.
  DWORD bad_ = ERROR_SUCCESS;
  std::set<HKEY> handles_;
};

Store& TheStore() {
  static auto* store = new Store;  // lives until the process ends
  return *store;
}

// The key a handle stands for, brought up to date; ERROR_KEY_DELETED when it is gone.
struct Target {
  RegView view;
  std::vector<std::wstring> path;
};

// Works from the handle table and the text of the path alone, so a bad handle or path is reported
// before any file is read. Whether the key exists is left to Find.
DWORD ResolveTarget(Store& s, HKEY h, const wchar_t* subkey, Target* t) {
  if (!s.Resolve(h, &t->view, &t->path)) return ERROR_INVALID_HANDLE;
  std::vector<std::wstring> more;
  if (DWORD e = SplitPath(subkey, &more)) return e;
  t->path.insert(t->path.end(), more.begin(), more.end());
  return ERROR_SUCCESS;
}

// Under the store's mutex: a copy of the value, after checking handle and key.
DWORD ReadValue(HKEY key, const wchar_t* name, Value* out) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target t;
  if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
  if (DWORD e = s.Refresh()) return e;
  Key* k = s.Find(t.view, t.path);
  if (!k) return ERROR_KEY_DELETED;
  Value* v = k->FindValue(NameOf(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  *out = *v;
  return ERROR_SUCCESS;
}

// The key is looked up inside the callback because Change refreshes first and may rebuild the
// tree. When Set reports no change, nothing is written to disk.
DWORD WriteValue(HKEY key, const wchar_t* name, DWORD type, Bytes data) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target t;
  if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
  return s.Change([&](bool* changed) -> DWORD {
    Key* k = s.Find(t.view, t.path);
    if (!k) return ERROR_KEY_DELETED;
    *changed = k->Set(NameOf(name), type, std::move(data));
    return ERROR_SUCCESS;
  });
}

}  // namespace

DWORD OpenKey(HKEY parent, const wchar_t* subkey, HKEY* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target base, t;
  // `base` is the parent alone and `t` the parent with the subkey. Looking up both tells a deleted
  // parent (ERROR_KEY_DELETED) from a missing subkey (ERROR_FILE_NOT_FOUND).
  if (DWORD e = ResolveTarget(s, parent, nullptr, &base)) return e;
  if (DWORD e = ResolveTarget(s, parent, subkey, &t)) return e;
  if (DWORD e = s.Refresh()) return e;
  if (!s.Find(base.view, base.path)) return ERROR_KEY_DELETED;
  if (!s.Find(t.view, t.path)) return ERROR_FILE_NOT_FOUND;
  *out = s.NewHandle(t.view, std::move(t.path));
  return ERROR_SUCCESS;
}

DWORD CreateKey(HKEY parent, const wchar_t* subkey, HKEY* out, DWORD* disposition) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target base, t;
  if (DWORD e = ResolveTarget(s, parent, nullptr, &base)) return e;
  if (DWORD e = ResolveTarget(s, parent, subkey, &t)) return e;
  if (DWORD e = s.Refresh()) return e;
  if (!s.Find(base.view, base.path)) return ERROR_KEY_DELETED;
  bool created = false;
  // An existing key is opened without taking the writers' lock or saving anything.
  if (!s.Find(t.view, t.path)) {
    DWORD e = s.Change([&](bool* changed) -> DWORD {
      // Checked again because another process may have deleted the parent since the first look;
      // Make would otherwise bring it back. If another process has created the target meanwhile,
      // `created` stays false and the key counts as opened.
      if (!s.Find(base.view, base.path)) return ERROR_KEY_DELETED;
      s.Make(t.view, t.path, &created);
      *changed = created;
      return ERROR_SUCCESS;
    });
    if (e) return e;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *out = s.NewHandle(t.view, std::move(t.path));
  return ERROR_SUCCESS;
}

// Needs no refresh: a handle can be closed even when its key is gone or the file is damaged.
DWORD CloseKey(HKEY key) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.Close(key);
}

DWORD QueryValue(HKEY key, const wchar_t* name, DWORD* type, void* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Value v;
  if (DWORD e = ReadValue(key, name, &v)) return e;
  return CopyOut(v, type, data, size);
}

// Null data is accepted only together with size 0, which stores an empty value.
DWORD SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  const auto* p = static_cast<const std::uint8_t*>(data);
  return WriteValue(key, name, type, size ? Bytes(p, p + size) : Bytes());
}

DWORD DeleteValue(HKEY key, const wchar_t* name) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target t;
  if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
  return s.Change([&](bool* changed) -> DWORD {
    Key* k = s.Find(t.view, t.path);
    if (!k) return ERROR_KEY_DELETED;
    *changed = k->RemoveValue(NameOf(name));
    return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

// Serves DeleteKey and DeleteTree; `tree` permits removing a key that has subkeys and emptying the
// parent itself.
DWORD Remove(HKEY parent, const wchar_t* subkey, bool tree) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target base, t;
  if (DWORD e = ResolveTarget(s, parent, nullptr, &base)) return e;
  if (DWORD e = ResolveTarget(s, parent, subkey, &t)) return e;
  // `t` is `base` plus the subkey names, so equal lengths mean that no subkey was given.
  const bool itself = t.path.size() == base.path.size();
  if (itself && !tree) return ERROR_INVALID_PARAMETER;
  return s.Change([&](bool* changed) -> DWORD {
    Key* b = s.Find(base.view, base.path);
    if (!b) return ERROR_KEY_DELETED;
    if (itself) {
      *changed = !b->Empty();
      b->values.clear();
      b->subkeys.clear();
      return ERROR_SUCCESS;
    }
    // A key is removed through the one above it. With base Software\Del and subkey Inner\Deep,
    // `above` is Software\Del\Inner and the name to remove is Deep. The path cannot be empty here,
    // as it is longer than the base.
    std::vector<std::wstring> above(t.path.begin(), t.path.end() - 1);
    Key* up = s.Find(t.view, above);
    Key* k = up ? up->Sub(t.path.back()) : nullptr;
    if (!k) return ERROR_FILE_NOT_FOUND;
    if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    *changed = up->RemoveSub(t.path.back());
    return ERROR_SUCCESS;
  });
}

}  // namespace

DWORD DeleteKey(HKEY parent, const wchar_t* subkey) {
  return Remove(parent, subkey, false);
}
DWORD DeleteTree(HKEY parent, const wchar_t* subkey) {
  return Remove(parent, subkey, true);
}

// The index applies to the tree as it is at this call, so keys added or deleted between two calls
// can shift the rest.
DWORD EnumKey(HKEY key, DWORD index, std::wstring* name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target t;
  if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
  if (DWORD e = s.Refresh()) return e;
  Key* k = s.Find(t.view, t.path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  *name = k->subkeys[index]->name;
  return ERROR_SUCCESS;
}

// The value is copied inside the inner block, so the lock is released before the caller's buffer
// is filled. The name is given even when the buffer proves too small.
DWORD EnumValue(HKEY key, DWORD index, std::wstring* name, DWORD* type, void* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Value v;
  {
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.mu);
    Target t;
    if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
    if (DWORD e = s.Refresh()) return e;
    Key* k = s.Find(t.view, t.path);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    v = k->values[index];
  }
  if (name) *name = v.name;
  return CopyOut(v, type, data, size);
}

DWORD GetString(HKEY key, const wchar_t* name, std::wstring* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value v;
  if (DWORD e = ReadValue(key, name, &v)) return e;
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  *out = reg_detail::TextOfData(v.data);
  return ERROR_SUCCESS;
}

DWORD SetString(HKEY key, const wchar_t* name, std::wstring_view text, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  Bytes data;
  // The terminator is stored with the text: "hello" takes 12 bytes, six UTF-16 units.
  reg_detail::AppendUtf16(text, true, &data);
  return WriteValue(key, name, type, std::move(data));
}

namespace {

template <class T>
DWORD GetNumber(HKEY key, const wchar_t* name, DWORD type, T* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value v;
  if (DWORD e = ReadValue(key, name, &v)) return e;
  if (v.type != type) return ERROR_UNSUPPORTED_TYPE;
  // Also keeps the loop below within the data.
  if (v.data.size() != sizeof(T)) return ERROR_DATATYPE_MISMATCH;
  T x = 0;
  // Lowest byte first: 78 56 34 12 gives 0x12345678. The cast comes before the shift so that the
  // upper bytes of a 64-bit number aren't lost.
  for (std::size_t i = 0; i < sizeof(T); ++i) x |= static_cast<T>(v.data[i]) << (8 * i);
  *out = x;
  return ERROR_SUCCESS;
}

template <class T>
DWORD SetNumber(HKEY key, const wchar_t* name, DWORD type, T value) {
  Bytes data;
  // The reverse of GetNumber, on any host byte order: a DWORD of 42 is stored as 2A 00 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return WriteValue(key, name, type, std::move(data));
}

}  // namespace

DWORD GetDword(HKEY key, const wchar_t* name, DWORD* out) {
  return GetNumber(key, name, REG_DWORD, out);
}
DWORD SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return SetNumber(key, name, REG_DWORD, value);
}
DWORD GetQword(HKEY key, const wchar_t* name, std::uint64_t* out) {
  return GetNumber(key, name, REG_QWORD, out);
}
DWORD SetQword(HKEY key, const wchar_t* name, std::uint64_t value) {
  return SetNumber(key, name, REG_QWORD, value);
}

DWORD GetBinary(HKEY key, const wchar_t* name, std::vector<std::uint8_t>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value v;
  if (DWORD e = ReadValue(key, name, &v)) return e;
  if (v.type != REG_BINARY) return ERROR_UNSUPPORTED_TYPE;
  *out = std::move(v.data);
  return ERROR_SUCCESS;
}

DWORD SetBinary(HKEY key, const wchar_t* name, const void* data, std::size_t size) {
  // The upper limit is there because CopyOut reports sizes as a DWORD.
  if ((!data && size) || size > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  const auto* p = static_cast<const std::uint8_t*>(data);
  return WriteValue(key, name, REG_BINARY, size ? Bytes(p, p + size) : Bytes());
}

DWORD GetMultiString(HKEY key, const wchar_t* name, std::vector<std::wstring>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  Value v;
  if (DWORD e = ReadValue(key, name, &v)) return e;
  if (v.type != REG_MULTI_SZ) return ERROR_UNSUPPORTED_TYPE;
  out->clear();
  // Members end at zero characters; an empty member ends the list.
  std::size_t unit = 0;
  // Whole UTF-16 units; an odd last byte is left out.
  const std::size_t units = v.data.size() / 2;
  // For "a", "bc" the data has 6 units: a 0 b c 0 0. Unit 0 gives "a" and moves to 2, unit 2 gives
  // "bc" and moves to 5, and unit 5 gives an empty text, which ends the loop. An unterminated last
  // member moves `unit` past the end, which ends it too.
  while (unit < units) {
    Bytes rest(v.data.begin() + static_cast<std::ptrdiff_t>(2 * unit),
               v.data.begin() + static_cast<std::ptrdiff_t>(2 * units));
    std::wstring s = reg_detail::TextOfData(rest);
    if (s.empty()) break;
    std::size_t used = 0;
    // Counts the units the text took in the data: a character from 0x10000 up is one wchar_t here
    // but two units there.
    for (wchar_t w : s) used += static_cast<std::uint32_t>(w) >= 0x10000 ? 2 : 1;
    unit += used + 1;
    out->push_back(std::move(s));
  }
  return ERROR_SUCCESS;
}

DWORD SetMultiString(HKEY key, const wchar_t* name, const std::vector<std::wstring>& list) {
  Bytes data;
  for (const auto& s : list) {
    // An empty member, or a zero inside one, would end the list or split the member when read
    // back.
    if (s.empty() || s.find(L'\0') != std::wstring::npos) return ERROR_INVALID_PARAMETER;
    reg_detail::AppendUtf16(s, true, &data);
  }
  // The closing empty member. An empty list is stored as just these two zero bytes.
  data.push_back(0);
  data.push_back(0);
  return WriteValue(key, name, REG_MULTI_SZ, std::move(data));
}

DWORD ExportKey(HKEY key, const fs::path& file) {
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  Target t;
  if (DWORD e = ResolveTarget(s, key, nullptr, &t)) return e;
  if (DWORD e = s.Refresh()) return e;
  // Walks the path itself instead of calling Find, because it needs each key's stored spelling for
  // the section name.
  Key* k = s.Root(t.view);
  std::wstring name = t.view == RegView::User      ? kUserName
                      : t.view == RegView::Machine ? kMachineName
                                                   : kClassesName;
  for (const auto& n : t.path) {
    k = k ? k->Sub(n) : nullptr;
    if (k) name += L'\\' + k->name;  // as stored, not as typed
  }
  if (!k) return ERROR_KEY_DELETED;
  std::string text(reg_detail::kHeader);
  text += "\n\n";
  reg_detail::WriteSections(*k, name, &text);
  return WriteFileAtomic(file, text, nullptr);
}

DWORD ImportFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32FromErrno(errno);
  std::string text;
  DWORD e = ReadWhole(fd, &text);
  ::close(fd);
  if (e) return e;
  std::vector<Section> sections;
  if (DWORD p = reg_detail::ParseText(text, &sections, nullptr)) return p;
  RegView view;
  // Done before taking the lock, so a bad file is refused without waiting or changing anything.
  // The callback below ignores Apply's result and relies on this check.
  for (const auto& sec : sections)
    if (!RootOfSection(sec, &view)) return ERROR_INVALID_DATA;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.Change([&](bool* changed) -> DWORD {
    s.Apply(sections, changed);
    return ERROR_SUCCESS;
  });
}

// Reads nothing yet; the next call that needs the tree loads the file.
void SetStoreFile(const fs::path& file) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  s.SetFile(file);
}

fs::path StoreFile() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.Path();
}

}  // namespace reg
}  // namespace plat
