/*
 * Turns sectioned key/value text into section objects in memory, lets callers look them up and
 * change them, and writes them back as text. A load reduces a path, a file object or a string to
 * bytes, decodes them to wide text and passes that to LoadText; a save goes the other way through
 * CUTFArchive. m_sections owns the sections in order of arrival, while m_index maps names to the
 * same objects by raw pointer, so the two have to change together under m_mutex. A lock that times
 * out shows up as a failure or an empty result. CIniFile puts typed access by section and key on
 * top, and the free conversion functions return their own buffers.
 */
#include "viewer/foundation/control_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/debug.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "viewer/foundation/exceptions.h"

namespace {

bool IsSpace(wchar_t c) {
  // The range covers tab, LF, VT, FF and CR, which is how Trim also removes the CR of a CR LF line
  // end.
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

std::wstring Trim(const std::wstring& s) {
  // The kept part is the half-open range [b, e); for text of white space alone b reaches e and the
  // result is empty.
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  // The length test comes first so that a text shorter than the prefix is never compared; an empty
  // prefix matches every text.
  return text.size() >= prefix.size() &&
         CompareNoCaseLower(text.substr(0, prefix.size()), prefix) == 0;
}

// Neither step needs the file to exist: "." and ".." are resolved on the text alone, without
// following links. If the absolute path can't be formed, the path comes back as given.
std::wstring FullPath(const std::wstring& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(plat::NativePath(path), ec);
  return ec ? path : plat::FromNativePath(p.lexically_normal().string());
}

// UTF-16LE bytes to wide text; an odd last byte is dropped.
std::wstring FromUtf16Bytes(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended into the other
  // half of the unit. Bytes 3D 04 give 0x043D.
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return plat::Utf16ToWide(units);
}

}  // namespace

// ---- files

bool CControlMemFile::ReadAll(std::string& bytes) {
  bytes = m_bytes;
  return true;
}

// Appends, so successive writes join up; ReadAll hands out the whole content each time and keeps
// no read position.
bool CControlMemFile::Write(const void* data, std::size_t size) {
  m_bytes.append(static_cast<const char*>(data), size);
  return true;
}

CControlDiskFile::~CControlDiskFile() {
  Close();
}

// A file that is already open is closed first, even if the new open then fails. m_path changes
// only on success.
DWORD CControlDiskFile::Open(const std::wstring& path, const wchar_t* mode) {
  Close();
  DWORD error = ERROR_SUCCESS;
  m_file = plat::OpenFile(path, mode, &error);
  // A failed open that left no error code still has to differ from ERROR_SUCCESS, hence the
  // fallback.
  if (!m_file) return error ? error : ERROR_FILE_NOT_FOUND;
  m_path = FullPath(path);
  return ERROR_SUCCESS;
}

// Clearing the pointer makes a second call harmless, which the destructor and Open rely on. m_path
// stays, so GetFilePath still answers after closing.
void CControlDiskFile::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

bool CControlDiskFile::ReadAll(std::string& bytes) {
  if (!m_file) return false;
  bytes.clear();
  // Besides going back to the start, rewind clears the stream's error flag, so the ferror test
  // below speaks for this read alone.
  std::rewind(m_file);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) bytes.append(buffer, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // After an error, bytes holds what was read up to then.
  return !std::ferror(m_file);
}

bool CControlDiskFile::Write(const void* data, std::size_t size) {
  // The flush brings a failed write to light here, where it can be returned; Close ignores the
  // result of fclose.
  return m_file && std::fwrite(data, 1, size, m_file) == size && std::fflush(m_file) == 0;
}

// ---- CUTFArchive

bool CUTFArchive::WriteString(const std::wstring& text) {
  // Text added after closing would never reach the target, so it is refused.
  if (m_closed) return false;
  m_text += plat::WideToUtf16(text);
  return true;
}

bool CUTFArchive::Close() {
  // The destructor calls Close too, so a repeated call must not write again; it returns the first
  // call's result.
  if (m_closed) return m_ok;
  m_closed = true;
  if (!m_target) return m_ok = false;
  if (m_utf8) {
    const std::string bytes = plat::Utf16ToUtf8(m_text);
    if (bytes.empty()) return m_ok;  // nothing to write
    m_ok = m_target->Write(bytes.data(), bytes.size());
  } else {
    // Each unit is stored low byte first whatever the machine's byte order: 0x043D becomes 3D 04,
    // the order FromUtf16Bytes expects.
    std::string bytes(m_text.size() * 2, '\0');
    for (std::size_t i = 0; i < m_text.size(); ++i) {
      bytes[2 * i] = static_cast<char>(m_text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(m_text[i] >> 8);
    }
    m_ok = m_target->Write(bytes.data(), bytes.size());
  }
  return m_ok;
}

// ---- CBasicConfigFileLoader

CBasicConfigFileLoader::~CBasicConfigFileLoader() {
  Reset();
}

// Frees every section, so pointers handed out earlier by FindSection, GetSection and the like are
// dead afterwards. On a lock timeout nothing changes. m_userData is left alone.
void CBasicConfigFileLoader::Reset() {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return;
  m_index.clear();
  m_sections.clear();
  m_name.clear();
  m_lastError.clear();
}

// Adds to the sections already present. For "[A]\r\nx=1" it makes the no-name section and A, puts
// x=1 into A and returns true. Text with headers but no entries returns false, yet the sections it
// named remain.
bool CBasicConfigFileLoader::LoadText(const std::wstring& text, bool keepComments) {
  // The no-name section is created up front, even if no entry ends up in it; it then counts in
  // GetSectionCount, while SaveUnlocked leaves it out.
  CBasicControlSection* current = QuickAddSectionUnlocked(kNoNameSection);
  bool added = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trim(text.substr(start, end - start));
    // On a last line without LF this steps past the end of the text, which ends the loop.
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == L';' && !keepComments) continue;
    if (line[0] == L'[') {
      // A line with "[" but no "]" is not a header and falls through to be stored as an entry.
      const std::size_t close = line.find(L']');
      if (close != std::wstring::npos) {
        // close - 1 is the length of the name: in "[ab] x" the "]" is at 3, so two characters from
        // position 1 give "ab". Spaces inside the brackets are kept.
        current = QuickAddSectionUnlocked(line.substr(1, close - 1));
        continue;
      }
    }
    // current is null when InternalAddSection refused the header's section, as it does for an
    // empty name; the lines below are then dropped until the next header.
    if (!current) continue;
    current->AddEntry(ControlNode::FromLine(line, keepComments));
    added = true;
  }
  return added;
}

bool CBasicConfigFileLoader::LoadControlFile(CControlFileIO* file, bool keepComments, bool utf8) {
  CReportError report;
  try {
    if (!file) return false;
    CLock lock(&m_mutex);
    if (lock.IsTimeOut()) return false;
    std::string bytes;
    // Leaving here on an empty file keeps LoadText from creating the no-name section for it.
    if (!file->ReadAll(bytes) || bytes.empty()) return false;
    std::wstring text;
    if (utf8) {
      std::size_t size = 0;
      auto wide = Utf8ToWide(bytes.data(), bytes.size(), &size);
      if (!wide) return false;
      // Utf8ToWide reports bytes, not characters: with a 4-byte wchar_t, a size of 8 means 2
      // characters.
      text.assign(wide.get(), size / sizeof(wchar_t));
    } else {
      text = FromUtf16Bytes(bytes);
    }
    return LoadText(text, keepComments);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // Reached only after an exception; the ordinary failures above return false without a debug
  // message.
  report.AddContext(
      L"CBasicConfigFileLoader::LoadControlFile(CFile* pFile(%s), bool ignore_comments=%d) failed.",
      file ? file->GetFilePath().c_str() : L"", keepComments ? 1 : 0);
  plat::DebugOutput(L"\n" + report.GetDescription() + L"\n");
  return false;
}

bool CBasicConfigFileLoader::LoadControlFile(const std::wstring& path, bool keepComments,
                                             bool utf8) {
  CReportError report;
  try {
    CLock lock(&m_mutex);
    if (lock.IsTimeOut()) return false;
    // Takes m_mutex again on the same thread, as does the overload called below, so the lock has
    // to allow nested entry. The old content is gone even when the file then can't be opened.
    Reset();
    CControlDiskFile file;
    const DWORD error = file.Open(path, L"rb");
    if (error != ERROR_SUCCESS) {
      // Has to come after Reset, which clears the error text.
      m_lastError = plat::Format(L"%s\nfile:%s", TslSysError(error).c_str(), path.c_str());
      return false;
    }
    // Set before parsing, so the name stays even if the load then returns false.
    m_name = file.GetFilePath();
    return LoadControlFile(&file, keepComments, utf8);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(
      L"CBasicConfigFileLoader::LoadControlFile(LPCTSTR file_path=%s, bool ignore_comments=%d) "
      L"failed.",
      path.c_str(), keepComments ? 1 : 0);
  plat::DebugOutput(L"\n" + report.GetDescription() + L"\n");
  return false;
}

// Going through an in-memory file gives strings the same parsing, locking and error handling as
// files. The loader's name is not touched.
bool CBasicConfigFileLoader::LoadControlStream(const std::wstring& text, bool keepComments) {
  if (text.empty()) return false;
  // The text's UTF-16 form read as an in-memory file.
  const std::u16string units = plat::WideToUtf16(text);
  std::string bytes(units.size() * 2, '\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  CControlMemFile file(std::move(bytes));
  return LoadControlFile(&file, keepComments, false);
}

// The archive collects the whole text, and the target gets it in one write when Close is called.
bool CBasicConfigFileLoader::SaveUnlocked(CControlFileIO* file, bool utf8) {
  CUTFArchive archive(file, utf8);
  archive.WriteString(L"; Zor configuration file");
  archive.WriteString(L"\n;");
  for (const auto& section : m_sections) {
    if (section->GetName() == kNoNameSection && section->GetCount() == 0) continue;
    if (!section->Save(archive)) return false;
  }
  archive.WriteString(L"\n");
  return archive.Close();
}

bool CBasicConfigFileLoader::Save(CControlFileIO* file, bool utf8) {
  CReportError report;
  try {
    if (!file) return false;
    CLock lock(&m_mutex);
    if (lock.IsTimeOut()) return false;
    return SaveUnlocked(file, utf8);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(L"CBasicConfigFileLoader::Save(%s) failed.",
                    file ? file->GetFilePath().c_str() : L"");
  return false;
}

// The text is built in memory first, so a failure while building it leaves the file on disk as it
// was, and the lock is released before the slow disk write.
bool CBasicConfigFileLoader::Save(const std::wstring& path, bool utf8) {
  CReportError report;
  try {
    CControlMemFile memory;
    {
      CLock lock(&m_mutex);
      if (lock.IsTimeOut() || !SaveUnlocked(&memory, utf8)) return false;
    }
    // Every line ends in CR LF: a CR before each LF (a CR unit before each LF unit in UTF-16).
    const std::string& in = memory.Bytes();
    std::string out;
    // The extra eighth is room for the added CRs; a wrong estimate costs only a reallocation.
    out.reserve(in.size() + in.size() / 8);
    if (utf8) {
      // A plain byte scan works for UTF-8 because the byte 0x0A never occurs inside a multi-byte
      // character.
      for (char c : in) {
        if (c == '\n') out += '\r';
        out += c;
      }
    } else {
      // Goes by whole units, since 0x0A can also be half of another character: U+010A is stored as
      // 0A 01 and must get no CR. The explicit length 2 in the append is needed because the string
      // contains a zero byte.
      for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        if (in[i] == '\n' && in[i + 1] == '\0') out.append("\r\0", 2);
        out.append(in, i, 2);
      }
    }
    return plat::WriteFileBytes(path, out) == ERROR_SUCCESS;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(L"CBasicConfigFileLoader::Save(%s) failed.", path.c_str());
  return false;
}

// Lines end in a bare LF here, as only the path overload of Save adds CRs. An empty result means
// the save failed.
std::wstring CBasicConfigFileLoader::SaveToText() {
  CControlMemFile memory;
  if (!Save(&memory, false)) return L"";
  return FromUtf16Bytes(memory.Bytes());
}

// Of the loads, only one whose path can't be opened sets this text. A file that opens but holds no
// entries returns false with the text empty.
std::wstring CBasicConfigFileLoader::GetLastErrorText() {
  CLock lock(&m_mutex);
  return lock.IsTimeOut() ? std::wstring() : m_lastError;
}

std::wstring CBasicConfigFileLoader::GetName() {
  CLock lock(&m_mutex);
  return lock.IsTimeOut() ? std::wstring() : m_name;
}

void CBasicConfigFileLoader::SetName(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (!lock.IsTimeOut()) m_name = name;
}

// Counts the no-name section as well, even when it is empty.
int CBasicConfigFileLoader::GetSectionCount() {
  CLock lock(&m_mutex);
  return lock.IsTimeOut() ? 0 : static_cast<int>(m_sections.size());
}

// The loader keeps ownership, and the lock is released on return, so the pointer holds only until
// the section is removed or the loader is reset or destroyed. The index knows a section by the
// name it had when added; a later rename of the section does not update it.
CBasicControlSection* CBasicConfigFileLoader::FindSection(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : it->second;
}

const CBasicControlSection* CBasicConfigFileLoader::FindSection(const std::wstring& name) const {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : it->second;
}

// Indexes follow the order of adding; removing a section moves the later ones down by one.
CBasicControlSection* CBasicConfigFileLoader::GetSection(int index) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut() || index < 0 || index >= static_cast<int>(m_sections.size())) return nullptr;
  return m_sections[static_cast<std::size_t>(index)].get();
}

const CBasicControlSection* CBasicConfigFileLoader::GetSection(int index) const {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut() || index < 0 || index >= static_cast<int>(m_sections.size())) return nullptr;
  return m_sections[static_cast<std::size_t>(index)].get();
}

// Virtual, so a derived loader can supply its own section type. That type must derive from
// CBasicControlSection, or InternalAddSection turns it away.
std::unique_ptr<CControlSectionModel> CBasicConfigFileLoader::CreateControlSection() {
  return std::make_unique<CBasicControlSection>();
}

// The caller holds m_mutex. Names are not checked for duplicates: after adding "A" twice, both
// sections are in m_sections and the index leads to the second.
CBasicControlSection* CBasicConfigFileLoader::InternalAddSection(
    std::unique_ptr<CControlSectionModel> section) {
  auto* basic = dynamic_cast<CBasicControlSection*>(section.get());
  if (!basic) return nullptr;
  const std::wstring name = basic->GetName();
  if (name.empty()) return nullptr;
  // Ownership is given up only after both checks, so a refused section is still freed by the
  // unique_ptr.
  section.release();
  m_sections.emplace_back(basic);
  m_index[name] = basic;
  return basic;
}

// Appends a new section even if the name is taken; QuickAddSection is the call that reuses an
// existing one.
CBasicControlSection* CBasicConfigFileLoader::AddSection(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  auto section = CreateControlSection();
  section->Rename(name);
  return InternalAddSection(std::move(section));
}

CBasicControlSection* CBasicConfigFileLoader::AddSection(
    std::unique_ptr<CControlSectionModel> section) {
  if (!section) return nullptr;
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  return InternalAddSection(std::move(section));
}

// Scans the sections' current names instead of the index, so a renamed section is found under its
// new name. "[Net]" followed later by "[net]" yields the same section, which is how a repeated
// header continues it.
CBasicControlSection* CBasicConfigFileLoader::QuickAddSectionUnlocked(const std::wstring& name) {
  for (const auto& section : m_sections)
    if (CompareNoCaseLower(section->GetName(), name) == 0) return section.get();
  auto section = CreateControlSection();
  section->Rename(name);
  return InternalAddSection(std::move(section));
}

CBasicControlSection* CBasicConfigFileLoader::QuickAddSection(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  return QuickAddSectionUnlocked(name);
}

// Removes the first section whose current name matches. The caller holds m_mutex.
void CBasicConfigFileLoader::InternalRemoveSection(const std::wstring& name) {
  for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
    if (CompareNoCaseLower((*it)->GetName(), name) == 0) {
      // The address is needed to clean the index before the erase below frees the section;
      // otherwise entries would be left pointing at freed memory.
      CBasicControlSection* gone = it->get();
      // Index entries that still point at it (after a rename) go as well.
      for (auto i = m_index.begin(); i != m_index.end();)
        i = i->second == gone ? m_index.erase(i) : std::next(i);
      m_sections.erase(it);
      // The erase invalidated the iterator, so the loop can't go on.
      break;
    }
  m_index.erase(name);
}

void CBasicConfigFileLoader::RemoveSection(const std::wstring& name) {
  CLock lock(&m_mutex);
  if (!lock.IsTimeOut()) InternalRemoveSection(name);
}

// The indexes come in ascending order and hold only until a section is removed.
std::vector<int> CBasicConfigFileLoader::IndexOfSections(const std::wstring& prefix) {
  std::vector<int> indices;
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return indices;
  for (std::size_t i = 0; i < m_sections.size(); ++i)
    if (StartsWithNoCase(m_sections[i]->GetName(), prefix)) indices.push_back(static_cast<int>(i));
  return indices;
}

std::vector<CBasicControlSection*> CBasicConfigFileLoader::FindSections(
    const std::wstring& prefix) {
  std::vector<CBasicControlSection*> found;
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return found;
  for (const auto& section : m_sections)
    if (StartsWithNoCase(section->GetName(), prefix)) found.push_back(section.get());
  return found;
}

std::vector<const CBasicControlSection*> CBasicConfigFileLoader::FindSections(
    const std::wstring& prefix) const {
  std::vector<const CBasicControlSection*> found;
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return found;
  for (const auto& section : m_sections)
    if (StartsWithNoCase(section->GetName(), prefix)) found.push_back(section.get());
  return found;
}

// Pairs sections of both files whose names start with the prefix and whose values for the key
// agree, ignoring case. If section 2 here is "Srv2" with id=9 and section 3 there is "Srv7" with
// id=9, prefix "Srv" and key "id" give (2, 3). Sections without the key are skipped.
std::vector<std::pair<int, int>> CBasicConfigFileLoader::MatchSections(CControlFileModel& other,
                                                                       const std::wstring& prefix,
                                                                       const std::wstring& key) {
  std::vector<std::pair<int, int>> pairs;
  // The other file is read first, so that no two loaders' mutexes are held at once.
  std::vector<std::pair<int, std::wstring>> theirs;
  for (int there : other.IndexOfSections(prefix))
    if (CBasicControlSection* section = other.GetSection(there))
      if (std::optional<std::wstring> value = section->GetData(key))
        theirs.emplace_back(there, *value);
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return pairs;
  for (const auto& [there, value] : theirs) {
    for (std::size_t here = 0; here < m_sections.size(); ++here) {
      if (!StartsWithNoCase(m_sections[here]->GetName(), prefix)) continue;
      const std::optional<std::wstring> mine = m_sections[here]->GetData(key);
      if (mine && CompareNoCaseLower(*mine, value) == 0) {
        pairs.emplace_back(static_cast<int>(here), there);
        // Each section there is paired with the first match here, but one section here may appear
        // in several pairs.
        break;
      }
    }
  }
  return pairs;
}

// Copies name, error text and sections, but not m_userData. The result is a plain
// CBasicConfigFileLoader even when called on a CIniFile. Null means the lock timed out.
std::unique_ptr<CControlFileModel> CBasicConfigFileLoader::Copy() {
  auto copy = std::make_unique<CBasicConfigFileLoader>();
  CLock lock(&m_mutex);
  if (lock.IsTimeOut()) return nullptr;
  copy->m_name = m_name;
  copy->m_lastError = m_lastError;
  for (const auto& section : m_sections) {
    std::unique_ptr<CControlSectionModel> s = section->Copy();
    auto* basic = dynamic_cast<CBasicControlSection*>(s.get());
    // Skipped sections are still owned by s and freed with it; only past this check does ownership
    // go to the copy.
    if (!basic) continue;
    s.release();
    copy->m_sections.emplace_back(basic);
    // Indexed by current name, so a section renamed in the source is found under its new name in
    // the copy.
    copy->m_index[basic->GetName()] = basic;
  }
  return copy;
}

// ---- CIniFile

bool CIniFile::Save() {
  return Save(m_path, true);
}

// The name is kept even when no such section exists yet; the first setter that uses it creates the
// section.
bool CIniFile::SetDefaultSection(const std::wstring& name) {
  m_defaultSection = name;
  return FindSection(name) != nullptr;
}

CBasicControlSection* CIniFile::Section(const wchar_t* section) {
  return FindSection(section ? std::wstring(section) : m_defaultSection);
}

CBasicControlSection* CIniFile::SectionForWrite(const wchar_t* section) {
  const std::wstring name = section ? std::wstring(section) : m_defaultSection;
  if (CBasicControlSection* s = FindSection(name)) return s;
  // The lock is free between the two calls, but QuickAddSection looks again under its own lock, so
  // a section added meanwhile is reused.
  return QuickAddSection(name);
}

bool CIniFile::GetBool(const wchar_t* section, const wchar_t* key, bool def, bool required,
                       bool* found) {
  CBasicControlSection* s = Section(section);
  // A missing section or a null key counts as a missing key.
  const bool present = s && key && s->NodeExsist(key);
  if (found) *found = present || !required;
  return present ? s->GetBoolData(key, def) : def;
}

int CIniFile::GetInt(const wchar_t* section, const wchar_t* key, int def, bool required,
                     bool* found) {
  CBasicControlSection* s = Section(section);
  const std::optional<std::wstring> value = s && key ? s->GetData(std::wstring(key)) : std::nullopt;
  if (found) *found = value.has_value() || !required;
  if (!value) return def;
  int result = def;
  // If the value doesn't start with a number, result keeps the default: "12px" gives 12 and "abc"
  // gives def, with found true in both cases.
  std::swscanf(value->c_str(), L"%d", &result);
  return result;
}

bool CIniFile::GetString(const wchar_t* key, std::wstring& result, const wchar_t* def,
                         bool required, const wchar_t* section) {
  CBasicControlSection* s = Section(section);
  const std::optional<std::wstring> value = s && key ? s->GetData(std::wstring(key)) : std::nullopt;
  // A key that is present with an empty value yields that empty value, not the default.
  if (value) {
    result = *value;
    return true;
  }
  if (required) return false;
  result = def ? def : L"";
  return true;
}

// Like the other setters, changes only the section in memory; nothing reaches the disk until Save.
bool CIniFile::SetString(const wchar_t* key, const wchar_t* value, const wchar_t* section) {
  CBasicControlSection* s = SectionForWrite(section);
  if (!s || !key) return false;
  s->AddEntry(std::wstring(key), std::wstring(value ? value : L""));
  return true;
}

bool CIniFile::SetInt(const wchar_t* key, int value, const wchar_t* section) {
  CBasicControlSection* s = SectionForWrite(section);
  if (!s || !key) return false;
  s->AddEntry(std::wstring(key), value);
  return true;
}

bool CIniFile::SetDouble(const wchar_t* key, double value, const wchar_t* section) {
  CBasicControlSection* s = SectionForWrite(section);
  if (!s || !key) return false;
  s->AddEntry(std::wstring(key), value);
  return true;
}

bool CIniFile::SetBool(const wchar_t* key, bool value, const wchar_t* section) {
  // Stored as the number 1 or 0 through SetInt, which also does the checks for section and key.
  return SetInt(key, value ? 1 : 0, section);
}

// ---- conversions

std::unique_ptr<wchar_t[]> Utf8ToWide(const char* utf8, std::size_t byteCount,
                                      std::size_t* sizeOut) {
  // Cleared before the early return, so the caller reads 0 along with a null result.
  if (sizeOut) *sizeOut = 0;
  if (!utf8 || byteCount == 0) return nullptr;
  const std::wstring wide = plat::Utf8ToWide(std::string_view(utf8, byteCount));
  // make_unique zeroes the array, so the extra element is the terminator. The reported size leaves
  // it out: "abc" fills 4 elements and reports 3 * sizeof(wchar_t) bytes.
  auto buffer = std::make_unique<wchar_t[]>(wide.size() + 1);
  std::memcpy(buffer.get(), wide.data(), wide.size() * sizeof(wchar_t));
  if (sizeOut) *sizeOut = wide.size() * sizeof(wchar_t);
  return buffer;
}

// length counts wide characters, while the size handed back counts bytes without the terminating
// zero.
std::unique_ptr<char[]> WideToUtf8(const wchar_t* wide, std::size_t length,
                                   std::size_t* byteCountOut) {
  if (byteCountOut) *byteCountOut = 0;
  if (!wide || length == 0) return nullptr;
  std::string bytes;
  if (!plat::TryWideToUtf8(std::wstring_view(wide, length), bytes) || bytes.empty()) return nullptr;
  auto buffer = std::make_unique<char[]>(bytes.size() + 1);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  if (byteCountOut) *byteCountOut = bytes.size();
  return buffer;
}

// Works as Utf8ToWide does, with the same terminator and a size in bytes; only the source encoding
// differs.
std::unique_ptr<wchar_t[]> AnsiToWide(const char* bytes, std::size_t byteCount,
                                      std::size_t* sizeOut) {
  if (sizeOut) *sizeOut = 0;
  if (!bytes || byteCount == 0) return nullptr;
  const std::wstring wide = plat::AnsiToWide(std::string_view(bytes, byteCount));
  auto buffer = std::make_unique<wchar_t[]>(wide.size() + 1);
  std::memcpy(buffer.get(), wide.data(), wide.size() * sizeof(wchar_t));
  if (sizeOut) *sizeOut = wide.size() * sizeof(wchar_t);
  return buffer;
}
