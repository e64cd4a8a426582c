/*
 * Turns control text from disk, server, archive or memory into named sections of key and value
 * entries, and writes them back. A load by name fetches through CResourceLoader and hands the file
 * to the overload that decodes it, which ends in ParseText or in the raw serializer. A save goes
 * the other way: WriteText fills the content of a CResourceSaver, which then stores it. Parsing
 * adds to the sections already present, so a fresh load needs a Reset first. The load and save
 * methods turn exceptions into a shown warning and a false result.
 */
#include "viewer/model/config_file_loader.h"

#include <exception>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/timed_events.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"

namespace {

std::wstring TrimText(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  // Text of blanks alone has already returned, so this second search finds a character. In "
  // a=1\r" the first is at 2 and the last at 4, which gives length 3.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Shows a recorded failure with the operation's context.
void Report(CReportError& report, const std::wstring& context, bool save) {
  // The methods below reach Report only after a catch has filled the report; their ordinary false
  // returns show no message.
  if (!report.HasError()) return;
  report.AddContext(L"%s", context.c_str());
  plat::DebugOutput(report.GetDescription() + L"\n");
  report.ShowReport(REPORT_WARNING,
                    save ? L"Failed Saving to Server" : L"Failed Loading from Server", L"");
}

}  // namespace

std::unique_ptr<CControlSectionModel> CControlSection::Copy() {
  auto copy = std::make_unique<CControlSection>(GetName());
  std::vector<ControlNode> nodes;
  GetNodes(nodes);
  for (const ControlNode& node : nodes) copy->AddEntry(node);
  return copy;
}

void CControlSection::Copy(CControlSectionModel& other, bool keepName) {
  if (&other == this) return;
  std::vector<ControlNode> nodes;
  if (auto* section = dynamic_cast<CControlSection*>(&other)) {
    CLock hold(&section->GetEntryMutex(), 60000);
    // A timeout leaves before the Reset below, so this section keeps its old name and entries.
    if (hold.IsTimeOut()) return;
    section->GetNodes(nodes);
  } else {
    other.GetNodes(nodes);
  }
  // The nodes are gathered first and the other section's lock is released again, so this method
  // never holds it while changing this section.
  Reset();
  if (!keepName) Rename(other.GetName());
  for (const ControlNode& node : nodes) AddEntry(node);
}

// The order of the list is lost, because the keys come back in key order. SetNumberedList is the
// form that keeps it.
void CControlSection::AddKeys(const std::vector<Config::SResourceId>& list) {
  for (const Config::SResourceId& id : list) AddEntry(id.escapedName, std::wstring());
}

// Appends to the list without clearing it; keys that do not parse as a resource name are skipped
// silently.
void CControlSection::GetKeys(std::vector<Config::SResourceId>& list) {
  std::vector<std::wstring> keys;
  GetKeyVector(keys);
  for (const std::wstring& key : keys) {
    Config::SResourceId id;
    if (id.FromText(key) && !id.escapedName.empty()) list.push_back(id);
  }
}

// Merges into the present entries: unlike Copy, it neither empties nor renames this section.
void CControlSection::CopyKeys(CControlSectionModel& other) {
  std::vector<ControlNode> nodes;
  other.GetNodes(nodes);
  for (const ControlNode& node : nodes) AddEntry(node.GetKey(), node.GetValue());
}

// The descriptor is held by value, so the changes below do not reach the caller's one, and later
// loads and saves start from the adjusted kind and mode.
CConfigFileLoader::CConfigFileLoader(const SServerZavazuInfo& info) : m_info(info) {
  switch (m_info.transportKind) {
    case TRANSPORT_HTTP:
    case TRANSPORT_HTTPS:
    case TRANSPORT_HTTP_PIPE:
    case TRANSPORT_TESSAL:
    case TRANSPORT_TESSAL_IIS:
      // A configured HTTPS kind is never lowered: the login would go in clear text.
      m_info.transportKind = SecureTransportKind(
          m_info.transportKind == TRANSPORT_HTTPS ? TRANSPORT_HTTPS : TRANSPORT_HTTP,
          GetWebSecurityLevel());
      m_info.modeNumber = 5;
      break;
    case TRANSPORT_I5_ADAPTOR:
      m_info.modeNumber = 0;
      break;
    default:
      break;
  }
  m_info.firstFlag = true;
}

CConfigFileLoader::~CConfigFileLoader() {
  Reset();
}

bool CConfigFileLoader::ParseText(const std::wstring& text, bool ignoreComments) {
  // The lock covers the whole parse, so other holders of the mutex see either none or all of the
  // new text. A timeout gives false with nothing parsed.
  CLock hold(&m_mutex, 60000);
  if (hold.IsTimeOut()) return false;
  // Sections are found through the name index, so a file of many sections parses in
  // proportion to its size.
  auto section = [this](const std::wstring& name) -> CBasicControlSection* {
    auto it = m_index.find(name);
    // A header that occurs twice continues the section it opened first, so the entries of both
    // places end up together.
    if (it != m_index.end()) return it->second;
    std::unique_ptr<CControlSectionModel> created = CreateControlSection();
    created->Rename(name);
    return InternalAddSection(std::move(created));
  };
  // The section without a name is fetched before the first line is read, so it exists after each
  // parse even when it stays empty. WriteText leaves it out in that case.
  CBasicControlSection* current = section(kNoNameSection);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    // Trimming also removes the carriage return of a CR LF line end. A last line without a line
    // feed is handled too, as its end was set to the text size.
    const std::wstring line = TrimText(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // With ignoreComments set, a line such as ";a=1" is not skipped but goes to
    // ControlNode::FromLine together with the flag.
    if (line[0] == L';' && !ignoreComments) continue;
    if (line[0] == L'[') {
      const std::size_t close = line.find(L']');
      // Text after the bracket is dropped, so "[A] x" opens "A", while blanks inside the brackets
      // stay part of the name. A line with no closing bracket is treated as an entry.
      if (close != std::wstring::npos) {
        current = section(line.substr(1, close - 1));
        continue;
      }
    }
    if (current) current->AddEntry(ControlNode::FromLine(line, ignoreComments));
  }
  return true;
}

bool CConfigFileLoader::LoadControlFile(CControlFileIO* file, bool ignoreComments, bool utf8) {
  CReportError report;
  try {
    // A null file and a failed read return false without a message; only exceptions are reported.
    if (!file) return false;
    std::string bytes;
    if (!file->ReadAll(bytes)) return false;
    if (bytes.empty()) return true;
    const std::u16string text = utf8 ? plat::Utf8ToUtf16(bytes) : Utf16FromBytes(bytes);
    // The kept copy is the decoded text as UTF-16, not the bytes of the file, so a UTF-8 source is
    // also kept as UTF-16.
    m_raw = std::make_unique<CControlMemFile>(Utf16Bytes(text));
    if (m_rawSerializer) {
      // The serializer gets only the text behind the header, and the sections are not filled. The
      // body lives on the stack, so the serializer must not keep its address after Load.
      CControlMemFile body(Utf16Bytes(plat::WideToUtf16(SkipHeader(plat::Utf16ToWide(text)))));
      return m_rawSerializer->Load(&body);
    }
    return ParseText(plat::Utf16ToWide(text), ignoreComments);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report,
         plat::Format(L"CConfigFileLoader::LoadControlFile(CFile* pFile(%s), bool "
                      L"ignore_comments=%d) failed.",
                      file ? file->GetFilePath().c_str() : L"", ignoreComments ? 1 : 0),
         false);
  return false;
}

bool CConfigFileLoader::LoadControlFile(const std::wstring& name, bool ignoreComments, bool) {
  CReportError report;
  try {
    // Resetting before the fetch keeps the new content from merging with the old, but a failed
    // load does not bring the old content back.
    Reset();
    RecordTimedEvent(GetTimedEventRing(), L"CConfigFileLoader::Load(%s) - started", name.c_str());
    CResourceLoader loader;
    // The loader receives a pointer to the descriptor; a local copy keeps m_info out of its reach.
    SServerZavazuInfo info = m_info;
    loader.Load(&info, name);
    // Stored before it is known whether a file came, so the text can also be read after a load
    // that returns false.
    m_lastError = loader.GetErrorText();
    RecordTimedEvent(GetTimedEventRing(), L"CConfigFileLoader::Load(%s) - finished", name.c_str());
    if (CControlMemFile* file = loader.GetCurrentFile()) {
      m_name = loader.GetFileName();
      // The inner overload catches its own exceptions, so a failure in decoding or parsing is
      // shown once, there. The handlers below serve the fetch.
      return LoadControlFile(file, ignoreComments, false);
    }
    return false;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  // The name of a server resource is its request text, which carries no credential.
  Report(report,
         plat::Format(L"CConfigFileLoader::LoadControlFile(LPCTSTR file_path=%s, bool "
                      L"ignore_comments=%d) failed.",
                      name.c_str(), ignoreComments ? 1 : 0),
         false);
  return false;
}

bool CConfigFileLoader::LoadControlFileList(const std::wstring& name, CControlFileList& list) {
  CReportError report;
  try {
    RecordTimedEvent(GetTimedEventRing(), L"CConfigFileLoader::LoadControlFileList(%s) - started",
                     name.c_str());
    CResourceLoader loader;
    SServerZavazuInfo info = m_info;
    loader.Load(&info, name);
    RecordTimedEvent(GetTimedEventRing(), L"CConfigFileLoader::LoadControlFileList(%s) - finished",
                     name.c_str());
    std::vector<CControlMemFile*> files;
    for (auto& f : loader.GetFiles()) files.push_back(f.get());
    // A reply without a file list still yields one loader, made from the current file.
    if (files.empty() && loader.GetCurrentFile()) files.push_back(loader.GetCurrentFile());
    bool appended = false;
    for (CControlMemFile* file : files) {
      auto one = std::make_unique<CConfigFileLoader>(info);
      one->Reset();
      one->m_lastError = loader.GetErrorText();
      one->m_name = loader.GetFileName();
      // The result is not looked at: a file that does not load still gets its loader, so the list
      // grows by one per file.
      one->LoadControlFile(file, true, false);
      list.push_back(one.release());
      appended = true;
    }
    // A reply with no file gives false without a message and leaves the list as it was.
    return appended;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report,
         plat::Format(L"CConfigFileLoader::LoadControlFileList(LPCTSTR file_path=%s, "
                      L"CControlFileList&) failed.",
                      name.c_str()),
         false);
  return false;
}

bool CConfigFileLoader::LoadControlFile(IArchive* archive, bool ignoreComments, bool) {
  CReportError report;
  try {
    if (!archive) return true;
    std::wstring text;
    std::wstring line;
    while (archive->ReadString(line)) {
      const std::wstring trimmed = TrimText(line);
      // Comment lines are dropped here whatever ignoreComments says, so ParseText gets none of
      // them from an archive.
      if (!trimmed.empty() && trimmed[0] == L';') continue;
      text += trimmed;
      text += L'\n';
    }
    // The lines are collected first, so the mutex is held for the parse only and not while the
    // archive is being read.
    ParseText(text, ignoreComments);
    return true;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report,
         plat::Format(L"CConfigFileLoader::LoadControlFile(IArchive* archive, bool "
                      L"ignore_comments=%d) failed.",
                      ignoreComments ? 1 : 0),
         false);
  return false;
}

bool CConfigFileLoader::LoadControlMessage(const std::wstring& text, bool ignoreComments, bool) {
  CReportError report;
  try {
    // A loader without a name takes the whole message as its source text; a name from an earlier
    // load stays.
    if (m_name.empty()) m_name = text;
    ParseText(text, ignoreComments);
    return true;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report, L"CConfigFileLoader::LoadControlMessage()", false);
  return false;
}

// Walks the sections without locking, so the caller must hold m_mutex, as Save does.
bool CConfigFileLoader::WriteText(CControlFileIO* file, bool utf8) {
  CUTFArchive archive(file, utf8);
  std::wstring text = L"; ZOR configuration file\n;\n";
  for (const auto& section : m_sections) {
    const int count = section->GetCount();
    // Only the empty section without a name is left out. Other empty sections are written, so they
    // survive a save and a load; a filled one without a name gets its header, which ParseText maps
    // back to the same section.
    if (count == 0 && section->GetName() == kNoNameSection) continue;
    text += L"\n[" + section->GetName() + L"]\n";
    std::vector<ControlNode> nodes;
    section->GetNodes(nodes);
    for (const ControlNode& node : nodes) {
      text += node.GetKey() + L"=" + node.GetValue() + L"\n";
    }
  }
  if (!archive.WriteString(text)) return false;
  return archive.Close();
}

bool CConfigFileLoader::Save(CControlFileIO* file, bool utf8) {
  CReportError report;
  try {
    // The serializer writes the content alone: this path neither takes the mutex nor looks at the
    // sections.
    if (m_rawSerializer) return m_rawSerializer->Save(file);
    CLock hold(&m_mutex, INFINITE);
    return WriteText(file, utf8);
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report,
         plat::Format(L"CConfigFileLoader::Save(%s) failed.",
                      file ? file->GetFilePath().c_str() : L""),
         true);
  return false;
}

bool CConfigFileLoader::Save(const std::wstring& name, bool) {
  CReportError report;
  try {
    SServerZavazuInfo info = m_info;
    CResourceSaver saver(&info, name);
    // The content is built in the saver's memory first, so nothing is stored when writing it
    // fails. The bool parameter has no influence.
    if (!Save(&saver.GetContent(), false)) return false;
    const bool saved = saver.Save();
    if (!saved) m_lastError = saver.GetErrorText();
    return saved;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  Report(report, plat::Format(L"CConfigFileLoader::Save(%s) failed.", name.c_str()), true);
  return false;
}

std::unique_ptr<CControlFileModel> CConfigFileLoader::Copy() {
  auto copy = std::make_unique<CConfigFileLoader>(m_info);
  // The constructor adjusts the transport kind by the security level of the moment; assigning
  // again gives the copy exactly this object's descriptor.
  copy->m_info = m_info;
  // Only the source is locked, since no one else knows the copy yet.
  CLock hold(&m_mutex, INFINITE);
  copy->m_name = m_name;
  copy->m_lastError = m_lastError;
  if (m_rawSerializer) {
    copy->m_raw = std::move(m_raw);
    return copy;
  }
  for (const auto& section : m_sections) {
    std::unique_ptr<CControlSectionModel> one = section->Copy();
    copy->InternalAddSection(std::move(one));
  }
  return copy;
}

std::unique_ptr<CConfigFileLoader> CConfigFileLoader::Clone() {
  std::unique_ptr<CControlFileModel> copy = Copy();
  // The cast holds because Copy creates a CConfigFileLoader; an override of Copy that returns
  // another class would break it.
  return std::unique_ptr<CConfigFileLoader>(static_cast<CConfigFileLoader*>(copy.release()));
}

std::wstring CConfigFileLoader::SkipHeader(const std::wstring& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    const std::size_t next = end == std::wstring::npos ? text.size() : end + 1;
    if (text.substr(start, next - start).find(L"endHeaderMark") != std::wstring::npos) {
      // The search starts behind the marker line, so it finds the end of the line that follows.
      // With "h\nendHeaderMark\n\nbody", next is 16, after is 16 and "body" remains. A marker in
      // the last line gives an empty text.
      const std::size_t after = text.find(L'\n', next);
      return after == std::wstring::npos ? std::wstring() : text.substr(after + 1);
    }
    start = next;
  }
  return std::wstring();
}

bool CConfigFileLoader::SetKeyList(const std::vector<Config::SResourceId>& list,
                                   const std::wstring& section) {
  // An empty list counts as success and leaves an existing section untouched, whereas
  // SetNumberedList returns false for it.
  if (list.empty()) return true;
  // Removing the section first makes the list replace the old keys instead of joining them.
  CBasicConfigFileLoader::RemoveSection(section);
  auto* created = dynamic_cast<CControlSection*>(AddSection(section));
  if (!created) return false;
  created->AddKeys(list);
  return true;
}

bool CConfigFileLoader::GetKeyList(std::vector<Config::SResourceId>& list,
                                   const std::wstring& section) {
  list.clear();
  auto* found = dynamic_cast<CControlSection*>(FindSection(section));
  if (!found) return false;
  found->GetKeys(list);
  return true;
}

bool CConfigFileLoader::SetNumberedList(const std::vector<Config::SResourceId>& list,
                                        const std::wstring& section) {
  if (list.empty()) return false;
  CBasicConfigFileLoader::RemoveSection(section);
  CBasicControlSection* created = AddSection(section);
  if (!created) return false;
  // The zeros make key order equal to list order for up to 1000 elements: element 2 becomes "002"
  // and sorts before "010".
  for (std::size_t i = 0; i < list.size(); ++i)
    created->AddEntry(plat::Format(L"%03d", static_cast<int>(i)), list[i].escapedName);
  return true;
}

bool CConfigFileLoader::GetNumberedList(std::vector<Config::SResourceId>& list,
                                        const std::wstring& section) {
  list.clear();
  CBasicControlSection* found = FindSection(section);
  if (!found || found->GetCount() == 0) return false;
  std::vector<ControlNode> nodes;
  found->GetNodes(nodes);
  for (const ControlNode& node : nodes) {
    Config::SResourceId id;
    if (id.FromText(node.GetValue()) && !id.escapedName.empty()) list.push_back(id);
  }
  // A missing section, an empty one and one without a usable name all give false, with the list
  // cleared. GetKeyList returns true whenever the section exists.
  return !list.empty();
}

std::wstring CConfigFileLoader::GetFolder() const {
  // Either kind of slash counts: "a/b.cfg" gives "a/", and a name without a slash gives an empty
  // text.
  const auto slash = m_name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : m_name.substr(0, slash + 1);
}

CControlSection* CConfigFileLoader::GetSection(const std::wstring& name) {
  return dynamic_cast<CControlSection*>(FindSection(name));
}

void CConfigFileLoader::Clear() {
  Reset();
}

// ParseText creates its sections here, which is why the casts to CControlSection in GetSection and
// the key list methods succeed for them.
std::unique_ptr<CControlSectionModel> CConfigFileLoader::CreateControlSection() {
  return std::make_unique<CControlSection>();
}

bool CConfigFileLoader::HasSection(const std::wstring& section) const {
  return FindSection(section) != nullptr;
}

std::optional<std::wstring> CConfigFileLoader::GetValue(const std::wstring& section,
                                                        const std::wstring& key) const {
  const CBasicControlSection* found = FindSection(section);
  const ControlNode* node = found ? found->GetNode(key) : nullptr;
  // A missing section or key gives no value, which callers can tell apart from an entry whose
  // value is empty.
  if (!node) return std::nullopt;
  return node->GetValue();
}

bool CConfigFileLoader::EnsureSection(const std::wstring& section) {
  return FindSection(section) || AddSection(section);
}

bool CConfigFileLoader::SetValue(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& value) {
  CBasicControlSection* found = FindSection(section);
  if (!found) found = AddSection(section);
  if (!found) return false;
  found->AddEntry(key, value);
  return true;
}

void CConfigFileLoader::RemoveKey(const std::wstring& section, const std::wstring& key) {
  if (CBasicControlSection* found = FindSection(section)) found->RemoveEntry(key);
}

void CConfigFileLoader::RemoveSection(const std::wstring& section) {
  // The call must name the base class, otherwise this override would call itself without end.
  CBasicConfigFileLoader::RemoveSection(section);
}
