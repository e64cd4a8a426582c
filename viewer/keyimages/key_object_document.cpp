/*
 * Writes a key image as one or more key object documents with their presentation states, and reads
 * such documents back into cells. The writer takes the cells in index order, opens a document,
 * joins cells to it and finishes it when an image comes up a second time; totals and copies for
 * other studies follow once the documents are done. The reader takes one document per call and can
 * append to what earlier calls read. Both sides rely on private cell numbers, which are the cell
 * index plus one, to restore positions that the standard attributes do not carry.
 */
#include "viewer/keyimages/key_object_document.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/foundation/date_time.h"
#include "viewer/keyimages/key_object_codes.h"
#include "viewer/keyimages/presentation_state_module.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dicom_charsets.h"

namespace {

constexpr const wchar_t* kKeyObjectSopClass = L"1.2.840.10008.5.1.4.1.1.88.59";
constexpr const wchar_t* kGspsClass = L"1.2.840.10008.5.1.4.1.1.11.1";
// Written beside the private attributes and compared on reading, ignoring case. Changing it would
// make the cell numbers and cell extras of documents already stored be ignored.
constexpr const wchar_t* kCreator = L"Tarvix_Yq";

// Every (image, frame) a state object lists, to the object's UID (frame -1 for a whole image).
void MapEveryFrame(CDicomModule* dicomModule, std::map<std::pair<std::wstring, int>, std::wstring>& map) {
  // Modules of another type add nothing to the map.
  auto* module = dynamic_cast<SPresentationStateModule*>(dicomModule);
  if (!module) return;
  const std::wstring uid = module->identification.sopInstanceUid.Value();
  std::vector<std::wstring> keys;
  module->referencedSeries.GetKeys(keys);
  for (const auto& key : keys) {
    SReferencedSeriesModule* series = module->referencedSeries.FindItem(key);
    std::vector<std::wstring> images;
    series->referencedImageSequence.GetKeys(images);
    for (const auto& imageKey : images) {
      SReferencedSOPModule* image = series->referencedImageSequence.FindItem(imageKey);
      const std::wstring sop = image->referencedSopInstanceUid.Value();
      // The value -1 must match the key FinishDocument uses to look up a cell that has no frame.
      if (image->referencedFrameNumber.GetCount() == 0) map[{sop, -1}] = uid;
      for (std::size_t f = 0; f < image->referencedFrameNumber.GetCount(); ++f)
        map[{sop, static_cast<int>(image->referencedFrameNumber.GetAt(f))}] = uid;
    }
  }
}

SDateTime NowValid() { return SDateTime{CurrentDateTime().date, SDateTime::VALID}; }

// The plain UID and frame of a cell's image: a frame key when the cell has frames.
std::wstring BaseUid(const PrintPageCell& cell, int* frame) {
  *frame = 0;
  if (cell.display.frameCount <= 0) return cell.imageUid;
  const std::size_t dot = cell.imageUid.rfind(L'.');
  if (dot == std::wstring::npos) return cell.imageUid;
  *frame = static_cast<int>(std::wcstol(cell.imageUid.c_str() + dot + 1, nullptr, 10));
  return cell.imageUid.substr(0, dot);
}

// The row must not be null, as its fields are read at once; a null version is passed on as it is.
SCodeSequenceMacro* Code(const SCodedConcept* row, const wchar_t* version = nullptr) {
  return new SCodeSequenceMacro(row->codeValue, row->scheme, row->meaning, version);
}

void AddCodeItem(SKeyImageNoteModule& doc, const wchar_t* relationship, const wchar_t* conceptCode,
                 const SCodedConcept* value, const wchar_t* valueVersion) {
  auto* item = new SContentModule(relationship, L"CODE");
  item->conceptNameCodeSequence.AddItem(Code(FindCode(conceptCode)));
  item->conceptCodeSequence.AddItem(Code(value, valueVersion));
  doc.contentSequence.AddItem(item);
}

// A cell as the open document lists it. The imageUid is the cell's own UID and may end in a frame
// number; baseUid and frame are the same UID split up, with frame 0 for a whole image.
struct SDocumentCell {
  std::wstring imageStudy, series, imageUid, sopClass;
  int index = 0;
  int frame = 0;
  std::wstring baseUid;
};

// The document being filled. The range from first to last covers the cell indexes seen so far,
// including cells that were not put into the list, and starts out empty because last is -1.
struct SOpenDocument {
  std::unique_ptr<SKeyImageNoteModule> module;
  std::vector<SDocumentCell> cells;
  int first = 0, last = -1;
  bool References(const std::wstring& imageUid) const {
    for (const SDocumentCell& c : cells)
      if (c.imageUid == imageUid) return true;
    return false;
  }
};

// Builds a control file with a single section in memory and returns its bytes. The local attribute
// serves just for the conversion and belongs to no module; ReadCfmSection is the counterpart on
// reading.
std::vector<std::uint8_t> SectionText(const wchar_t* name,
                                      const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  CBasicConfigFileLoader text;
  CBasicControlSection* section = text.AddSection(name);
  for (const auto& [key, value] : entries) section->AddEntry(key, value);
  TDicomBinary blob(0);
  blob.StoreControlFileInBinary(&text);
  return blob.Value();
}

// Holds the state of one save. Write moves the result out and the counters are not reset, so an
// object serves for one call. Between documents m_open is null, and that is how the loop knows it
// must start a new one.
class CKeyObjectWriter {
 public:
  CKeyObjectWriter(CKeyImagePart& keyImage, IPresentationStudy* study, IKeyObjectImages* images,
                   IKeyObjectPrintPage* page)
      : m_key(keyImage), m_study(study), m_images(images), m_page(page) {}

  std::vector<SModuleEntry> Write();

 private:
  bool StartDocument(const PrintPageCell& cell);
  void JoinCell(const PrintPageCell& cell);
  void FinishDocument();
  int BuildDocumentPresentationState(std::map<std::pair<std::wstring, int>, std::wstring>& states);
  void AddCellExtraInfo();

  CKeyImagePart& m_key;
  IPresentationStudy* m_study;
  IKeyObjectImages* m_images;
  IKeyObjectPrintPage* m_page;
  SDateTime m_dateTime;
  std::wstring m_studyUid, m_seriesUid;
  const SCodedConcept* m_title = nullptr;
  // One cell per index in ascending order; the presentation states take their display values from
  // here.
  std::map<int, PrintPageCell> m_cells;
  std::map<std::wstring, std::wstring> m_otherStudies;  // study -> its copies' series UID
  std::vector<SModuleEntry> m_result;
  // Plain pointers to documents already placed in m_result, kept because the total count and the
  // copies have to wait for the last document.
  std::vector<SKeyImageNoteModule*> m_documents;
  std::unique_ptr<SOpenDocument> m_open;
  // Number of documents finished so far, used to shift the date of each document's presentation
  // state.
  int m_ordinal = 0;
};

std::vector<SModuleEntry> CKeyObjectWriter::Write() {
  // The key image's own date is used when valid, otherwise the current time; the documents of one
  // save share it.
  m_dateTime = m_key.m_created.status == SDateTime::VALID ? m_key.m_created : NowValid();
  const std::vector<PrintPageCell> cells = m_key.GetCells();
  if (cells.empty()) return {};
  m_studyUid = !m_key.m_studyUid.empty() ? m_key.m_studyUid : (m_study ? m_study->GetStudyUid() : L"");
  m_seriesUid = NewUid();
  if (m_seriesUid.empty()) return {};
  // A title missing from the table falls back to code 113000. If that row is missing too nothing
  // is written, so later steps can use m_title without a check.
  m_title = FindCodeInTable(GetDocumentTitles(), m_key.m_title.value.c_str());
  if (!m_title) m_title = FindCodeInTable(GetDocumentTitles(), L"113000");
  if (!m_title) return {};
  m_cells = CKeyImagePart::GroupCellsByIndex(cells);
  for (const auto& [index, cell] : m_cells) {
    // Evidence is filed by series, so a cell without one cannot be listed.
    if (cell.seriesUid.empty()) continue;
    // A document lists an image UID at most once. Images A, B, A, C at indexes 0 to 3 therefore
    // give two documents, one with A and B and one with A and C.
    if (m_open && m_open->References(cell.imageUid)) FinishDocument();
    if (!m_open && !StartDocument(cell)) return std::move(m_result);
    JoinCell(cell);
  }
  if (m_open) FinishDocument();

  // The number of documents is known just now. The reader compares it with the documents it has
  // read to tell whether the key image is complete.
  for (SKeyImageNoteModule* doc : m_documents)
    doc->documentCount.Set(static_cast<int>(m_documents.size()));
  // Each document gets one copy per other study that its images come from or that another
  // document's images come from. Two documents and one other study give two copies; these do not
  // raise the document count. The copies are made after the counts are set, so that they start
  // from finished documents.
  for (SKeyImageNoteModule* doc : m_documents)
    for (const auto& [study, series] : m_otherStudies) {
      std::wstring uid;
      if (CDicomModule* copy = DuplicateWithNewUids(doc, study, series, &uid))
        m_result.push_back({true, copy});
    }
  return std::move(m_result);
}

bool CKeyObjectWriter::StartDocument(const PrintPageCell& cell) {
  auto doc = std::make_unique<SOpenDocument>();
  doc->module.reset(new SKeyImageNoteModule);
  SKeyImageNoteModule& note = *doc->module;
  // The document is filed under the study of its first cell's image, or under the key image's
  // study when the cell names none.
  const std::wstring imageStudy = cell.imageStudyUid.empty() ? m_studyUid : cell.imageStudyUid;
  if (!BuildKeyObjectHeader(m_study, &note, m_seriesUid, m_dateTime, imageStudy)) return false;
  note.privateCreator.Set(kCreator);
  note.categoryName.Set(CKeyImagePart::CategoryToName(m_key.GetCategory()));
  note.pageCount.Set(m_key.m_pageCount);
  note.currentPage.Set(m_key.m_currentPage);
  if (m_page) WritePrintPageAttributes(*m_page, note);
  // Finished documents plus one, so the first document has number 1 and the second 2.
  note.instanceNumber.Set(static_cast<int>(m_documents.size() + 1));
  // Replaces the series number 1 that the header builder has just set.
  note.series.seriesNumber.Set(0);
  note.valueType.Set(L"CONTAINER");
  note.continuityOfContent.Set(L"SEPARATE");
  note.conceptNameCodeSequence.AddItem(Code(m_title, L"20040920"));
  doc->first = cell.index;
  // Assigned last, so a header that fails leaves no half-built document open.
  m_open = std::move(doc);
  return true;
}

void CKeyObjectWriter::JoinCell(const PrintPageCell& cell) {
  // Moved before the class check on purpose of the range: a cell without an SOP class is not
  // referenced, yet its extras are still written by AddCellExtraInfo.
  m_open->last = cell.index;
  if (cell.display.sopClassUid.empty()) {
    DebugTrace(L"Image has no SOP class\n");
    return;
  }
  SDocumentCell c;
  c.imageStudy = cell.imageStudyUid.empty() ? m_studyUid : cell.imageStudyUid;
  c.series = cell.seriesUid;
  c.imageUid = cell.imageUid;
  c.sopClass = cell.display.sopClassUid;
  c.index = cell.index;
  c.baseUid = BaseUid(cell, &c.frame);
  // A foreign study gets one series UID the first time it is met, so its copies from this save
  // share a series.
  if (!plat::EqualNoCase(c.imageStudy, m_studyUid) && !m_otherStudies.count(c.imageStudy))
    m_otherStudies[c.imageStudy] = NewUid();
  m_open->module->evidence.AddInstance(c.imageStudy, c.series, c.sopClass, c.baseUid, c.frame);
  m_open->cells.push_back(c);
}

int CKeyObjectWriter::BuildDocumentPresentationState(
    std::map<std::pair<std::wstring, int>, std::wstring>& states) {
  // The states are dated from the key image itself; without its date-time none is made.
  if (m_key.m_created.status != SDateTime::VALID) return 0;
  // One second per document keeps the states of one save apart.
  SDateTime created = m_key.m_created;
  // The value counts days, so 1/86400 is one second: the first document keeps the original time
  // and the third is two seconds later.
  created.value += m_ordinal / 86400.0;
  CBasePresentationState state(m_study, L"GSPS");
  state.SetCreated(created);
  state.SetKindText(L"KIN");
  state.SetCreatorName(m_key.GetOwnerName());
  state.SetLabel(L"KEY_IMAGES");
  for (const SDocumentCell& c : m_open->cells) {
    auto found = m_cells.find(c.index);
    if (found == m_cells.end()) continue;
    const PrintPageCell* cell = &found->second;
    const GraffityList& graphics =
        m_key.m_graphics.FindList(SGraffityKey::PageCell(c.series, c.imageUid, c.index));
    // Graphics move from the key with a cell index to the key of the image alone. They are
    // appended, so lists that end up under the same image key are joined rather than replaced.
    if (!graphics.empty()) {
      GraffityList& target = state.Graphics().GetList(SGraffityKey::Image(c.series, c.imageUid));
      target.insert(target.end(), graphics.begin(), graphics.end());
    }
    ImageDisplayRecord record;
    record.sopClassUid = c.sopClass;
    record.displayedArea = {0, 0, 1000, 1000};
    record.displayMode = 5;
    record.inverse = cell->display.paletteInverted;
    if (m_images) m_images->GetImageAttributes(*cell, &record.image);
    // For a cell whose inversion is not in the DICOM style and whose photometric value is 3, the
    // flag is turned round: an inverted palette is written as not inverted, and the reverse. The
    // image attributes must be fetched first, since the test reads them.
    if (!cell->display.dicomStyleInvert && record.image.photometric == 3)
      record.inverse = !record.inverse;
    record.corrected = true;
    SImageOwnerID owner{c.imageStudy, c.series, c.imageUid, c.frame > 0 ? c.frame : -1};
    state.Relation().Insert(owner, record);
  }
  std::vector<SModuleEntry> modules = state.CreateDicomModules();
  // Each state is mapped by image and frame for the references made later, and entered in the
  // evidence so that the reader can check whether it has been loaded. The evidence frames are
  // already folded at this point; states go in as whole instances. They also come before their
  // document in the result.
  for (SModuleEntry& entry : modules) {
    MapEveryFrame(entry.module, states);
    if (auto* ps = dynamic_cast<SPresentationStateModule*>(entry.module)) {
      const std::wstring uid = ps->identification.sopInstanceUid.Value();
      m_open->module->evidence.AddInstance(ps->study.studyInstanceUid.Value(),
                                           ps->series.seriesInstanceUid.Value(), kGspsClass, uid);
    }
    m_result.push_back(entry);
  }
  return static_cast<int>(modules.size());
}

void CKeyObjectWriter::AddCellExtraInfo() {
  const std::vector<PrintPageCell> cells = m_key.GetCells();
  // Walks the index range rather than the document's list, so cells inside it that were not
  // referenced are covered as well. Indexes without a cell are passed over.
  for (int index = m_open->first; index <= m_open->last; ++index) {
    const PrintPageCell* cell = CKeyImagePart::FindCell(cells, index);
    if (!cell) continue;
    auto item = std::make_unique<SPrintPageCellExtraInfoModule>();
    item->privateCreator.Set(kCreator);
    // Index 0 becomes number 1, which keeps 0 free as the key of an item whose number is not set.
    item->cellNumber.Set(index + 1);
    if (cell->display.sharpened) item->sharpened.Set(L"Y");
    if (!cell->display.paletteText.empty()) item->palette.Set(cell->display.paletteText);
    if (!cell->display.overlayLock.empty())
      item->overlayLock.Set(SectionText(L"PP_OVERLAY_LOCK", {{L"PP_OVERLAY_LOCK", cell->display.overlayLock}}));
    // The section holds the count and then numbered entries: two references give PP_XREF with 2,
    // PP_XREF#1 and PP_XREF#2. The reader depends on the count to know how far to go.
    if (!cell->display.crossReferences.empty()) {
      std::vector<std::pair<std::wstring, std::wstring>> entries{
          {L"PP_XREF", std::to_wstring(cell->display.crossReferences.size())}};
      for (std::size_t i = 0; i < cell->display.crossReferences.size(); ++i)
        entries.emplace_back(plat::Format(L"PP_XREF#%d", static_cast<int>(i + 1)),
                             cell->display.crossReferences[i]);
      item->crossReferences.Set(SectionText(L"PP_XREF", entries));
    }
    if (cell->copyIndex != 0) item->copyIndex.Set(cell->copyIndex);
    // An item without extras is dropped here and freed by its unique_ptr.
    if (item->HoldsNothing()) continue;
    m_open->module->cells.AddItem(item.release());
  }
}

void CKeyObjectWriter::FinishDocument() {
  SKeyImageNoteModule& doc = *m_open->module;
  // Folds the frames that JoinCell entered one by one, before the states are added to the same
  // evidence.
  doc.evidence.CollapseFrames();
  auto* templ = new SContentTemplateModule;
  templ->mappingResource.Set(L"DCMR");
  templ->templateIdentifier.Set(L"2010");
  doc.contentTemplateSequence.AddItem(templ);

  // The subtitle is written just when the title has a modifier table and the subtitle's code is in
  // it; otherwise the item is left out without a message.
  int flag = 0;
  if (const SCodedConcept* modifiers = FindModifierTable(L"113011", m_title->codeValue, &flag))
    if (const SCodedConcept* row = FindCodeInTable(modifiers, m_key.m_subtitle.value.c_str()))
      AddCodeItem(doc, L"HAS CONCEPT MOD", L"113011", row, L"20020904");
  // The reader prefers a text item with this concept code over other text items.
  if (!m_key.m_notes.empty())
    AddContentItem(&doc.contentSequence, L"CONTAINS", L"TEXT", L"113012", nullptr,
                   m_key.m_notes.c_str());
  AddContentItem(&doc.contentSequence, L"HAS CONCEPT MOD", L"CODE", L"121049", L"eng", nullptr);
  AddContentItem(&doc.contentSequence, L"HAS OBS CONTEXT", L"CODE", L"121005", L"121006", nullptr);
  auto* observer = AddContentItem(&doc.contentSequence, L"HAS OBS CONTEXT", L"PNAME", L"121008",
                                  nullptr, nullptr);
  if (observer) {
    observer->personName.Set(m_key.GetOwnerName());
    // Without an owner name the element is still marked to be written, with no value.
    if (m_key.GetOwnerName().empty()) observer->personName.SetEmptyWritten(true);
  }
  // A layout that cannot be saved leaves (0075,10CF) out; the document is still written.
  if (m_page) WritePrintPageLayout(*m_page, doc);

  std::map<std::pair<std::wstring, int>, std::wstring> states;
  BuildDocumentPresentationState(states);
  // Advanced even when no state was made, so the time shift follows the document's position in the
  // save.
  ++m_ordinal;

  for (const SDocumentCell& c : m_open->cells) {
    auto* item = new SContentModule(L"CONTAINS", L"IMAGE");
    SReferencedSOPModule* ref = AddReferencedImage(&item->referencedSopSequence, c.sopClass,
                                                   c.imageUid, nullptr, c.frame);
    if (ref) {
      ref->privateCreator.Set(kCreator);
      // Set before the frames are folded, while the reference is still the item that was just
      // added.
      ref->cellNumber.Set(c.index + 1);
    }
    // After folding, the item is found by its base UID, which the lookup below relies on.
    item->referencedSopSequence.CollapseFrames();
    // The state written for the image and frame.
    auto it = states.find({c.baseUid, c.frame > 0 ? c.frame : -1});
    if (it != states.end())
      if (SReferencedSOPModule* image = item->referencedSopSequence.FindItem(c.baseUid)) {
        auto* ps = new SReferencedSOPModuleBase;
        ps->referencedSopClassUid.Set(kGspsClass);
        ps->referencedSopInstanceUid.Set(it->second);
        image->referencedSopSequence.AddItem(ps);
      }
    doc.contentSequence.AddItem(item);
  }
  // Needs the open document's index range, so it has to run before the document is handed over.
  AddCellExtraInfo();
  // The pointer has to be taken before release, which leaves m_open->module null.
  m_documents.push_back(m_open->module.get());
  m_result.push_back({true, m_open->module.release()});
  m_open.reset();
}

// --- reading ------------------------------------------------------------------------------------

struct SImagePair {
  std::wstring uid, sopClass;
  // Zero-based cell index, or -1 when the reference carries no cell number of this creator.
  int cell = -1;
};

// Returns the first key of the concept name, which is its code value, or an empty text when the
// item has no concept name.
std::wstring ConceptValue(const SContentModule& item) {
  std::vector<std::wstring> keys;
  item.conceptNameCodeSequence.GetKeys(keys);
  return keys.empty() ? L"" : keys.front();
}

// The section found points into the model that holder owns, so it is usable just until holder is
// reset or filled for the next attribute. A section without entries counts as missing.
bool ReadCfmSection(const TDicomBinary& attribute, const wchar_t* name,
                    CBasicControlSection** section, std::unique_ptr<CControlFileModel>& holder) {
  if (attribute.IsNull()) return false;
  holder = const_cast<TDicomBinary&>(attribute).CreateControlFile();
  if (!holder) return false;
  *section = holder->FindSection(name);
  return *section && (*section)->GetCount() > 0;
}

void ReadCellExtraInfo(SKeyImageNoteModule& doc, std::vector<PrintPageCell>& cells, int first,
                       int last) {
  for (int k = first; k <= last; ++k) {
    SPrintPageCellExtraInfoModule* item = doc.cells.FindItem(k + 1);
    // Items of another creator are ignored, since the same private element numbers could mean
    // something else there.
    if (!item || !plat::EqualNoCase(item->privateCreator.Value(), kCreator)) continue;
    auto cell = std::find_if(cells.begin(), cells.end(), [k](const PrintPageCell& c) { return c.index == k; });
    if (cell == cells.end()) continue;
    // A missing element turns sharpening off, whereas a missing copy index, overlay lock,
    // reference list or palette leaves the cell's value alone.
    cell->display.sharpened = !item->sharpened.IsNull() && item->sharpened.Value() == L"Y";
    if (!item->copyIndex.IsNull()) cell->copyIndex = item->copyIndex.Value();
    std::unique_ptr<CControlFileModel> holder;
    CBasicControlSection* section = nullptr;
    if (ReadCfmSection(item->overlayLock, L"PP_OVERLAY_LOCK", &section, holder))
      cell->display.overlayLock = section->GetData(L"PP_OVERLAY_LOCK", L"");
    if (ReadCfmSection(item->crossReferences, L"PP_XREF", &section, holder)) {
      cell->display.crossReferences.clear();
      const int n = section->GetIntData(L"PP_XREF", 0);
      // The count comes from the document, so it is capped: a stated 10000 reads 4096 entries. A
      // numbered entry that is absent gives an empty text and keeps the others in place.
      for (int i = 1; i <= n && i <= 4096; ++i)
        cell->display.crossReferences.push_back(section->GetData(plat::Format(L"PP_XREF#%d", i), L""));
    }
    if (!item->palette.IsNull()) cell->display.paletteText = item->palette.Value();
  }
}

}  // namespace

// Fills the attributes the documents of one save have in common. On false the module may be partly
// filled; StartDocument then discards it.
bool BuildKeyObjectHeader(IPresentationStudy* study, SKeyImageNoteModule* module,
                          const std::wstring& seriesUid, const SDateTime& dateTime,
                          const std::wstring& studyUid) {
  if (!study || !module) return false;
  std::wstring characterSet;
  // Several character sets are joined with a backslash, the DICOM separator between values, and
  // the first has none before it.
  for (const std::wstring& term : GetCharacterSetsForLanguage(CTransEngine::GetInstance()->LanguageId()))
    characterSet += (characterSet.empty() ? L"" : L"\\") + term;
  module->SetCharacterSet(characterSet);
  if (!characterSet.empty()) module->identification.specificCharacterSet.Set(characterSet);
  module->identification.sopClassUid.Set(kKeyObjectSopClass);
  module->identification.sopInstanceUid.Set(NewUid());
  if (!FillCreatorModule(&module->creator, dateTime)) return false;
  const SStatePatient patient = study->GetPatient();
  module->patient.patientName.Set(patient.name);
  module->patient.patientId.Set(patient.id);
  // Sex, birth date and issuer are marked to be written empty when unknown, so that the elements
  // are still present.
  if (!patient.sex.empty())
    module->patient.patientSex.Set(patient.sex);
  else
    module->patient.patientSex.SetEmptyWritten(true);
  if (patient.birthDate.status == SDateTime::VALID)
    module->patient.patientBirthDate.Set(patient.birthDate);
  else
    module->patient.patientBirthDate.SetEmptyWritten(true);
  if (!patient.issuer.empty())
    module->patient.issuerOfPatientId.Set(patient.issuer);
  else
    module->patient.issuerOfPatientId.SetEmptyWritten(true);
  if (!study->FillGeneralStudyModule(module->study, studyUid)) return false;
  module->series.modality.Set(L"KO");
  module->series.seriesDate.Set(dateTime);
  module->series.seriesTime.Set(dateTime);
  module->series.seriesInstanceUid.Set(seriesUid);
  module->series.seriesNumber.Set(1);
  // (0008,1111) goes out present and without items (the note's export).
  module->identification.contentTime.Set(dateTime);
  module->identification.contentDate.Set(dateTime);
  return true;
}

// A null study yields an empty result because no header can be built; images and page may be null,
// and the parts that depend on them are then left out.
std::vector<SModuleEntry> CreateKeyObjectDocuments(CKeyImagePart& keyImage,
                                                   IPresentationStudy* study,
                                                   IKeyObjectImages* images,
                                                   IKeyObjectPrintPage* page) {
  return CKeyObjectWriter(keyImage, study, images, page).Write();
}

bool AllPresentationStatesKnown(const SKeyImageNoteModule& document,
                                const CBasePresentationState* state) {
  // A document that lists no presentation state passes even with a null state object. The callback
  // cannot stop the walk, so after the first unknown state it just returns.
  bool known = true;
  document.evidence.ForEachInstance([&](const std::wstring& sopClass, const std::wstring& uid) {
    if (!known || sopClass != kGspsClass) return;
    if (!state || !state->LoadedObjects().count(uid)) known = false;
  });
  return known;
}

bool LoadKeyObjectDocument(CKeyImagePart& keyImage, const std::wstring& objectId,
                           CDicomModule* module, bool append, IKeyObjectImages* images,
                           IKeyObjectPrintPage* page) {
  // The module type and the UID are checked before the key image is touched, so these failures
  // leave it as it was.
  auto* doc = dynamic_cast<SKeyImageNoteModule*>(module);
  if (!doc) return false;
  const std::wstring documentUid = doc->identification.sopInstanceUid.Value();
  if (documentUid.empty()) return false;
  // A call without append starts the key image afresh; calls with append add further documents of
  // the same save to it.
  if (!append) {
    keyImage.m_documentsRead.clear();
    keyImage.m_complete = true;
    keyImage.m_psMismatch = false;
  }
  // Stays null when no state was loaded under the object's id; graphics and palette inversion are
  // then not restored.
  const CBasePresentationState* state = nullptr;
  if (!objectId.empty()) {
    auto it = keyImage.LoadedStates().find(objectId);
    if (it != keyImage.LoadedStates().end()) state = it->second.get();
  }
  // Once set, the mismatch stays through appended documents until a load without append clears it.
  if (!keyImage.m_psMismatch) keyImage.m_psMismatch = !AllPresentationStatesKnown(*doc, state);

  std::vector<PrintPageCell> cells;
  if (append) cells = keyImage.GetCells();
  if (!append) {
    KeyImageCategory category = doc->categoryName.IsNull()
                                    ? KeyImages
                                    : CKeyImagePart::CategoryFromName(doc->categoryName.Value());
    if (category == SignificantImages) category = KeyImages;
    keyImage.SetCategory(category);
    keyImage.m_pageCount = doc->pageCount.IsNull() ? 1 : doc->pageCount.Value();
    keyImage.m_currentPage = doc->currentPage.IsNull() ? 0 : doc->currentPage.Value();
    if (page) ReadPrintPageAttributes(*page, *doc);
    keyImage.SetKeyImageDescription(L"");
    keyImage.m_title = {};
    keyImage.m_subtitle = {};
    keyImage.m_noteDescription = {};
    keyImage.m_notes.clear();
  }
  std::vector<std::wstring> titleKeys;
  doc->conceptNameCodeSequence.GetKeys(titleKeys);
  if (!titleKeys.empty()) {
    const SCodeSequenceMacro* title = doc->conceptNameCodeSequence.FindItem(titleKeys.front());
    keyImage.m_title = {title->codeValue.Value(), title->codeMeaning.Value()};
    keyImage.SetKeyImageDescription(title->codeMeaning.Value());
  }
  // The page graphics of the last document read remain.
  if (page) ReadPrintPageGraphics(*page, *doc);
  if (!append) keyImage.m_graphics.Clear();
  // Lists are assigned by key, so one from this state replaces an earlier list of the same image,
  // while lists of other images remain.
  if (state)
    for (const auto& [key, list] : const_cast<CBasePresentationState*>(state)->Graphics().Map())
      keyImage.m_graphics.GetList(key) = list;

  const std::size_t count = doc->contentSequence.GetItemCount();
  for (std::size_t i = 0; i < count; ++i) {
    const SContentModule* item = doc->contentSequence.GetItem(i);
    // A text item with code 113012 ends the search. Without one, the last text item in the
    // document supplies the notes and the description stays as it was.
    if (item->valueType.Value() != L"TEXT") continue;
    keyImage.m_notes = item->textValue.Value();
    if (ConceptValue(*item) == L"113012") {
      const SCodeSequenceMacro* name = item->conceptNameCodeSequence.FindItem(L"113012");
      keyImage.m_noteDescription = {name->codeValue.Value(), name->codeMeaning.Value()};
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const SContentModule* item = doc->contentSequence.GetItem(i);
    // Takes the first item that has exactly one concept name and one code, with 113011 as the
    // name.
    if (item->conceptNameCodeSequence.GetItemCount() != 1 ||
        item->conceptCodeSequence.GetItemCount() != 1 || ConceptValue(*item) != L"113011")
      continue;
    std::vector<std::wstring> keys;
    item->conceptCodeSequence.GetKeys(keys);
    const SCodeSequenceMacro* code = item->conceptCodeSequence.FindItem(keys.front());
    keyImage.m_subtitle = {code->codeValue.Value(), code->codeMeaning.Value()};
    break;
  }

  // The image references as (UID, cell number) pairs, frames counting up from the item's cell.
  std::vector<SImagePair> pairs;
  bool hasCellNumbers = false;
  int lowest = 0, highest = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const SContentModule* item = doc->contentSequence.GetItem(i);
    if (item->relationshipType.Value() != L"CONTAINS" || item->valueType.Value() != L"IMAGE") continue;
    std::vector<std::wstring> keys;
    item->referencedSopSequence.GetKeys(keys);
    std::map<std::wstring, std::vector<std::pair<std::int64_t, int>>> frames;  // base -> frame, cell
    std::vector<std::wstring> order;
    std::map<std::wstring, std::wstring> classes;
    for (const std::wstring& key : keys) {
      const SReferencedSOPModule* ref = item->referencedSopSequence.FindItem(key);
      int cell = -1;
      if (plat::EqualNoCase(ref->privateCreator.Value(), kCreator) && !ref->cellNumber.IsNull())
        cell = ref->cellNumber.Value() - 1;
      // The range covers this document's cells alone, so that the extras are later read for these
      // and not for cells of documents read before.
      if (cell >= 0) {
        if (!hasCellNumbers || cell < lowest) lowest = cell;
        if (!hasCellNumbers || cell > highest) highest = cell;
        hasCellNumbers = true;
      }
      if (!ref->frameSplit) {
        pairs.push_back({ref->referencedSopInstanceUid.Value(), ref->referencedSopClassUid.Value(), cell});
        continue;
      }
      std::int64_t frame = -1;
      const std::wstring base = const_cast<SReferencedSOPModule*>(ref)->SplitFrameKey(&frame);
      // The map sorts by UID, so the order in which images first appear is kept separately.
      if (!frames.count(base)) order.push_back(base);
      frames[base].emplace_back(frame, cell);
      classes[base] = ref->referencedSopClassUid.Value();
    }
    for (const std::wstring& base : order) {
      auto& list = frames[base];
      // Frames are placed in ascending order from the cell of the lowest frame: frames 3, 5 and 8
      // starting at cell 4 go to cells 4, 5 and 6. Without a start cell they stay at -1. The upper
      // end of the range grows along, or the extras of cells 5 and 6 could be missed.
      std::sort(list.begin(), list.end());
      const int start = list.front().second;
      for (std::size_t f = 0; f < list.size(); ++f) {
        const int cell = start >= 0 ? start + static_cast<int>(f) : -1;
        if (cell > highest) highest = cell;
        pairs.push_back({base + L"." + std::to_wstring(list[f].first), classes[base], cell});
      }
    }
  }

  for (const SImagePair& pair : pairs) {
    if (page) page->AddReferencedImage(pair.uid, pair.cell);
    PrintPageCell cell;
    cell.imageUid = pair.uid;
    cell.display.sopClassUid = pair.sopClass;
    // The evidence is asked first, and the image source just when the evidence does not list the
    // image.
    bool located = doc->evidence.FindInstance(pair.uid, &cell.studyUid, &cell.seriesUid);
    if (!located && images) {
      located = images->LocateImage(pair.uid, &cell.studyUid, &cell.seriesUid);
    }
    cell.imageStudyUid = cell.studyUid;
    // An image found nowhere is given the document's own study. Its series stays empty, and the
    // cell is kept all the same.
    if (cell.studyUid.empty()) cell.studyUid = doc->study.studyInstanceUid.Value();
    if (cell.imageStudyUid.empty()) cell.imageStudyUid = cell.studyUid;
    if (cell.seriesUid.empty()) DebugTrace(L"No series UID for image UID %s\n", pair.uid.c_str());
    if (state) {
      const ImageDisplayRecord* record =
          located ? const_cast<CBasePresentationState*>(state)->Relation().Find(cell.imageStudyUid, cell.seriesUid, pair.uid) : nullptr;
      if (record) {
        cell.display.paletteInverted = record->inverse;
      } else if (!located) {
        DebugTrace(L"Could not find image in evidence sequence (%s)\n", pair.uid.c_str());
      }
    }
    // Without cell numbers the position counts on from the cells already kept: appending to three
    // cells gives the first new one index 3.
    cell.index = hasCellNumbers ? pair.cell : static_cast<int>(cells.size());
    cells.push_back(cell);
  }
  // Appended documents may arrive in any order, and the page count below takes the last cell's
  // index as the highest. Cells with equal indexes keep their reading order.
  if (hasCellNumbers)
    std::stable_sort(cells.begin(), cells.end(),
                     [](const PrintPageCell& a, const PrintPageCell& b) { return a.index < b.index; });
  // Runs once the indexes are assigned, because the extras find their cell by index, and before
  // the cells are handed to the key image.
  if (hasCellNumbers) ReadCellExtraInfo(*doc, cells, lowest, highest);
  keyImage.SetCells(cells);
  if (page) {
    if (page->IsStudyLoaded())
      keyImage.m_pageCount = PrintPageCountAfterRead(!cells.empty(), cells.empty() ? 0 : cells.back().index,
                                                     page->CellsPerPage());
    else
      page->InitLayout();
  }

  // A set of UIDs, so reading the same document again does not count twice.
  keyImage.m_documentsRead.insert(documentUid);
  // With a stated count of 3, the key image is incomplete after two documents and complete after
  // the third. A missing or zero count leaves the flag as it is.
  if (!doc->documentCount.IsNull() && doc->documentCount.Value() != 0)
    keyImage.m_complete = doc->documentCount.Value() == static_cast<int>(keyImage.m_documentsRead.size());
  if (page) page->SetLoadedFromDicom();
  return true;
}

std::vector<SModuleEntry> CKeyImagePart::CreateDicomModules(IPresentationStudy* study,
                                                            IKeyObjectImages* images) {
  // No print page is passed on here, and likewise in LoadFromDicom, so the page argument takes its
  // default.
  return CreateKeyObjectDocuments(*this, study, images);
}

bool CKeyImagePart::LoadFromDicom(const std::wstring& objectId, CDicomModule* module, bool append,
                                  IKeyObjectImages* images) {
  return LoadKeyObjectDocument(*this, objectId, module, append, images);
}

CDicomModule* CKeyImagePart::CreateNoteModule() { return new SKeyImageNoteModule; }
