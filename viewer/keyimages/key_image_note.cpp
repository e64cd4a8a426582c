/*
 * Builds the attribute tree of a key object document and keeps its evidence as a map from study to
 * series to instances. While a document is being put together, frames are entered as separate
 * instances, and CollapseFrames later folds them into one item per instance. Reading goes the
 * other way: FindInstance searches the same tree to tell which study and series an instance
 * belongs to.
 */
#include "viewer/keyimages/key_image_note.h"

#include <vector>

#include "platform/base/text.h"

SPrintPageCellExtraInfoModule::SPrintPageCellExtraInfoModule()
    : CDicomModule(L"SPrintPageCellExtraInfoModule"),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      cellNumber(DcmTag(0x0075, 0x10A1), this),
      sharpened(DcmTag(0x0075, 0x10B1), this),
      palette(DcmTag(0x0075, 0x10B5), this),
      overlayLock(DcmTag(0x0075, 0x10B3), this),
      crossReferences(DcmTag(0x0075, 0x10B4), this),
      copyIndex(DcmTag(0x0075, 0x10B7), this) {}

// The writer asks this before adding a cell's item, so cells with nothing beyond their number take
// no space in the document.
bool SPrintPageCellExtraInfoModule::HoldsNothing() const {
  return sharpened.IsNull() && palette.IsNull() && overlayLock.IsNull() &&
         crossReferences.IsNull() && copyIndex.IsNull();
}

SPrintPageLayoutModule::SPrintPageLayoutModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SPrintPageLayoutModule", DcmTag(0x0009, 0xFFE0), nullptr),
      layout(DcmTag(0x0075, 0x10CF), this) {
  // With a null parent the layout stays on its own and is not registered with a module.
  if (parent) parent->AddProperty(this, false);
}

SEvidenceStudyModule::SEvidenceStudyModule()
    : CDicomModule(L"SEvidenceStudyModule"),
      studyInstanceUid(DcmTag(0x0020, 0x000D), this),
      referencedSeries(DcmTag(0x0008, 0x1115), this) {}

SCurrentReqProcEvidenceSequence::SCurrentReqProcEvidenceSequence(CDicomModule* parent)
    : TSequenceMap(DcmTag(0x0040, 0xA375), parent) {}

bool SCurrentReqProcEvidenceSequence::AddInstance(const std::wstring& studyUid,
                                                  const std::wstring& seriesUid,
                                                  const std::wstring& sopClassUid,
                                                  const std::wstring& sopInstanceUid, int frame) {
  // The SOP class may be empty, but the other UIDs serve as keys of the three levels and must be
  // present.
  if (studyUid.empty() || seriesUid.empty() || sopInstanceUid.empty()) return false;
  SEvidenceStudyModule* study = FindItem(studyUid);
  if (!study) {
    auto* item = new SEvidenceStudyModule;
    item->studyInstanceUid.Set(studyUid);
    AddItem(item);
    study = FindItem(studyUid);
  }
  SReferencedSeriesModuleSOP* series = FindOrAddSeries(&study->referencedSeries, seriesUid, true);
  if (!series) return false;
  auto* ref = new SReferencedSOPModule;
  ref->referencedSopClassUid.Set(sopClassUid);
  if (frame > 0) {
    ref->referencedSopInstanceUid.Set(sopInstanceUid + L"." + std::to_wstring(frame));
    ref->frameSplit = true;
  } else {
    ref->referencedSopInstanceUid.Set(sopInstanceUid);
  }
  // The frame key is the item's key; a repeated one is dropped by the map.
  series->referencedSopSequence.TSequenceMap::AddItem(ref);
  return true;
}

bool SCurrentReqProcEvidenceSequence::FindInstance(const std::wstring& sopInstanceUid,
                                                   std::wstring* studyUid,
                                                   std::wstring* seriesUid) const {
  // Studies are tried in key order and the first that lists the instance wins. Either output
  // pointer may be null, and both outputs are left untouched when nothing is found.
  std::vector<std::wstring> studies;
  GetKeys(studies);
  for (const std::wstring& s : studies) {
    const SEvidenceStudyModule* study = FindItem(s);
    const std::wstring series = study->referencedSeries.FindSeriesOfInstance(sopInstanceUid);
    if (series.empty()) continue;
    if (studyUid) *studyUid = s;
    if (seriesUid) *seriesUid = series;
    return true;
  }
  return false;
}

// Call this once the frames have been entered; instances added later without a frame need no
// folding.
void SCurrentReqProcEvidenceSequence::CollapseFrames() {
  std::vector<std::wstring> studies;
  GetKeys(studies);
  for (const std::wstring& s : studies) {
    SEvidenceStudyModule* study = FindItem(s);
    std::vector<std::wstring> series;
    study->referencedSeries.GetKeys(series);
    for (const std::wstring& se : series)
      study->referencedSeries.FindItem(se)->referencedSopSequence.CollapseFrames();
  }
}

// The evidence is built without a parent and registered in the body, after the base's own evidence
// property has been taken out.
SKeyImageNoteModule::SKeyImageNoteModule()
    : SStructuredReportBaseModule(L"SKeyImageNoteModule"),
      evidence(nullptr),
      valueType(DcmTag(0x0040, 0xA040), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      documentCount(DcmTag(0x0075, 0x1002), this),
      categoryName(DcmTag(0x0075, 0x10C8), this),
      pageCount(DcmTag(0x0075, 0x10C9), this),
      currentPage(DcmTag(0x0075, 0x10CA), this),
      layout(this),
      pageBreaks(DcmTag(0x0075, 0x10CC), this),
      filmBreaks(DcmTag(0x0075, 0x10CD), this),
      scouts(DcmTag(0x0075, 0x10CE), this),
      ownedGraphics(DcmTag(0x0075, 0x10C5), this),
      cells(DcmTag(0x0075, 0x10B0), this) {
  // The evidence keyed by study stands in for the base's plain sequence.
  RemoveProperty(&currentRequestedProcedureEvidence);
  AddProperty(&evidence, false);
}

bool SKeyImageNoteModule::Export(CtnObject* object, unsigned long options) {
  if (!SStructuredReportBaseModule::Export(object, options)) return false;
  // Checked after the base's export, so the empty sequence is added just when no such element was
  // written.
  if (!HasSequenceElement(object, DcmTag(0x0008, 0x1111)))
    return dicom_detail::ExportItems(object, DcmTag(0x0008, 0x1111), {}, options);
  return true;
}
