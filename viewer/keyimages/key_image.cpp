/*
 * Builds key images from study records, copies them, and moves them between memory, their
 * control-file form and the server. A load runs from LoadFromServerThread through LoadProcedure
 * and LoadPartFromServer to the study's LoadPart, which fetches the control file and passes it to
 * LoadFromCfm. A save first has the study store the referenced series, then goes through SavePart
 * to the base class. The object ids and m_psKeys are set up together and later decide which
 * presentation states are loaded. The load worker uses the part directly, so the part's lifetime
 * is tied to the m_running count.
 */
#include "viewer/keyimages/key_image.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/sync/waitable.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/worker_thread.h"

const unsigned char* ViewerModelResourcePack(std::size_t* size);
const unsigned char* ViewerKeyImagesResourcePack(std::size_t* size);

namespace {

constexpr DWORD kCellsWait = 60000;
// Joins the two halves of a code pair, and stands for a line break in the stored notes.
constexpr wchar_t kSeparator = 0x0003;

// Empty pieces are kept, so positions stay meaningful: "a||b" gives "a", "" and "b", and an empty
// text gives one empty piece. ReadPsKeys relies on this to pair ids with keys by position.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

// Without a '|' the find gives npos and the whole text is returned.
std::wstring FirstPiece(const std::wstring& text) { return text.substr(0, text.find(L'|')); }

std::wstring Data(CBasicControlSection* section, const wchar_t* key) {
  return section->GetData(key, L"");
}

}  // namespace

// --- code pairs -------------------------------------------------------------------------------

bool SplitCodePair(const std::wstring& text, SCodePair& pair) {
  const std::vector<std::wstring> pieces = Split(text, kSeparator);
  // Exactly two non-empty halves are accepted. Anything else, such as a lone value or a text with
  // two separators, empties the pair, so no old content survives a failed split.
  if (pieces.size() == 2 && !pieces[0].empty() && !pieces[1].empty()) {
    pair.value = pieces[0];
    pair.meaning = pieces[1];
    return true;
  }
  pair = {};
  return false;
}

std::wstring JoinCodePair(const SCodePair& pair) {
  // A half-filled pair is stored as an empty text, matching SplitCodePair, which would refuse it
  // on reading.
  if (pair.value.empty() || pair.meaning.empty()) return L"";
  return pair.value + kSeparator + pair.meaning;
}

bool ClearCodePair(SCodePair& pair) {
  const bool empty = pair.value.empty() && pair.meaning.empty();
  pair = {};
  return empty;
}

// --- the cell's display state -------------------------------------------------------------------

void PrintPageDisplayState::Save(CBasicControlSection& section) const {
  section.AddEntry(L"ImagePaletteInverted", paletteInverted ? 1 : 0);
  section.AddEntry(L"IsDicomStyleInvert", dicomStyleInvert ? 1 : 0);
  section.AddEntry(L"ImageFmri", fmriText);
  section.AddEntry(L"ImageZoom", zoomText);
  section.AddEntry(L"ImageSharpened", sharpened ? 1 : 0);
  section.AddEntry(L"ImageGlw", paletteText);
  if (!overlayLock.empty()) section.AddEntry(L"PP_OVERLAY_LOCK", overlayLock);
  // The count goes with entries numbered from 1: two references give PP_XREF = 2, PP_XREF#1 and
  // PP_XREF#2.
  section.AddEntry(L"PP_XREF", static_cast<int>(crossReferences.size()));
  for (std::size_t i = 0; i < crossReferences.size(); ++i)
    section.AddEntry(plat::Format(L"PP_XREF#%d", static_cast<int>(i + 1)), crossReferences[i]);
}

void PrintPageDisplayState::Load(CBasicControlSection& section) {
  paletteInverted = section.GetIntData(L"ImagePaletteInverted", 0) != 0;
  dicomStyleInvert = section.GetIntData(L"IsDicomStyleInvert", 0) != 0;
  fmriText = Data(&section, L"ImageFmri");
  zoomText = Data(&section, L"ImageZoom");
  sharpened = section.GetIntData(L"ImageSharpened", 0) != 0;
  paletteText = Data(&section, L"ImageGlw");
  overlayLock = Data(&section, L"PP_OVERLAY_LOCK");
  crossReferences.clear();
  const int n = section.GetIntData(L"PP_XREF", 0);
  // The count comes from the file, so the loop is capped at 4096 whatever it says. A missing entry
  // is read as an empty text and still takes its place.
  for (int i = 1; i <= n && i <= 4096; ++i)
    crossReferences.push_back(section.GetData(plat::Format(L"PP_XREF#%d", i), L""));
}

// Compares the same fields that Save writes; sopClassUid and frameCount are neither stored nor
// compared. A field added to the stored form belongs here too.
bool PrintPageDisplayState::operator==(const PrintPageDisplayState& o) const {
  return paletteText == o.paletteText && paletteInverted == o.paletteInverted &&
         dicomStyleInvert == o.dicomStyleInvert && fmriText == o.fmriText && zoomText == o.zoomText &&
         sharpened == o.sharpened && overlayLock == o.overlayLock &&
         crossReferences == o.crossReferences;
}

// --- the key image --------------------------------------------------------------------------------

CKeyImagePart::CKeyImagePart(IKeyImageStudy* study, const std::wstring& objectId) : m_study(study) {
  SetObjectId(objectId);
  DefaultCreator();
  SetDescription(L"PP");
  if (m_study) m_studyUid = m_study->GetStudyUid();
}

// The order matters: the owner is set before DefaultCreator, which shortens it or fills it in, and
// the object id before ReadPsKeys, which splits it. A record without a category keeps KeyImages,
// and one without a description takes the first piece of its title.
CKeyImagePart::CKeyImagePart(IKeyImageStudy* study, CBasicControlSection& record) : m_study(study) {
  m_numberOfImages = record.GetIntData(L"Number of Images", 0);
  const std::wstring category = Data(&record, L"Category");
  if (!category.empty()) m_category = CategoryFromName(FirstPiece(category));
  SetOwnerName(Data(&record, L"Owner"));
  DefaultCreator();
  m_description = Data(&record, L"Description");
  if (m_description.empty()) m_description = FirstPiece(Data(&record, L"Title"));
  SetObjectId(Data(&record, L"Object ID"));
  ReadPsKeys(Data(&record, L"PS Key"));
  if (m_study) m_studyUid = m_study->GetStudyUid();
}

// m_study is set in the initialiser list because CopyFrom may call DefaultCreator, which reads it,
// before it assigns m_study itself.
CKeyImagePart::CKeyImagePart(const CKeyImagePart& other)
    : CKeyImage(other), CStudyPart(other), m_study(other.m_study) {
  CopyFrom(other);
}

// Can block for as long as a running load takes. A part must not be destroyed on its own load
// worker, for example inside PartLoaded: m_running is still above zero there and the wait would
// not end.
CKeyImagePart::~CKeyImagePart() {
  // A load worker uses the key image's own members: it ends before they go.
  while (m_running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Pairs the ids and keys of a record by position and rewrites the object id with commas. Ids "7|8"
// with keys "3" give 7 -> "3", 8 -> "" and the object id "7,8". An absent key list counts as "0",
// which LoadPresentationState takes as no state to load.
void CKeyImagePart::ReadPsKeys(const std::wstring& psKeys) {
  const std::vector<std::wstring> keys = Split(psKeys.empty() ? L"0" : psKeys, L'|');
  const std::vector<std::wstring> ids = Split(GetObjectId(), L'|');
  std::wstring joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    m_psKeys[ids[i]] = i < keys.size() ? keys[i] : L"";
    joined += (i ? L"," : L"") + ids[i];
  }
  SetObjectId(joined);
}

// An owner already present is kept, cut at the first '|'. Otherwise the session user's full name
// is used with a server, and a resource text without one.
void CKeyImagePart::DefaultCreator() {
  const std::wstring owner = GetOwnerName();
  if (!owner.empty()) {
    SetOwnerName(FirstPiece(owner));
    return;
  }
  if (m_study && m_study->IsServerDataSource()) {
    SetOwnerName(m_study->GetUserFullName());
  } else {
    (void)ViewerKeyImagesResourcePack(nullptr);
    (void)ViewerModelResourcePack(nullptr);  // "Local" is the model's text
    SetOwnerName(CTransEngine::GetInstance()->LoadString(31108));
  }
}

std::wstring CKeyImagePart::GetTypeName() const {
  return GetStorageKind() == 3 ? L"TYPE_KIN" : L"PrintPage";
}

void CKeyImagePart::CopyFrom(const CKeyImagePart& other) {
  // Copying a part onto itself would clear m_loadedStates before reading it, and would take the
  // same cells lock twice.
  if (&other == this) return;
  CStudyPart::operator=(other);
  if (GetOwnerName().empty()) DefaultCreator();
  m_study = other.m_study;
  m_studyUid = other.m_studyUid;
  m_created = other.m_created;
  m_hidden = other.m_hidden;
  m_category = other.m_category;
  m_description = other.m_description;
  m_pageCount = other.m_pageCount;
  m_currentPage = other.m_currentPage;
  m_numberOfImages = other.m_numberOfImages;
  {
    // Both lists are locked for the copy, since either part may be in use on another thread. The
    // cast is needed because the source is const while CLock takes a plain CSync pointer.
    CLock mine(&m_cellsLock, kCellsWait);
    CLock theirs(const_cast<CSync*>(&other.m_cellsLock), kCellsWait);
    m_cells = other.m_cells;
  }
  m_graphics = other.m_graphics;
  m_printPageVersion = other.m_printPageVersion;
  m_title = other.m_title;
  m_subtitle = other.m_subtitle;
  m_noteDescription = other.m_noteDescription;
  m_notes = other.m_notes;
  // The states are owned through unique_ptr, so they are duplicated one by one and each part frees
  // its own. The worker members m_notify, m_started and m_running are not copied: a load running
  // on the source does not concern the copy.
  m_loadedStates.clear();
  for (const auto& [id, state] : other.m_loadedStates)
    m_loadedStates[id] = std::make_unique<CBasePresentationState>(*state);
  m_psKeys = other.m_psKeys;
  m_psMismatch = other.m_psMismatch;
}

CSync& CKeyImagePart::GetModuleLock() {
  static CSync lock;
  return lock;
}

// The match is exact and case-sensitive; an unknown or empty name becomes KeyImages. A number
// outside the enum, which CategoryToName writes as an empty text, therefore also reads back as
// KeyImages.
KeyImageCategory CKeyImagePart::CategoryFromName(const std::wstring& name) {
  if (name == L"Personal") return Personal;
  if (name == L"FilmingPrinting") return FilmingPrinting;
  if (name == L"SignificantImages") return SignificantImages;
  return KeyImages;
}

std::wstring CKeyImagePart::CategoryToName(int category) {
  switch (category) {
    case KeyImages: return L"KeyImages";
    case Personal: return L"Personal";
    case FilmingPrinting: return L"FilmingPrinting";
    case SignificantImages: return L"SignificantImages";
    default: return L"";
  }
}

// Returns the first match as a pointer into the caller's vector. It is valid only while that
// vector lives unchanged, so don't pass the temporary result of GetCells and keep the pointer.
const PrintPageCell* CKeyImagePart::FindCell(const std::vector<PrintPageCell>& cells, int index) {
  for (const PrintPageCell& cell : cells)
    if (cell.index == index) return &cell;
  return nullptr;
}

std::vector<PrintPageCell> CKeyImagePart::CellsInRange(const std::vector<PrintPageCell>& cells,
                                                       int first, int last) {
  std::vector<PrintPageCell> out;
  for (const PrintPageCell& cell : cells)
    if (cell.index >= first && cell.index <= last) out.push_back(cell);
  // Both ends of the range count, and the stable sort keeps the stored order of cells with equal
  // index: indexes 4, 2, 2, 9 with range 2 to 4 give 2, 2, 4.
  std::stable_sort(out.begin(), out.end(),
                   [](const PrintPageCell& a, const PrintPageCell& b) { return a.index < b.index; });
  return out;
}

std::map<int, PrintPageCell> CKeyImagePart::GroupCellsByIndex(const std::vector<PrintPageCell>& cells) {
  std::map<int, PrintPageCell> out;
  // emplace does not overwrite, so of several cells with one index the first is kept, the same one
  // FindCell would return.
  for (const PrintPageCell& cell : cells) out.emplace(cell.index, cell);
  return out;
}

// The title's meaning wins over the description. The description "Snapshot", in either case, is
// shown as "Of Interest".
std::wstring CKeyImagePart::GetDisplayName() const {
  if (!m_title.meaning.empty()) return m_title.meaning;
  if (!plat::EqualNoCase(m_description, L"Snapshot")) return m_description;
  return L"Of Interest";
}

void CKeyImagePart::SetDisplayName(const std::wstring& text) {
  m_title.meaning = text;
  // The description "Snapshot" is kept as a marker while the title carries the new name. Setting
  // an empty name on such a part therefore brings back "Of Interest".
  if (!(!m_description.empty() && plat::EqualNoCase(m_description, L"Snapshot"))) m_description = text;
}

void CKeyImagePart::AddCell(const PrintPageCell& cell) {
  CLock lock(&m_cellsLock, kCellsWait);
  m_cells.push_back(cell);
}

bool CKeyImagePart::AddImageById(const SKeyImageSource& image) {
  if (m_category != SignificantImages || image.imageId.empty()) return false;
  CLock lock(&m_cellsLock, kCellsWait);
  if (lock.IsTimeOut()) return false;
  PrintPageCell cell;
  // The index is the count before the add, so the first image gets 0. Count and add happen under
  // one lock, so two threads cannot take the same index.
  cell.index = static_cast<int>(m_cells.size());
  cell.imageUid = image.imageId;
  cell.studyUid = image.studyUid;
  cell.seriesUid = image.seriesUid;
  cell.imageStudyUid = image.imageStudyUid;
  m_cells.push_back(cell);
  return true;
}

SKeyImageSummary CKeyImagePart::GetSummary() const {
  SKeyImageSummary s;
  // Without a study, description, valid creation date and owner the summary keeps valid = false,
  // so a caller must check that flag before comparing.
  if (!m_study || m_description.empty() || m_created.status != SDateTime::VALID ||
      GetOwnerName().empty())
    return s;
  s.studyUid = m_study->GetStudyUid();
  s.description = m_description;
  s.owner = GetOwnerName();
  s.created = m_created.value;
  s.createdStatus = m_created.status;
  s.valid = true;
  s.storageKind = GetStorageKind();
  return s;
}

// Hands out a copy made under the lock, so callers can walk the cells without holding it.
std::vector<PrintPageCell> CKeyImagePart::GetCells() {
  CLock lock(&m_cellsLock, kCellsWait);
  return m_cells;
}

void CKeyImagePart::SetCells(const std::vector<PrintPageCell>& cells) {
  CLock lock(&m_cellsLock, kCellsWait);
  m_cells = cells;
}

// --- loading and saving -----------------------------------------------------------------------------

int CKeyImagePart::LoadProcedure(void* self) {
  auto* part = static_cast<CKeyImagePart*>(self);
  // Counted before the start is signalled: once LoadFromServerThread has seen the signal, the
  // destructor is sure to wait for this worker.
  ++part->m_running;
  part->m_started->Set();
  if (CStudyPart::LockIfLive(part)) {
    part->LoadPartFromServer();
    // Reading and clearing the flag in one step makes one request give at most one notification.
    const bool notify = part->m_notify.exchange(false);
    // Released before PartLoaded, so the study's handler does not run under this lock.
    part->Unlock();
    if (notify && part->m_study) part->m_study->PartLoaded(*part);
  }
  // Has to be the last use of the part: as soon as the count reaches zero a waiting destructor may
  // go on and free it.
  --part->m_running;
  return 0;
}

CWorkerThread* CKeyImagePart::LoadFromServerThread(bool notify) {
  m_notify = notify;
  // The event lives with the part: a worker that starts after the wait gave up still finds it.
  if (!m_started) m_started = std::make_unique<plat::Event>(true, false);
  // Cleared before the worker starts, or the signal of an earlier load would end the wait at once.
  // The wait is for the worker's start, not for the end of the load.
  m_started->Reset();
  CWorkerThread* worker = BeginNamedThread("CKeyImage::LoadFromServerThread", &LoadProcedure, this);
  if (worker) m_started->Wait(60000);
  return worker;
}

bool CKeyImagePart::LoadPartFromServer() {
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  // A part with no object id or no study has nothing to fetch and counts as a success. The load is
  // forced, so a part already loaded is read again.
  if (!GetObjectId().empty() && m_study) ok = m_study->LoadPart(*this, true);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  DebugTrace(L"\n\nKey Image Loading took  %d ms\n\n", static_cast<int>(ms));
  return ok;
}

bool CKeyImagePart::SaveBase(CControlFileModel& cfm) const {
  CBasicControlSection* base = cfm.FindSection(L"Base");
  if (!base) base = cfm.AddSection(L"Base");
  if (!base) return false;
  base->AddEntry(L"StudyID", m_study ? m_study->GetStudyKey() : L"");
  base->AddEntry(L"StudyUID", m_studyUid);
  base->AddEntry(L"Owner", GetOwnerName());
  // A creation date that is not valid is written as an empty text rather than as a made-up date.
  base->AddEntry(L"CreationDate", m_created.status == SDateTime::VALID ? FormatDateTime(m_created.value) : L"");
  base->AddEntry(L"Info", GetDescription());
  base->AddEntry(L"Label", GetDisplayName());
  base->AddEntry(L"Hidden", m_hidden ? 1 : 0);
  return true;
}

bool CKeyImagePart::LoadBase(CControlFileModel& cfm) {
  CBasicControlSection* base = cfm.FindSection(L"Base");
  if (!base) return false;
  m_studyUid = Data(base, L"StudyUID");
  SetOwnerName(Data(base, L"Owner"));
  const std::wstring created = Data(base, L"CreationDate");
  const DateValue date = ParseDateTime(created.c_str());
  m_created = {date.date, date.status == DateStatus::valid ? SDateTime::VALID : SDateTime::INVALID};
  SetDescription(Data(base, L"Info"));
  const std::wstring label = Data(base, L"Label");
  // A missing label leaves title and description as they were, where SetDisplayName with an empty
  // text would wipe the title's meaning.
  if (!label.empty()) SetDisplayName(label);
  m_hidden = base->GetIntData(L"Hidden", 0) != 0;
  return true;
}

bool CKeyImagePart::LoadFromCfm(CControlFileModel* cfm) {
  if (!cfm || !LoadBase(*cfm)) return false;
  CBasicControlSection* noName = cfm->FindSection(L"*** No name section ---");
  if (!noName) noName = cfm->AddSection(L"*** No name section ---");
  if (noName) noName->AddEntry(L"ProfileType", L"System");
  CBasicControlSection* page = cfm->FindSection(L"PrintPage");
  if (!page) return false;
  m_printPageVersion = page->GetIntData(L"PrintPageVersion", 1);
  m_category = CategoryFromName(Data(page, L"Category"));
  // LoadBase has already put the label into the description and the title's meaning; the PrintPage
  // entries read here and below replace both.
  m_description = Data(page, L"Description");
  m_pageCount = page->GetIntData(L"PageCount", 0);
  m_currentPage = page->GetIntData(L"CurrentPage", 0);
  SplitCodePair(Data(page, L"Title"), m_title);
  SplitCodePair(Data(page, L"Subtitle"), m_subtitle);
  SplitCodePair(Data(page, L"KIN Note Description"), m_noteDescription);
  m_notes = Data(page, L"KIN Notes");
  // Undoes the replacement made by SaveToCfm, where line breaks are stored as the separator.
  std::replace(m_notes.begin(), m_notes.end(), kSeparator, L'\n');
  m_cells.clear();
  // Cells are numbered from 1 and the first missing number ends the list: sections #1, #2 and #4
  // give two cells. The cell's own index comes from its "Index" entry, not from the section
  // number.
  for (int i = 1;; ++i) {
    CBasicControlSection* s = cfm->FindSection(plat::Format(L"PrintPageCell#%d", i));
    if (!s) break;
    PrintPageCell cell;
    cell.studyUid = Data(s, L"StudyUID");
    cell.seriesUid = Data(s, L"SequenceID");
    cell.imageUid = Data(s, L"ImageID");
    cell.originalStudyUid = Data(s, L"OriginalStudyUID");
    cell.originalZavazuionNumber = Data(s, L"OriginalStudyZavazuionNumber");
    cell.copyIndex = s->GetIntData(L"KeyImageCopyIndex", 0);
    cell.index = s->GetIntData(L"Index", 0);
    cell.display.Load(*s);
    m_cells.push_back(cell);
  }
  return m_graphics.Load(*cfm);
}

bool CKeyImagePart::SaveToCfm(CControlFileModel* cfm) {
  if (!cfm || !SaveBase(*cfm)) return false;
  {
    CLock lock(&m_cellsLock, kCellsWait);
    CBasicControlSection* page = cfm->FindSection(L"PrintPage");
    if (!page) page = cfm->AddSection(L"PrintPage");
    if (!page) return true;
    page->AddEntry(L"PrintPageVersion", 1);
    page->AddEntry(L"Category", CategoryToName(m_category));
    page->AddEntry(L"Description", m_description);
    page->AddEntry(L"PageCount", m_pageCount);
    page->AddEntry(L"CurrentPage", m_currentPage);
    page->AddEntry(L"Title", JoinCodePair(m_title));
    page->AddEntry(L"Subtitle", JoinCodePair(m_subtitle));
    page->AddEntry(L"KIN Note Description", JoinCodePair(m_noteDescription));
    std::wstring notes;
    // Line breaks become the separator and carriage returns are dropped, so "a\r\nb" is read back
    // as "a\nb".
    for (wchar_t c : m_notes)
      if (c == L'\n')
        notes += kSeparator;
      else if (c != L'\r')
        notes += c;
    page->AddEntry(L"KIN Notes", notes);
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
      const std::wstring name = plat::Format(L"PrintPageCell#%d", static_cast<int>(i + 1));
      CBasicControlSection* s = cfm->FindSection(name);
      if (!s) s = cfm->AddSection(name);
      if (!s) continue;
      const PrintPageCell& cell = m_cells[i];
      s->AddEntry(L"StudyUID", cell.studyUid);
      s->AddEntry(L"SequenceID", cell.seriesUid);
      s->AddEntry(L"ImageID", cell.imageUid);
      s->AddEntry(L"OriginalStudyUID", cell.originalStudyUid);
      s->AddEntry(L"OriginalStudyZavazuionNumber", cell.originalZavazuionNumber);
      s->AddEntry(L"KeyImageCopyIndex", cell.copyIndex);
      s->AddEntry(L"Index", cell.index);
      cell.display.Save(*s);
    }
  }
  m_printPageVersion = 1;
  return m_graphics.Save(*cfm);
}

bool CKeyImagePart::LoadPresentationStates(bool force) {
  bool all = true;
  std::vector<std::wstring> ids;
  // The ids are copied first, so the loop below holds no iterator into m_psKeys while the study
  // loads.
  for (const auto& [id, key] : m_psKeys) ids.push_back(id);
  // The call stands left of && on purpose: the other way round, the first failure would skip the
  // remaining ids.
  for (const auto& id : ids) all = LoadPresentationState(id, force) && all;
  return all;
}

bool CKeyImagePart::LoadPresentationState(const std::wstring& objectId, bool force) {
  if (objectId.empty()) return false;
  auto it = m_psKeys.find(objectId);
  // An id without a key entry, or one whose state is already held, needs no load and counts as
  // done.
  if (it == m_psKeys.end() || m_loadedStates.count(objectId)) return true;
  const std::wstring key = it->second;
  if (key.empty()) return true;
  // A key with a comma is a list of object ids and skips the number test. A single key must be a
  // number of at least 1: "12" is loaded, "0" means there is no state.
  if (key.find(L',') == std::wstring::npos && std::wcstol(key.c_str(), nullptr, 10) < 1) return true;
  if (GetStorageKind() == 3 && !m_study) return false;
  if (!m_study) return true;
  std::unique_ptr<CBasePresentationState> state =
      m_study->LoadPresentationState(key, GetStorageKind(), force);
  // A state the study could not load is not recorded, so a later call tries again; the result is
  // true all the same.
  if (state) m_loadedStates[objectId] = std::move(state);
  return true;
}

bool IKeyImageStudy::LoadPart(CKeyImagePart& part, bool force) {
  if (part.GetObjectId().empty() || (part.IsLoaded() && !force)) return true;
  part.SetStudyIdentity(GetStudyKey(), GetStudyUid());
  CBasicConfigFileLoader loader;
  // The part is marked loaded only after both fetching and reading succeed, so a first load that
  // fails can be repeated without force.
  if (!part.CreateCfmFromServer(loader) || !part.LoadFromCfm(&loader)) return false;
  part.SetLoaded(true);
  part.SetStored(true);
  part.ClearModified();
  return true;
}

bool IKeyImageStudy::SavePart(CKeyImagePart& part) {
  part.SetStudyIdentity(GetStudyKey(), GetStudyUid());
  // Named with its class because CKeyImagePart::SaveFromServer hides the base version and itself
  // calls SavePart; this way the call reaches the base save.
  return part.CStudyPart::SaveFromServer(0);
}

bool CKeyImagePart::SaveFromServer() {
  if (!m_study) return false;
  // The series go first, so the images a key image refers to are handed over for saving before the
  // key image itself. The cells are walked as a copy, so their lock is not held during the saves.
  m_study->SaveKeyImageSeries();
  for (const PrintPageCell& cell : GetCells()) m_study->SaveSecondaryCaptureSeries(cell);
  return m_study->SavePart(*this);
}
