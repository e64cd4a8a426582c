// The Key Object Selection document as key images and print pages store it: the
// structured-report base with the root's value type and the viewer's private attributes of
// group 0075 (document count, category, pages, print-page texts and layout, owned graphics and
// the per-cell items keyed by cell number), and the evidence keyed by study.
#pragma once

#include <string>

#include "viewer/dicom/report_modules.h"
#include "viewer/keyimages/ps_items.h"

// The private items of one cell, keyed by its cell number (the cell index plus one).
struct SPrintPageCellExtraInfoModule : public CDicomModule, public IMappableObject<int> {
  SPrintPageCellExtraInfoModule();
  int GetKey() const override { return cellNumber.IsNull() ? 0 : cellNumber.Value(); }
  bool IsValid() const override { return !cellNumber.IsNull(); }
  // True when only the creator and the cell number are set.
  bool HoldsNothing() const;
  TDicomString privateCreator;   // (0075,0010)
  TDicomInt cellNumber;          // (0075,10A1)
  TDicomString sharpened;        // (0075,10B1) "Y"
  TDicomString palette;          // (0075,10B5) "ImageGlw" text
  TDicomBinary overlayLock;      // (0075,10B3) "PP_OVERLAY_LOCK" control-file text
  TDicomBinary crossReferences;  // (0075,10B4) "PP_XREF" control-file text
  TDicomInt copyIndex;           // (0075,10B7)
};

using SPrintPageCellSequence = TSequenceMap<int, SPrintPageCellExtraInfoModule>;

// The print page's layout as a control-file text.
struct SPrintPageLayoutModule : public CDicomModuleProperty {
  explicit SPrintPageLayoutModule(CDicomModule* parent = nullptr);
  TDicomBinary layout;  // (0075,10CF)
};

// One study of the evidence: its series with the instances they list.
struct SEvidenceStudyModule : public CDicomModule, public IMappableObject<std::wstring> {
  SEvidenceStudyModule();
  std::wstring GetKey() const override { return studyInstanceUid.Value(); }
  bool IsValid() const override { return !studyInstanceUid.IsNull(); }
  TDicomString studyInstanceUid;               // (0020,000D)
  SReferencedSeriesSequenceSOP referencedSeries;  // (0008,1115)
};

// (0040,A375), keyed by Study Instance UID.
class SCurrentReqProcEvidenceSequence : public TSequenceMap<std::wstring, SEvidenceStudyModule> {
 public:
  explicit SCurrentReqProcEvidenceSequence(CDicomModule* parent);
  // Enters an instance (a frame when frame is above 0); false for a missing UID.
  bool AddInstance(const std::wstring& studyUid, const std::wstring& seriesUid,
                   const std::wstring& sopClassUid, const std::wstring& sopInstanceUid,
                   int frame = 0);
  // The study and series whose series item lists the instance; false when none does.
  bool FindInstance(const std::wstring& sopInstanceUid, std::wstring* studyUid,
                    std::wstring* seriesUid) const;
  // Every frame reference back into one item per instance.
  void CollapseFrames();
  // Calls f(sopClassUid, sopInstanceUid) for every listed instance.
  template <class F>
  void ForEachInstance(F f) const {
    std::vector<std::wstring> studies;
    GetKeys(studies);
    for (const std::wstring& s : studies) {
      const SEvidenceStudyModule* study = FindItem(s);
      std::vector<std::wstring> series;
      study->referencedSeries.GetKeys(series);
      for (const std::wstring& se : series) {
        const SReferencedSeriesModuleSOP* item = study->referencedSeries.FindItem(se);
        std::vector<std::wstring> sops;
        item->referencedSopSequence.GetKeys(sops);
        for (const std::wstring& sop : sops) {
          const SReferencedSOPModule* ref = item->referencedSopSequence.FindItem(sop);
          f(ref->referencedSopClassUid.Value(), ref->referencedSopInstanceUid.Value());
        }
      }
    }
  }
};

struct SKeyImageNoteModule : public SStructuredReportBaseModule {
  SKeyImageNoteModule();
  CDicomModule* CreateInstance() const override { return new SKeyImageNoteModule; }
  // The base's export, and (0008,1111) present without items when the series left it out.
  bool Export(CtnObject* object, unsigned long options) override;

  SCurrentReqProcEvidenceSequence evidence;  // (0040,A375)
  TDicomString valueType;                    // (0040,A040)
  TDicomString privateCreator;               // (0075,0010)
  TDicomInt documentCount;                   // (0075,1002)
  TDicomString categoryName;                 // (0075,10C8)
  TDicomInt pageCount;                       // (0075,10C9)
  TDicomInt currentPage;                     // (0075,10CA)
  SPrintPageLayoutModule layout;             // (0075,10CF)
  TDicomString pageBreaks;                   // (0075,10CC)
  TDicomString filmBreaks;                   // (0075,10CD)
  TDicomString scouts;                       // (0075,10CE)
  TSequenceVector<SOwnedGraffityModule> ownedGraphics;  // (0075,10C5)
  SPrintPageCellSequence cells;                         // (0075,10B0)
};
