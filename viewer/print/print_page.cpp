/*
 * Implements a print page: a study part with image cells, page and film breaks, a layout and
 * graphics, from loading through editing to saving. EnsureLoaded brings content in through the
 * base services, and LoadFromControlFile and SaveToControlFile read and write the same sections.
 * An edit calls SetModified first, which keeps a backup and turns a page already loaded or stored
 * into a new one, while an unchanged copy goes to the owner. Cells, image ids and the image
 * collection each have a lock of their own. The base services must be set before loading or saving
 * can work.
 */
#include "viewer/print/print_page.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "tessal/base/trace.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "tessal/adapter/viewer_adapter.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/image_collection.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/slice.h"
#include "viewer/model/study_envelope.h"
#include "viewer/settings/reply_options.h"
#include "viewer/print/console_color.h"
#include "viewer/print/key_object_codes.h"
#include "viewer/print/print_text.h"

const unsigned char* ViewerPrintResourcePack(std::size_t* size);
const unsigned char* ViewerModelResourcePack(std::size_t* size);

namespace {

// Only the pointers are atomic. The objects behind them are not owned or kept alive here, so they
// must outlive their users. Both are null until set, so the methods fetch a pointer once and test
// it before use.
std::atomic<IStudyPartBaseServices*> g_baseServices{nullptr};
std::atomic<IPageStateServices*> g_stateServices{nullptr};

// Joins the two halves of a coded text, and also stands for a line break in the stored notes. A
// text that contains this character itself does not come back as it was written.
constexpr wchar_t kCodeSeparator = L'\x0003';
// Half a second as a fraction of a day: 0.5 / 86400.
constexpr double kHalfSecond = 5.787037037037037e-6;
// The position is the category number used by CategoryName and CategoryFromName, and the text is
// what the "Category" entry stores. Reordering or renaming them changes how files already written
// are read.
const wchar_t* const kCategoryNames[4] = {L"KeyImages", L"Personal", L"FilmingPrinting",
                                          L"SignificantImages"};

std::wstring LoadText(unsigned int id) {
  (void)ViewerPrintResourcePack(nullptr);
  (void)ViewerModelResourcePack(nullptr);  // the data model's "Key Images" (31156)
  return CTransEngine::GetInstance()->LoadString(id);
}

// Three-way result: below 0, 0 or above 0. When one text is the beginning of the other, the
// shorter comes first, so "Ab" against "abc" gives -1.
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t x = plat::ToLower(a[i]);
    const wchar_t y = plat::ToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The viewer works against a server: the load control's kind is one of 2-4 or 6-8.
bool IsServerDataSource() {
  const int kind = CResStore::GetLoadCtrl().transportKind;
  return (kind >= 2 && kind <= 4) || (kind >= 6 && kind <= 8);
}

// sscanf-like reading of a sequence: blanks are skipped before numbers; "%d" fields read
// integers and "%lf" fields doubles; the count read is returned.
struct SScanner {
  // A reference, so the text must outlive the scanner. ReadCell holds the "ImageFmri" value in a
  // local for this reason instead of passing a temporary.
  const std::wstring& text;
  std::size_t pos = 0;
  bool Int(int& out) {
    // Works on a copy of the position, so a failed read leaves both pos and out unchanged. In "
    // -12(" the sign is at 1 and the digits run from 2 to 4; out becomes -12 and pos 4, at the
    // bracket.
    std::size_t i = pos;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    if (i == digits) return false;
    out = print_text::ParseInt(text.substr(start, i - start));
    pos = i;
    return true;
  }
  bool Double(double& out) {
    auto v = print_text::ParseDoubleAt(text, &pos);
    if (!v) return false;
    out = *v;
    return true;
  }
  // Skips no blanks, unlike the number readers: after a number, "1, 2" goes on at the comma but "1
  // ,2" stops at the blank.
  bool Literal(wchar_t c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Blanks() {
    while (pos < text.size() && std::iswspace(text[pos])) ++pos;
    return true;
  }
};

void WriteCell(CBasicControlSection& s, const SPrintPageCell& c) {
  using print_text::FormatDouble;
  s.AddEntry(L"StudyUID", c.studyRef);
  s.AddEntry(L"SequenceID", c.seriesId);
  s.AddEntry(L"ImageID", c.imageId);
  s.AddEntry(L"OriginalStudyUID", c.originalStudyUid);
  s.AddEntry(L"OriginalStudyZavazuionNumber", c.originalZavazuionNumber);
  s.AddEntry(L"KeyImageCopyIndex", c.keyImageCopyIndex);
  s.AddEntry(L"Index", c.index);
  s.AddEntry(L"ImagePaletteInverted", c.invertedPalette ? 1 : 0);
  s.AddEntry(L"IsDicomStyleInvert", c.dicomStyleInvert ? 1 : 0);
  s.AddEntry(L"ImageFmri", std::to_wstring(c.fmri[0]) + L", " + std::to_wstring(c.fmri[1]) +
                               L", " + std::to_wstring(c.fmri[2]));
  const SPrintPageZoom& z = c.zoom;
  // Seven fields in the order in which ReadZoom takes them; the two must change together. The
  // zoom's flag and rect are not stored, and ReadZoom resets them.
  s.AddEntry(L"ImageZoom", std::to_wstring(z.mode) + L" " + FormatDouble(z.factor) + L" " +
                               FormatDouble(z.third) + L" " + FormatDouble(z.centreX) + L" " +
                               FormatDouble(z.centreY) + L" " + std::to_wstring(z.first) + L" " +
                               std::to_wstring(z.second));
  s.AddEntry(L"ImageSharpened", c.sharpened ? 1 : 0);
  s.AddEntry(L"ImageGlw", c.palette.ToString());
  c.overlayLock.Save(&s);
  c.crossRefs.WriteCrossReferences(s);
}

void ReadZoom(const std::wstring& text, SPrintPageZoom& z) {
  // The defaults are set first because reading stops at the first field that cannot be read, and
  // the fields before it keep what was read. "2 1.5" gives mode 2 and factor 1.5 with the centre
  // still at 0.5, 0.5. The last field, second, may be missing.
  z.mode = 0;
  z.factor = 1.0;
  z.third = 0;
  z.centreX = z.centreY = 0.5;
  z.flag = false;
  z.rect = plat::ui::Rect{0, 0, 0, 0};
  SScanner in{text};
  if (!in.Int(z.mode) || !in.Double(z.factor) || !in.Double(z.third) || !in.Double(z.centreX) ||
      !in.Double(z.centreY) || !in.Int(z.first))
    return;
  in.Int(z.second);
}

void ReadCell(CBasicControlSection& s, SPrintPageCell& c) {
  using print_text::Value;
  c.index = print_text::IntValue(&s, L"Index");
  c.studyRef = Value(&s, L"StudyUID");
  c.seriesId = Value(&s, L"SequenceID");
  c.imageId = Value(&s, L"ImageID");
  c.originalStudyUid = Value(&s, L"OriginalStudyUID");
  c.originalZavazuionNumber = Value(&s, L"OriginalStudyZavazuionNumber");
  c.keyImageCopyIndex = print_text::IntValue(&s, L"KeyImageCopyIndex");
  // A cell without this entry keeps the palette it was constructed with.
  if (auto glw = s.GetData(L"ImageGlw")) c.palette.FromString(*glw);
  c.invertedPalette = Config::IsTrueText(Value(&s, L"ImagePaletteInverted"));
  c.dicomStyleInvert = Config::IsTrueText(Value(&s, L"IsDicomStyleInvert"));
  {
    const std::wstring fmri = Value(&s, L"ImageFmri");
    SScanner in{fmri};
    // Each number is stored as soon as it is read: "3, 4" sets the first two and leaves the third
    // as it was, because the second comma is missing.
    if (in.Int(c.fmri[0]) && in.Literal(L',') && in.Int(c.fmri[1]) && in.Literal(L','))
      in.Int(c.fmri[2]);
  }
  ReadZoom(Value(&s, L"ImageZoom"), c.zoom);
  c.sharpened = Config::IsTrueText(Value(&s, L"ImageSharpened"));
  c.overlayLock.Load(&s);
  c.crossRefs.ReadCrossReferences(s);
}

// The study reference cut at its first "&series=" and at its first "&image=".
std::wstring StudyPart(const std::wstring& ref) {
  std::wstring out = ref;
  // Cutting twice leaves the text before whichever tail comes first: "A&image=5&series=2" becomes
  // "A&image=5" and then "A".
  for (const wchar_t* tail : {L"&series=", L"&image="}) {
    const auto at = out.find(tail);
    if (at != std::wstring::npos) out.erase(at);
  }
  return out;
}

}  // namespace

void SetStudyPartBaseServices(IStudyPartBaseServices* services) { g_baseServices = services; }
IStudyPartBaseServices* GetStudyPartBaseServices() { return g_baseServices; }
void SetPageStateServices(IPageStateServices* services) { g_stateServices = services; }
IPageStateServices* GetPageStateServices() { return g_stateServices; }

// ---- SStudyPartKey

bool SStudyPartKey::operator<(const SStudyPartKey& o) const {
  // Invalid keys sort before valid ones. The date is compared exactly here, whereas SamePart
  // allows a small difference, so two keys can be ordered one before the other and still name the
  // same part.
  if (valid != o.valid) return !valid;
  if (int c = CompareNoCase(studyKey, o.studyKey)) return c < 0;
  if (dateStatus != o.dateStatus) return dateStatus < o.dateStatus;
  if (creationDate != o.creationDate) return creationDate < o.creationDate;
  if (int c = CompareNoCase(ownerUser, o.ownerUser)) return c < 0;
  if (int c = CompareNoCase(label, o.label)) return c < 0;
  // The format counts as soon as one of the two keys carries it, so a key with format and one
  // without can differ by format alone.
  if (withFormat || o.withFormat) return dataFormat < o.dataFormat;
  return false;
}

bool SStudyPartKey::SamePart(const SStudyPartKey& o) const {
  if (valid != o.valid) return false;
  if (CompareNoCase(studyKey, o.studyKey) != 0) return false;
  if (dateStatus != o.dateStatus) return false;
  // Both statuses are equal at this point, and only status 0 has its date compared. Dates 0.4 s
  // apart match, dates 0.6 s apart do not. Such a tolerance is not transitive, so this test cannot
  // serve as the equality of a sorted container.
  if (dateStatus == 0 && std::fabs(creationDate - o.creationDate) >= kHalfSecond) return false;
  if (CompareNoCase(ownerUser, o.ownerUser) != 0 || CompareNoCase(label, o.label) != 0)
    return false;
  return !(withFormat || o.withFormat) || dataFormat == o.dataFormat;
}

// Builds a key from a stored section without making a page. The valid mark is set last, so each
// early return (an entry missing, no study id, a date that does not parse) hands back the key as
// constructed.
SStudyPartKey SStudyPartKey::FromSection(CStudyEnvelope* owner, CBasicControlSection& section) {
  SStudyPartKey key;
  auto date = section.GetData(L"CreationDate");
  auto user = section.GetData(L"Owner");
  auto label = section.GetData(L"Title");
  const std::wstring study = owner ? owner->GetStudyId() : std::wstring();
  if (!date || !user || !label || study.empty()) return key;
  bool timeGiven = false;
  const auto parsed = section.GetDateTimeData(L"CreationDate", &timeGiven);
  if (parsed.status != DateStatus::valid) return key;
  key.studyKey = study;
  key.ownerUser = *user;
  key.label = *label;
  key.creationDate = parsed.date;
  key.dateStatus = 0;
  key.valid = true;
  return key;
}

// ---- Construction and copies

CPrintPageImpl::CPrintPageImpl(CStudyEnvelope* owner, const std::wstring& objectId)
    : m_owner(owner) {
  SetObjectId(objectId);
  DefaultOwner();
}

CPrintPageImpl::CPrintPageImpl(const CPrintPageImpl& other) : CPrintPage(other) {
  CopyFrom(other);
}

CPrintPageImpl& CPrintPageImpl::operator=(const CPrintPageImpl& other) {
  CopyFrom(other);
  return *this;
}

CPrintPageImpl::~CPrintPageImpl() {
  std::lock_guard<std::mutex> hold(m_collectionLock);
  if (m_collection) {
    // Detached before the release because a caller of GetImageCollection may still hold a
    // reference, in which case the collection outlives the page.
    m_collection->Detach();
    m_collection->Release();
  }
}

// The reference is added under the lock, so a rebuild on another thread cannot release the
// collection between reading the pointer and handing it out. The caller must release what it gets;
// null means there is no collection.
IImageCollection* CPrintPageImpl::GetImageCollection() {
  std::lock_guard<std::mutex> hold(m_collectionLock);
  if (m_collection) m_collection->AddRef();
  return m_collection;
}

// Drops the present collection and makes one sized for the current number of cells. With no cells,
// no viewer adapter or a failed start, the page is left without a collection.
void CPrintPageImpl::RebuildImageCollection() {
  std::lock_guard<std::mutex> hold(m_collectionLock);
  if (m_collection) {
    m_collection->Detach();
    m_collection->Release();
    m_collection = nullptr;
  }
  // Takes the cell lock while the collection lock is held. Code that takes both must keep this
  // order, or two threads could wait for each other.
  const int cells = GetCellCount();
  if (cells == 0) return;
  // The adapter is only tested for being there; the reference got here is given back at the end.
  RQS::IViewerAdapter* adapter = GetViewerAdapter();
  if (!adapter) return;
  IImageCollection* collection = CreateImageCollection();
  // Started for the cells in mode 2.
  if (collection && FAILED(collection->Initialize(cells, 2))) {
    collection->Release();
    collection = nullptr;
  }
  m_collection = collection;
  adapter->Release();
}

bool CPrintPageImpl::CopyFrom(const CPrintPageImpl& other) {
  // Copying a page onto itself must stop here, since both locks below would be the same one.
  if (this == &other) return true;
  // Both cell locks, the lower address first, so that copies in both directions never wait
  // for each other.
  CSync* first = &m_cellLock;
  CSync* second = &other.m_cellLock;
  // std::less gives a total order even for pointers into unrelated objects, which the plain
  // operator does not promise.
  if (std::less<CSync*>()(second, first)) std::swap(first, second);
  CLock a(first, kCellLockTimeout);
  if (a.IsTimeOut()) {
    DebugTrace(L"CPrintPage: the cell lock was not had within %d ms; the page is not copied\n",
               static_cast<int>(kCellLockTimeout));
    return false;
  }
  CLock b(second, kCellLockTimeout);
  if (b.IsTimeOut()) {
    DebugTrace(L"CPrintPage: the cell lock was not had within %d ms; the page is not copied\n",
               static_cast<int>(kCellLockTimeout));
    return false;
  }
  CopyMembersLocked(other);
  return true;
}

// The caller must hold the cell locks of both pages. The image collection is not among the members
// copied, so a page that needs one for its new cells has to rebuild it.
void CPrintPageImpl::CopyMembersLocked(const CPrintPageImpl& o) {
  CStudyPart::operator=(o);
  m_owner = o.m_owner;
  ownerUser = o.ownerUser;
  creationDate = o.creationDate;
  dateStatus = o.dateStatus;
  info = o.info;
  hidden = o.hidden;
  m_modified = o.m_modified;
  m_onServer = o.m_onServer;
  m_contentLoaded = o.m_contentLoaded;
  m_complete = o.m_complete;
  m_active = o.m_active;
  if (ownerUser.empty()) DefaultOwner();
  m_derivedCopy = o.m_derivedCopy;
  m_category = o.m_category;
  m_pageDescription = o.m_pageDescription;
  pageCount = o.pageCount;
  currentPage = o.currentPage;
  m_layout = o.m_layout;
  m_cells = o.m_cells;
  m_imageGraphics = o.m_imageGraphics;
  m_pageBreaks = o.m_pageBreaks;
  m_filmBreaks = o.m_filmBreaks;
  m_scouts = o.m_scouts;
  m_pageGraphics = o.m_pageGraphics;
  version = o.version;
  title = o.title;
  subtitle = o.subtitle;
  noteDescription = o.noteDescription;
  noteText = o.noteText;
  {
    // scoped_lock takes both id locks without deadlock, whichever direction another thread copies
    // in.
    std::scoped_lock ids(m_imageIdLock, o.m_imageIdLock);
    m_imageIds = o.m_imageIds;
  }
  stateReferences = o.stateReferences;
  // Loaded states are owned by their page, so each one is cloned rather than shared. Without state
  // services none is taken over, but the references were copied above, so LoadReferencedState can
  // load them again.
  m_loadedStates.clear();
  if (IPageStateServices* states = GetPageStateServices())
    for (const auto& [name, state] : o.m_loadedStates)
      if (state)
        if (auto copy = states->Clone(*state)) m_loadedStates.emplace(name, std::move(copy));
  m_imageOwnerIds = o.m_imageOwnerIds;
  // A deep copy: the backup goes through the copy constructor and so brings along a backup of its
  // own, if it has one.
  m_backup = o.m_backup ? std::make_unique<CPrintPageImpl>(*o.m_backup) : nullptr;
  pendingMark = o.pendingMark;
  m_savedInSession = false;
}

std::unique_ptr<CPrintPageImpl> CPrintPageImpl::Clone() const {
  return std::make_unique<CPrintPageImpl>(*this);
}

// A page with the same owner, object id and state references, but without the cells, texts, breaks
// and layout of this one.
std::unique_ptr<CPrintPageImpl> CPrintPageImpl::CreateEmpty() const {
  auto page = std::make_unique<CPrintPageImpl>(m_owner, GetObjectId());
  page->stateReferences = stateReferences;
  return page;
}

std::wstring CPrintPageImpl::GetTypeName() const {
  return GetStorageKind() == 3 ? L"TYPE_KIN" : L"PrintPage";
}

// A part that is not a print page is never preceded. Pages are ordered by their sort keys, so one
// whose key is not valid comes before those with a valid key.
bool CPrintPageImpl::Precedes(const CStudyPart& other) const {
  const auto* page = dynamic_cast<const CPrintPageImpl*>(&other);
  return page && GetSortKey() < page->GetSortKey();
}

CSync& CPrintPageImpl::GetKindLock() {
  static CSync lock;
  return lock;
}

// Kind 3 selects the significant images and any other number the key images; the remaining
// categories are set through SetCategory.
void CPrintPageImpl::SetKind(int kind) {
  m_category = kind == 3 ? SignificantImages : KeyImages;
}

void CPrintPageImpl::AddImage(CSlice* image) {
  // Has an effect only on a page of significant images, since AddSignificantImage refuses the
  // other categories. Its result is dropped.
  if (image) AddSignificantImage(image->GetImageId());
}

// ---- Texts

std::wstring CPrintPageImpl::GetLabel() const {
  // The title's meaning comes first, then the page description. The description "Snapshot" is not
  // shown as it stands: the meaning of code 113000 in the document title table replaces it, or an
  // empty text if the table lacks that code.
  if (!title.second.empty()) return title.second;
  if (!plat::EqualNoCase(m_pageDescription, L"Snapshot")) return m_pageDescription;
  const SCodedConcept* code = FindCodeInTable(GetDocumentTitles(), L"113000");
  return code ? code->meaning : L"";
}

void CPrintPageImpl::SetLabel(const std::wstring& text) {
  title.second = text;
  // GetLabel tests the description for "Snapshot", so that word stays in place and the new text
  // shows through the title. Setting an empty label on such a page brings the code's meaning back.
  if (!plat::EqualNoCase(m_pageDescription, L"Snapshot")) m_pageDescription = text;
}

// A name that is already there is kept but cut at its first bar, "user|x" becoming "user". Only an
// empty one is filled, with the session's full name against a server and with a fixed text
// otherwise.
void CPrintPageImpl::DefaultOwner() {
  if (!ownerUser.empty()) {
    const auto bar = ownerUser.find(L'|');
    if (bar != std::wstring::npos) ownerUser.erase(bar);
    return;
  }
  ownerUser = IsServerDataSource() ? s_session_info.GetFullName() : LoadText(31108);
}

namespace {

std::wstring WithIncomplete(const std::wstring& text, bool complete) {
  return complete ? text : LoadText(31158) + L" " + text;
}

}  // namespace

std::wstring CPrintPageImpl::GetCategoryCaption() const {
  std::wstring text;
  switch (m_category) {
    case KeyImages:
      text = plat::Format(LoadText(31003).c_str(), ownerUser.c_str());
      break;
    case Personal:
      text = plat::Format(LoadText(31004).c_str(), m_pageDescription.c_str());
      break;
    case FilmingPrinting:
      text = plat::Format(LoadText(31005).c_str(), m_pageDescription.c_str(), ownerUser.c_str());
      break;
    case SignificantImages:
      text = LoadText(31157);
      break;
    default:
      break;
  }
  if (m_category != SignificantImages) {
    IStudyPartBaseServices* base = GetStudyPartBaseServices();
    const std::wstring date = base ? base->FormatUserDate(creationDate) : std::wstring();
    // Two fixed places end the caption: '*' for a modified page and '!' for one derived from
    // loaded content, with a blank where the mark does not apply.
    text += plat::Format(L" %s %c%c", date.c_str(), m_modified ? L'*' : L' ',
                         m_derivedCopy ? L'!' : L' ');
  }
  return WithIncomplete(text, IsComplete());
}

std::wstring CPrintPageImpl::GetCaption() const {
  if (m_category == SignificantImages) return WithIncomplete(LoadText(31156), IsComplete());
  IStudyPartBaseServices* base = GetStudyPartBaseServices();
  const std::wstring date = base ? base->FormatUserDate(creationDate) : std::wstring();
  const std::wstring text = m_pageDescription + L" " + ownerUser +
                            plat::Format(L" %s %c%c", date.c_str(), m_modified ? L'*' : L' ',
                                         m_derivedCopy ? L'!' : L' ');
  return WithIncomplete(text, IsComplete());
}

// Joins up to three texts. With all options on, note description "A", page description "B" and
// subtitle "C" give "A - B (C)"; without the note option it is "B (C)". With the note option but
// no subtitle option, only "A" remains. The title's meaning steps in when the subtitle option is
// on and the rest is empty.
std::wstring CPrintPageImpl::GetTitleText(bool note, bool description, bool subtitleOption) const {
  if (m_category == SignificantImages) return LoadText(31156);
  std::wstring text;
  bool final = false;
  if (note) {
    if (description) text = noteDescription.second;
    if (!m_pageDescription.empty()) {
      if (!subtitleOption) {
        final = true;
      } else {
        if (!text.empty()) text += L" - ";
        text += m_pageDescription;
      }
    }
  } else if (description) {
    text = m_pageDescription;
  }
  if (!final && subtitleOption) {
    const bool open = !text.empty() && !subtitle.second.empty();
    if (open) text += L" (";
    text += subtitle.second;
    if (open) text += L")";
    if (text.empty()) text = title.second;
  }
  return WithIncomplete(text, IsComplete());
}

bool CPrintPageImpl::HasNoteTexts() const {
  return !title.second.empty() || !subtitle.second.empty() || !noteDescription.second.empty() ||
         !noteText.empty();
}

// The result tells whether the text was empty before, so true means that nothing was lost.
bool CPrintPageImpl::ClearCodedText(SCodedText& text) {
  const bool wasEmpty = text.first.empty() && text.second.empty();
  text.first.clear();
  text.second.clear();
  return wasEmpty;
}

// ---- Life

void CPrintPageImpl::SetModified() {
  // Must be called before the edit, because the backup is a copy of the page as it is now. A
  // second call keeps the first backup, so reverting goes back to the state before the first edit.
  // As m_backup is still null during the copy, the backup has none of its own.
  if (!m_backup) {
    m_backup = std::make_unique<CPrintPageImpl>(*this);
    m_backup->m_savedInSession = false;
    m_backup->SetStorageKind(0);
  }
  if (m_modified) return;
  const bool isNew = GetObjectId().empty() && !m_contentLoaded;
  // A page that was loaded or is stored is not edited in place: it goes on as a new page, unless
  // it is already a derived copy or has neither an object id nor loaded content.
  if ((m_contentLoaded || m_onServer) && !m_derivedCopy && !isNew) DetachAsNewPage();
  m_modified = true;
  m_onServer = false;
}

void CPrintPageImpl::DetachAsNewPage() {
  // Copied before any field changes, so this copy keeps the old object id, owner name, date and
  // category.
  auto unchanged = std::make_unique<CPrintPageImpl>(*this);
  if (m_category == SignificantImages) m_category = KeyImages;
  SetObjectId(L"");
  // Cleared first because DefaultOwner leaves a name that is already there.
  ownerUser.clear();
  DefaultOwner();
  if (IStudyPartBaseServices* base = GetStudyPartBaseServices()) {
    creationDate = base->Now();
    dateStatus = 0;
  }
  // Has to be read before the loaded mark is cleared below; in the other order the page would
  // never count as derived.
  m_derivedCopy = m_contentLoaded;
  hidden = false;
  m_contentLoaded = false;
  m_savedInSession = false;
  SetStorageKind(0);
  m_modified = true;
  if (!m_backup) m_backup = std::make_unique<CPrintPageImpl>(*unchanged);
  // The unchanged copy joins the owner's parts and so stays available beside the new page. Without
  // an owner it is dropped here.
  if (m_owner) AddToOwner(std::move(unchanged));
}

void CPrintPageImpl::RevertToBackup() {
  if (!m_backup) return;
  // Moved out to a local because CopyFrom overwrites m_backup. If the source still sat there, it
  // would be destroyed in the middle of the copy, with its cell lock held.
  std::unique_ptr<CPrintPageImpl> backup = std::move(m_backup);
  CopyFrom(*backup);
  m_backup.reset();
}

void CPrintPageImpl::OnSaved() {
  m_backup.reset();
  m_derivedCopy = false;
  m_savedInSession = true;
  m_modified = false;
  m_onServer = true;
}

// Makes the content just loaded the new starting point: no backup, no modified or derived mark. An
// incomplete page is not counted as being on the server.
void CPrintPageImpl::MarkContentLoaded() {
  m_contentLoaded = true;
  m_modified = false;
  m_onServer = IsComplete();
  m_backup.reset();
  m_derivedCopy = false;
}

bool CPrintPageImpl::NeedsSave() const {
  if (!m_modified) return false;
  // A new page without cells is not worth storing, even if its texts were changed.
  if (GetObjectId().empty() && !m_contentLoaded && GetCellCount() == 0) return false;
  return true;
}

void CPrintPageImpl::SetCategory(int category, const std::wstring& description) {
  // The description is compared without regard to case, so a change of case alone is ignored and
  // does not modify the page.
  if (category == m_category && plat::EqualNoCase(description, m_pageDescription)) return;
  // Comes before the assignments so that the backup and any detached copy keep the old category
  // and description.
  SetModified();
  m_category = category;
  m_pageDescription = description;
}

// Takes ownership in each case. A page without an owner is destroyed on return, with false as the
// result.
bool CPrintPageImpl::AddToOwner(std::unique_ptr<CPrintPageImpl> page) {
  if (!page || !page->m_owner) return false;
  CStudyEnvelope* owner = page->m_owner;
  for (int i = 0; i < owner->GetStudyPartCount(); ++i)
    if (owner->GetStudyPart(i) == page.get()) {
      (void)page.release();
      return true;
    }
  owner->AddStudyPart(std::move(page));
  return true;
}

// ---- Cells and images

bool CPrintPageImpl::AddSignificantImage(const std::wstring& imageId) {
  if (m_category != SignificantImages || imageId.empty()) return false;
  SPrintPageCell cell;
  cell.imageId = imageId;
  {
    CLock hold(&m_cellLock, kCellLockTimeout);
    if (hold.IsTimeOut()) return false;
    // The index is the cell's position, counted from 0. It is taken under the same lock as the
    // insertion, so two threads cannot get the same number.
    cell.index = static_cast<int>(m_cells.size());
    m_cells.push_back(cell);
  }
  AddImageId(imageId);
  // Collecting significant images does not count as an edit, so such a page does not ask to be
  // saved because of it.
  m_modified = false;
  return true;
}

// Stores the cell as given: its index is not renumbered and the modified mark is not touched.
bool CPrintPageImpl::AddCell(const SPrintPageCell& cell) {
  {
    CLock hold(&m_cellLock, kCellLockTimeout);
    if (hold.IsTimeOut()) return false;
    m_cells.push_back(cell);
  }
  AddImageId(cell.imageId);
  return true;
}

bool CPrintPageImpl::ContainsImage(const std::wstring& imageId) const {
  if (imageId.empty()) return false;
  // Answers from the set of ids rather than from the cells, so a lookup needs neither a search
  // through them nor the cell lock.
  std::lock_guard<std::mutex> hold(m_imageIdLock);
  return m_imageIds.count(imageId) != 0;
}

bool CPrintPageImpl::AddImageId(const std::wstring& imageId) {
  if (imageId.empty()) return false;
  std::lock_guard<std::mutex> hold(m_imageIdLock);
  return m_imageIds.insert(imageId).second;
}

// Appends to the list. The result is the size of the whole list, so it is the number of matches
// only if the caller passes an empty one.
int CPrintPageImpl::FindCellsByImage(const std::wstring& imageId, std::vector<SPrintPageCell>& out) {
  if (!imageId.empty()) {
    CLock hold(&m_cellLock, kCellLockTimeout);
    if (!hold.IsTimeOut())
      for (const SPrintPageCell& c : m_cells)
        if (c.imageId == imageId) out.push_back(c);
  }
  return static_cast<int>(out.size());
}

// 0 also stands for a cell lock that was not had in time.
int CPrintPageImpl::GetCellCount() const {
  CLock hold(&m_cellLock, kCellLockTimeout);
  return hold.IsTimeOut() ? 0 : static_cast<int>(m_cells.size());
}

// A copy made under the lock, so the caller can walk through it without holding anything. Changes
// to it do not reach the page.
std::vector<SPrintPageCell> CPrintPageImpl::GetCells() {
  CLock hold(&m_cellLock, kCellLockTimeout);
  return hold.IsTimeOut() ? std::vector<SPrintPageCell>() : m_cells;
}

bool CPrintPageImpl::AllCellsFromOneStudy() {
  CLock hold(&m_cellLock, kCellLockTimeout);
  if (hold.IsTimeOut() || m_cells.size() < 2) return true;
  // Storage kind 3 compares the second study keys without regard to case. Other kinds compare the
  // study references exactly, after cutting series and image, so "A&series=1" and "A&series=2"
  // belong together.
  if (GetStorageKind() == 3) {
    for (std::size_t i = 1; i < m_cells.size(); ++i)
      if (!plat::EqualNoCase(m_cells[i].secondStudyKey, m_cells[0].secondStudyKey)) return false;
    return true;
  }
  const std::wstring first = StudyPart(m_cells[0].studyRef);
  for (std::size_t i = 1; i < m_cells.size(); ++i)
    if (StudyPart(m_cells[i].studyRef) != first) return false;
  return true;
}

// ---- Breaks

bool CPrintPageImpl::FindPageRange(int index, int* previous, int* next) const {
  // With breaks at 4 and 8, index 5 gives 4 and 8, and so does index 4, since a break belongs to
  // the range it opens. Index 2 gives 0 and 4; index 9 gives 8 and INT_MAX, which stands for no
  // further break.
  auto it = m_pageBreaks.upper_bound(index);
  if (next) *next = it == m_pageBreaks.end() ? INT_MAX : it->first;
  if (previous) *previous = it == m_pageBreaks.begin() ? 0 : std::prev(it)->first;
  return true;
}

// The map holds range boundaries, 0 for a start and 1 for an end, in alternation. Adding 4-8 to an
// existing 2-5 finds the end at 5, so the new range starts at 2; 8 becomes an end, 5 is erased and
// 2-8 remains. An empty range is ignored and the order of the arguments does not matter.
void CPrintPageImpl::AddFilmRange(int a, int b) {
  if (a == b) return;
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  int start = lo;
  // An end found at or above lo means that lo lies inside an existing range or touches its end, so
  // that range is extended instead of a new one being started.
  auto atLo = m_filmBreaks.lower_bound(lo);
  if (atLo != m_filmBreaks.end() && atLo->second == 1 && atLo != m_filmBreaks.begin())
    start = std::prev(atLo)->first;
  else
    m_filmBreaks.emplace(lo, 0);
  int end = hi;
  auto aboveHi = m_filmBreaks.upper_bound(hi);
  if (aboveHi != m_filmBreaks.end() && aboveHi->second == 1)
    end = aboveHi->first;
  else
    m_filmBreaks[hi] = 1;
  m_filmBreaks[start] = 0;
  // Removes what lies strictly between the two boundaries, which swallows ranges that the new one
  // covers and keeps starts and ends alternating.
  m_filmBreaks.erase(m_filmBreaks.upper_bound(start), m_filmBreaks.lower_bound(end));
}

bool CPrintPageImpl::FindFilmRange(int index, std::pair<int, int>* start,
                                   std::pair<int, int>* end) const {
  // Ranges include their start but not their end. In 2-8, index 2 finds the end at 8 and is
  // inside; index 8 finds nothing above and is outside.
  auto u = m_filmBreaks.upper_bound(index);
  if (u == m_filmBreaks.end() || u->second == 0 || u == m_filmBreaks.begin()) return false;
  auto s = std::prev(u);
  if (start) *start = *s;
  if (end) *end = *u;
  return true;
}

void CPrintPageImpl::ShiftBreaksForInsert(int at, int newPosition) {
  // Breaks at or after the insertion point move by the difference: with at 4 and newPosition 6,
  // breaks at 2, 4 and 7 become 2, 6 and 9. The cells are not touched.
  const int delta = newPosition - at;
  auto shift = [&](std::map<int, int>& map) {
    std::map<int, int> out;
    for (const auto& [key, value] : map) out.emplace(key >= at ? key + delta : key, value);
    map.swap(out);
  };
  shift(m_pageBreaks);
  shift(m_filmBreaks);
}

// The run goes from first up to but not including last. Removing 4 to 6 from page breaks at 3, 4,
// 5, 6 and 9 drops 4 and 5, moves 6 to 4 and 9 to 7, and leaves 3. Only the two break maps change
// here.
void CPrintPageImpl::RemoveCellRange(int first, int last) {
  const int delta = last - first;
  std::map<int, int> pages;
  for (const auto& [key, value] : m_pageBreaks) {
    if (key >= first && key < last) continue;
    pages.emplace(key >= last ? key - delta : key, value);
  }
  m_pageBreaks.swap(pages);
  // Film ranges stay paired: a removed boundary whose partner survives moves to the edge of
  // the removed run; a range inside the run goes; ranges that come to touch merge.
  std::vector<std::pair<int, int>> ranges;
  for (auto it = m_filmBreaks.begin(); it != m_filmBreaks.end(); ++it) {
    auto next = std::next(it);
    if (next == m_filmBreaks.end()) break;
    // Only a start followed directly by an end makes a range; a boundary without its partner is
    // left out.
    if (it->second == 0 && next->second == 1) {
      ranges.emplace_back(it->first, next->first);
      it = next;
    }
  }
  // Positions inside the run, its end included, fall on first. Removing 4 to 6 turns the ranges
  // 1-4 and 6-9 into 1-4 and 4-7, which AddFilmRange joins to 1-7.
  auto map = [&](int key) { return key < first ? key : key <= last ? first : key - delta; };
  m_filmBreaks.clear();
  for (const auto& [s, e] : ranges) {
    if (s >= first && e <= last) continue;
    AddFilmRange(map(s), map(e));
  }
}

// ---- Layout

void CPrintPageImpl::ApplyLayout(const CPPLayout& layout, bool withGraphics) {
  m_layout = layout;
  if (withGraphics) m_pageGraphics.MergeFrom(layout.PageGraphics());
  // The page keeps its graphics in m_pageGraphics, so the layout's own copy is emptied in both
  // cases. Left in place, the same graphics would be held twice.
  m_layout.PageGraphics().Clear();
}

SStudyPartKey CPrintPageImpl::GetSortKey() const {
  SStudyPartKey key;
  // The owner, study id, label, user and a date of status 0 must all be there; otherwise the key
  // goes back without its valid mark.
  const std::wstring label = GetLabel();
  const std::wstring study = m_owner ? m_owner->GetStudyId() : std::wstring();
  if (!m_owner || label.empty() || dateStatus != 0 || ownerUser.empty() || study.empty())
    return key;
  key.studyKey = study;
  key.label = label;
  key.ownerUser = ownerUser;
  key.creationDate = creationDate;
  key.dateStatus = 0;
  key.valid = true;
  return key;
}

SStudyPartKey CPrintPageImpl::GetSortKeyWithFormat() const {
  SStudyPartKey key = GetSortKey();
  // With the storage kind in the key, two pages alike in all else but stored in different forms no
  // longer count as the same part.
  key.withFormat = true;
  key.dataFormat = GetStorageKind();
  return key;
}

// ---- Stored form

std::wstring CPrintPageImpl::CategoryName(int category) {
  return category >= 0 && category < 4 ? kCategoryNames[category] : L"";
}

int CPrintPageImpl::CategoryFromName(const std::wstring& name) {
  // The names must match exactly, case included. An unknown or empty name reads as category 0.
  for (int i = 0; i < 4; ++i)
    if (name == kCategoryNames[i]) return i;
  return 0;
}

std::wstring CPrintPageImpl::JoinCodedText(const SCodedText& text) {
  // Both halves are needed, as SplitCodedText accepts nothing less. A text with a meaning but no
  // code is therefore stored as empty.
  if (text.first.empty() || text.second.empty()) return L"";
  return text.first + kCodeSeparator + text.second;
}

SCodedText CPrintPageImpl::SplitCodedText(const std::wstring& text) {
  // Accepts exactly one separator with text on both sides; anything else gives an empty pair.
  const auto at = text.find(kCodeSeparator);
  if (at == std::wstring::npos || at == 0 || at + 1 >= text.size()) return {};
  if (text.find(kCodeSeparator, at + 1) != std::wstring::npos) return {};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::wstring CPrintPageImpl::WriteIntList(const std::map<int, int>& map, bool pairs) {
  std::wstring out;
  // The map {1: 0, 4: 2} is written as "1,4", or with pairs as "1(0),4(2)".
  for (const auto& [key, value] : map) {
    if (!out.empty()) out += L',';
    out += std::to_wstring(key);
    if (pairs) out += L"(" + std::to_wstring(value) + L")";
  }
  return out;
}

// False only when the entry is missing; the map is emptied in both cases. Pieces that cannot be
// read are skipped, so "3,x,7" gives 3 and 7, and a repeated key keeps its first value. Without
// pairs, a piece must end with its number.
bool CPrintPageImpl::ParseIntList(CBasicControlSection& section, const std::wstring& key,
                                  bool pairs, std::map<int, int>& map) {
  map.clear();
  auto value = section.GetData(key);
  if (!value) return false;
  std::size_t start = 0;
  while (start <= value->size()) {
    std::size_t comma = value->find(L',', start);
    if (comma == std::wstring::npos) comma = value->size();
    const std::wstring piece = value->substr(start, comma - start);
    start = comma + 1;
    SScanner in{piece};
    int a = 0, b = 0;
    if (!pairs) {
      if (in.Int(a) && in.pos == piece.size()) map.emplace(a, 0);
    } else if (in.Int(a) && in.Literal(L'(') && in.Int(b)) {
      map.emplace(a, b);
    }
  }
  return true;
}

void CPrintPageImpl::SetFilmBreaksFromKeys(const std::map<int, int>& keys) {
  m_filmBreaks.clear();
  int n = 0;
  // The file holds only the positions, so the roles come from their sorted order: 2, 5, 9, 12
  // become start, end, start, end. The number of keys must be even for the last range to have an
  // end.
  for (const auto& entry : keys) m_filmBreaks.emplace(entry.first, n++ % 2);
}

bool CPrintPageImpl::ReadBreakPairs(CBasicControlSection& section, const std::wstring& key) {
  std::map<int, int> keys;
  ParseIntList(section, key, false, keys);
  if (keys.size() % 2 != 0) {
    // An odd list keeps its whole pairs: the page still loads.
    DebugTrace((plat::Format(LoadText(31113).c_str(), key.c_str(),
                             static_cast<int>(keys.size())) +
                L"\n")
                   .c_str());
    // The highest position is the one given up.
    keys.erase(std::prev(keys.end()));
  }
  SetFilmBreaksFromKeys(keys);
  return true;
}

bool CPrintPageImpl::WritePrintPageSections(CControlFileModel& file) {
  CLock hold(&m_cellLock, kCellLockTimeout);
  if (hold.IsTimeOut()) return true;
  CBasicControlSection* p = print_text::GetOrCreate(file, L"PrintPage");
  if (!p) return true;
  p->AddEntry(L"PrintPageVersion", 1);
  p->AddEntry(L"Category", CategoryName(m_category));
  p->AddEntry(L"Description", m_pageDescription);
  p->AddEntry(L"PageCount", pageCount);
  p->AddEntry(L"CurrentPage", currentPage);
  p->AddEntry(L"Title", JoinCodedText(title));
  p->AddEntry(L"Subtitle", JoinCodedText(subtitle));
  p->AddEntry(L"KIN Note Description", JoinCodedText(noteDescription));
  std::wstring notes;
  // An entry's line breaks are replaced by the separator and carriage returns are dropped, so
  // "a\r\nb" comes back from ReadPrintPageSections as "a\nb".
  for (wchar_t c : noteText) {
    if (c == L'\r') continue;
    notes += c == L'\n' ? kCodeSeparator : c;
  }
  p->AddEntry(L"KIN Notes", notes);
  p->AddEntry(L"PageBreaks", WriteIntList(m_pageBreaks, false));
  // Only whole pairs are written: an odd list could never be read again.
  std::map<int, int> film = m_filmBreaks;
  if (film.size() % 2 != 0) film.erase(std::prev(film.end()));
  p->AddEntry(L"FilmBreaks", WriteIntList(film, false));
  p->AddEntry(L"Scouts", WriteIntList(m_scouts, true));
  // Sections are numbered from 1 without gaps, because the reader stops at the first number it
  // does not find.
  for (std::size_t n = 0; n < m_cells.size(); ++n) {
    CBasicControlSection* s =
        print_text::GetOrCreate(file, L"PrintPageCell#" + std::to_wstring(n + 1));
    if (s) WriteCell(*s, m_cells[n]);
  }
  return true;
}

bool CPrintPageImpl::ReadPrintPageSections(CControlFileModel& file) {
  CBasicControlSection* p = file.FindSection(L"PrintPage");
  if (!p) return false;
  version = print_text::IntValue(p, L"PrintPageVersion");
  m_category = CategoryFromName(print_text::Value(p, L"Category"));
  m_pageDescription = print_text::Value(p, L"Description");
  pageCount = print_text::IntValue(p, L"PageCount");
  currentPage = print_text::IntValue(p, L"CurrentPage");
  title = SplitCodedText(print_text::Value(p, L"Title"));
  subtitle = SplitCodedText(print_text::Value(p, L"Subtitle"));
  noteDescription = SplitCodedText(print_text::Value(p, L"KIN Note Description"));
  noteText = print_text::Value(p, L"KIN Notes");
  std::replace(noteText.begin(), noteText.end(), kCodeSeparator, L'\n');
  ParseIntList(*p, L"PageBreaks", false, m_pageBreaks);
  ReadBreakPairs(*p, L"FilmBreaks");
  ParseIntList(*p, L"Scouts", true, m_scouts);

  // The cells are collected in a local list without the lock and swapped in afterwards, so other
  // threads never see a half-read list.
  std::vector<SPrintPageCell> cells;
  for (int n = 1;; ++n) {
    CBasicControlSection* s = file.FindSection(L"PrintPageCell#" + std::to_wstring(n));
    if (!s) break;
    SPrintPageCell cell;
    ReadCell(*s, cell);
    cells.push_back(std::move(cell));
  }
  {
    CLock hold(&m_cellLock, kCellLockTimeout);
    if (hold.IsTimeOut()) return false;
    m_cells.swap(cells);
  }
  CLock hold(&m_cellLock, kCellLockTimeout);
  for (const SPrintPageCell& c : m_cells) AddImageId(c.imageId);
  return true;
}

bool CPrintPageImpl::LoadFromDicom(const CDicomFile& object) {
  (void)object;
  DebugTrace(L"CPrintPage: the key-object form cannot be read yet\n");
  return false;
}

bool CPrintPageImpl::BuildDicomObjects(std::vector<std::unique_ptr<CDicomFile>>& objects) {
  (void)objects;
  DebugTrace(L"CPrintPage: the key-object form cannot be written yet\n");
  return false;
}

bool CPrintPageImpl::SaveToControlFile(CControlFileModel& file) {
  IStudyPartBaseServices* base = GetStudyPartBaseServices();
  if (!base || !base->WriteBaseSection(*this, file)) return false;
  WritePrintPageSections(file);
  // The layout leaves out its page graphics because the page writes its own at the end. Parts are
  // written in turn and the first failure ends the call, so after false the file may hold some of
  // the sections.
  if (!m_layout.Write(file, true)) return false;
  version = 1;
  if (!m_imageGraphics.Save(file)) return false;
  return m_pageGraphics.Save(file);
}

bool CPrintPageImpl::LoadFromControlFile(CControlFileModel& file) {
  IStudyPartBaseServices* base = GetStudyPartBaseServices();
  if (!base || !base->ReadBaseSection(*this, file)) return false;
  if (CBasicControlSection* nameless = print_text::GetOrCreate(file, Config::kNamelessSection))
    nameless->AddEntry(L"ProfileType", std::wstring(L"System"));
  if (!ReadPrintPageSections(file)) return false;
  // Has to follow the reading of the cells, since the collection is sized by their number.
  RebuildImageCollection();
  if (!m_layout.Read(file, true)) return false;
  if (!m_imageGraphics.Load(file)) return false;
  if (!m_pageGraphics.Load(file)) return false;
  m_derivedCopy = false;
  return true;
}

bool CPrintPageImpl::IsComplete() const {
  if (!m_complete) return false;
  IPageStateServices* states = GetPageStateServices();
  // One loaded state that is missing or incomplete makes the whole page incomplete, and so does
  // the lack of state services once a state is loaded. A page without loaded states does not need
  // those services.
  for (const auto& [name, state] : m_loadedStates)
    if (!state || !states || !states->IsComplete(*state)) return false;
  return pendingMark == 0;
}

bool CPrintPageImpl::LoadReferencedStates(bool force) {
  bool ok = true;
  std::vector<std::wstring> names;
  for (const auto& entry : stateReferences) names.push_back(entry.first);
  // The call stands before "&& ok" so that each state is tried even after an earlier one has
  // failed.
  for (const std::wstring& name : names) ok = LoadReferencedState(name, force) && ok;
  return ok;
}

bool CPrintPageImpl::LoadReferencedState(const std::wstring& name, bool force) {
  if (name.empty()) return false;
  auto ref = stateReferences.find(name);
  // Unknown, already loaded or empty references count as done.
  if (ref == stateReferences.end() || m_loadedStates.count(name) || ref->second.empty())
    return true;
  const std::wstring reference = ref->second;
  // A single reference must be a number of at least 1, so "0" means that there is no state. A list
  // with commas skips this test.
  if (reference.find(L',') == std::wstring::npos && print_text::ParseInt(reference) < 1)
    return true;
  IPageStateServices* states = GetPageStateServices();
  std::unique_ptr<CPresentationState> state;
  // For storage kind 3 the reference is a list of ids separated by commas, each looked up in the
  // owner, and the states found are merged into one. For other kinds it is handed over whole to
  // create a single state.
  if (GetStorageKind() == 3) {
    if (!m_owner) return false;
    std::vector<CPresentationState*> found;
    std::size_t start = 0;
    while (start <= reference.size()) {
      std::size_t comma = reference.find(L',', start);
      if (comma == std::wstring::npos) comma = reference.size();
      const std::wstring id = reference.substr(start, comma - start);
      start = comma + 1;
      if (CPresentationState* s = states ? states->Find(*m_owner, id) : nullptr)
        found.push_back(s);
    }
    if (states && !found.empty()) state = states->Merge(found);
  } else if (states) {
    state = states->Create(m_owner, reference);
  }
  // A state that is not had or does not load leaves the page as it was.
  if (!state || !states->Load(*state, force)) return true;
  // The owner ids are read before the state is moved into the map, which leaves the local pointer
  // empty.
  for (const std::wstring& id : states->GetImageOwnerIds(*state)) m_imageOwnerIds.insert(id);
  m_loadedStates[name] = std::move(state);
  return true;
}

bool CPrintPageImpl::EnsureLoaded() {
  // Such a page is filled through AddSignificantImage and has nothing to fetch.
  if (m_category == SignificantImages) return true;
  if (m_contentLoaded) return true;
  return ForceLoadFromServer();
}

bool CPrintPageImpl::ForceLoadFromServer() {
  // With offline fetching on, true can also mean that the load was only put off, so it does not
  // prove that the content is there. The deferred request is looked up before it is added, so it
  // is not queued twice.
  if (CReplyOptions::Get().offlineFetchEnabled && m_owner) {
    // An offline study loads the page once it is online; one being fetched will too.
    if (m_owner->MustWaitForOnline()) {
      if (!m_owner->HasDeferredRequest(CStudyEnvelope::kDeferFirstAndLastParts))
        m_owner->AddDeferredRequests(CStudyEnvelope::kDeferFirstAndLastParts);
      m_owner->StartLoadAllWhenOnline(4);
      return true;
    }
    if (m_owner->IsWaitingForOnline()) {
      if (!m_owner->HasDeferredRequest(CStudyEnvelope::kDeferFirstAndLastParts))
        m_owner->AddDeferredRequests(CStudyEnvelope::kDeferFirstAndLastParts);
      return true;
    }
    if (m_owner->IsUnavailable()) return false;
  }
  IStudyPartBaseServices* base = GetStudyPartBaseServices();
  if (base && base->LoadFromServer(*this)) {
    MarkContentLoaded();
    return true;
  }
  CTslConsole::SetTextColor(L"a0");
  DebugTrace(L"ERROR: Failure loading Print Page: %s\n", GetObjectId().c_str());
  RestoreConsoleColor();
  return false;
}

// Stores the page on the server, the created series and the secondary captures of its cells going
// before the page itself. OnSaved runs only after success, so a failed save keeps the backup and
// the modified mark.
bool CPrintPageImpl::SaveFromServer() {
  IStudyPartBaseServices* base = GetStudyPartBaseServices();
  if (!base) return false;
  if (m_owner) base->SaveCreatedSeries(*m_owner);
  for (const SPrintPageCell& cell : GetCells()) base->SaveSecondaryCaptureSeries(cell);
  if (!base->SaveToServer(*this)) return false;
  OnSaved();
  return true;
}
