// The print-page document: the images of one print page arranged in cells on pages after the
// page's layout, with scout cells, cross-reference lines, blocks and the batch scopes that
// group many cell changes into one update of the views.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/model/geometry.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/print/print_page.h"
#include "viewer/views/zor2_doc.h"


// One cross-reference line on a cell's image, in the image's pixel coordinates.
struct SPPCrossRefLine {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::wstring label;
  double shade = 0.8;
  bool flag = false;    // drawn by a cross-reference holder
  bool source = false;  // set by the cross-reference tool
};

// An image plane in patient space: origin of the first pixel's centre, unit row and column
// directions, spacing between columns and between rows (mm), columns and rows.
struct SPPImagePlane {
  S3dPoint origin, row, column;
  double columnSpacing = 0, rowSpacing = 0;
  int columns = 0, rows = 0;
  bool IsValid() const { return columns > 0 && rows > 0 && columnSpacing > 0 && rowSpacing > 0; }
};

// The line where another plane cuts the image plane, clipped to the image's pixel extent
// [0, columns] × [0, rows]; false when the planes do not cross the image.
bool IntersectImagePlanes(const SPPImagePlane& image, const SPPImagePlane& other,
                          SPPCrossRefLine& line);

// What the document asks of a cell's image beyond the envelope's own answers. The model's
// image supplies these; the default face answers from the envelope and knows no geometry.
class IPPImageFacts {
 public:
  virtual ~IPPImageFacts() = default;
  virtual std::wstring ImageId(const CImageEnvelope& image);
  virtual std::wstring SeriesUid(const CImageEnvelope& image);
  virtual std::wstring StudyId(const CImageEnvelope& image);
  // The zavazuion number of the image's source study (empty when unknown).
  virtual std::wstring ZavazuionNumber(const CImageEnvelope& image);
  // The image's index in its series (from 0), -1 when unknown.
  virtual int IndexInSeries(const CImageEnvelope& image);
  // Millimetres per pixel, 0 when the image is not calibrated.
  virtual double PixelSpacing(const CImageEnvelope& image);
  virtual bool GetPlane(const CImageEnvelope& image, SPPImagePlane& plane);
  // A new envelope showing the same image with its display state (for copies into cells).
  virtual std::unique_ptr<CImageEnvelope> CopyEnvelope(const CImageEnvelope& image);
  virtual std::wstring StudyUid(const CImageEnvelope& image);
  // The image's window-levelled 8-bit grey pixels, rows from the top (null when it has none).
  virtual const std::uint8_t* GetGreyPixels(const CImageEnvelope& image, int& width,
                                            int& height);
  // A new envelope of the study's image: first in the series of that UID, then in any series
  // of the study (the series found is told); null when the study or image is not known.
  virtual std::unique_ptr<CImageEnvelope> FindImage(const std::wstring& studyUid,
                                                    const std::wstring& seriesUid,
                                                    const std::wstring& imageId,
                                                    std::wstring* foundSeriesUid);
};

// A cell whose stored image is not available ("Image not available"): it keeps the stored
// record, which storing writes back unchanged.
class CEmptyImageEnvelopeWithImage : public CEmptyImageEnvelope {
 public:
  CEmptyImageEnvelopeWithImage(std::wstring text, const SPrintPageCell& record)
      : m_text(std::move(text)), m_record(record) {}
  const std::wstring& GetText() const { return m_text; }
  const SPrintPageCell& GetRecord() const { return m_record; }

 private:
  std::wstring m_text;
  SPrintPageCell m_record;
};
void SetPPImageFacts(IPPImageFacts* facts);
IPPImageFacts& GetPPImageFacts();

// What the document tells its views: the begin and end of a run of cell changes (kind 0 and 1
// of the sequence event), the page layout event, a design-mode change and the page pane's
// page-change handling after a batch.
class IPPDocViews {
 public:
  virtual ~IPPDocViews() = default;
  virtual void OnSequenceBegin(int cellCount) { (void)cellCount; }
  virtual void OnSequenceEnd(int cellCount) { (void)cellCount; }
  virtual void OnPageLayout(int cellsPerPage) { (void)cellsPerPage; }
  virtual void OnDesignModeChanged(void* sender, bool on) {
    (void)sender;
    (void)on;
  }
  virtual void OnPagePaneChanged() {}
  // The view's selection: whether a cell is selected, and clearing it.
  virtual bool IsCellSelected(int cell) {
    (void)cell;
    return false;
  }
  virtual void ClearSelection() {}
};

class CPPDoc : public CZor2Doc {
 public:
  // Scope flags of the scout-cell operations.
  enum ScoutScope : unsigned {
    kThisSeries = 0x1,
    kAllSeries = 0x2,
    kStartAtTarget = 0x4,
    kStartAtScope = 0x8,
    kEmpty = 0x10,
    kSameImage = 0x20,
    kOtherImage = 0x40,
    kSameImageDefault = 0x80,
    kOtherImage2 = 0x100,
    kMoveSource = 0x200,
  };

  explicit CPPDoc(CPrintPageImpl* page);
  ~CPPDoc() override;
  CPPDoc(const CPPDoc&) = delete;
  CPPDoc& operator=(const CPPDoc&) = delete;

  void OnCloseDocument() override;

  // ---- queries
  CPrintPageImpl* GetPrintPage() const { return m_printPage; }
  CPPLayout* GetLayout() const;
  int GetCellsPerPage() const;
  int GetCellCount() const { return static_cast<int>(m_cells.size()); }
  int PageCount() const;
  int LastPageIndex() const;
  int GetCurrentPage() const { return m_currentPage; }
  bool IsEmpty() const { return PageCount() == 1; }
  CImageEnvelope* GetCell(int index) const;
  CImageEnvelope* GetPageCell(int position) const;
  int CellIndex(int position) const { return m_currentPage * GetCellsPerPage() + position; }
  // A cell holds an image, or annotations.
  bool HoldsImage(int index) const;
  bool IsCellUsed(int index) const;
  bool IsPageEmpty(int page) const;
  bool IsScoutCell(int index) const;
  bool IsFilledScoutCell(int index) const;
  bool IsEmptyScoutCell(int index) const;
  int GetScoutValue(int index) const;
  void SetScoutMark(int index, bool scout, int value);
  void SetCellAnnotations(int index, int count);
  bool AllImagesCalibrated() const;
  const std::vector<SPPCrossRefLine>* GetCrossRefLines(int index) const;
  // The studies other than the page's own whose images the cells show, in order of arrival,
  // with their cell counts; the page study's zavazuion number is set by the application.
  const std::vector<std::pair<std::wstring, int>>& GetForeignStudies() const {
    return m_foreignStudies;
  }
  int FindForeignStudy(const std::wstring& number) const;
  void SetPageStudyNumber(const std::wstring& number) { m_pageStudyNumber = number; }
  // The study identifier of the application's first study slot (set by the application).
  void SetCurrentStudyId(const std::wstring& id) { m_currentStudyId = id; }
  // On a comparison layout every image; else an image of the current study (without case).
  bool IsCurrentStudyImage(const CImageEnvelope& image) const;
  // A drop from a document of the source study: allowed into a document without a study, and
  // from another study only on a comparison layout; a source without a study is refused.
  bool AcceptsDropFromStudy(const std::wstring& sourceStudyId) const;

  // ---- navigation
  bool GoToPage(int page);
  void Refresh() { RefreshViews(); }

  // ---- layout
  // Copies the layout into the print page when it differs and tells the views.
  void ApplyLayout(const CPPLayout& layout);
  // Resizes to whole pages of `cells` (negative: the current count), compacts and rebuilds the
  // lines of all pages.
  void SetCellsPerPage(int cells);

  // ---- modification, title, design mode
  void SetModifiedFlag(plat::ui::win::BOOL modified = plat::ui::win::TRUE) override;
  void UpdateTitle() override;
  bool IsLoading() const { return m_loading; }
  void SetLoading(bool on) { m_loading = on; }
  bool IsDesignMode() const { return m_designMode; }
  void SetDesignMode(void* sender, bool on);
  bool IsBatchUpdate() const { return m_batchUpdate; }

  // ---- placing (the cells take ownership)
  // Puts the image into the cell (growing the document by whole pages), replacing what it
  // held; the cell keeps its scout mark.
  bool SetCellImage(int index, std::unique_ptr<CImageEnvelope> image);
  // Places copies of the images after the last used cell or, as a new block, from the
  // trailing empty page on, keeping the layout's scout positions free on every page of the
  // block; the first cell used, -1 when nothing was placed.
  int AddImages(const std::vector<const CImageEnvelope*>& images, bool asNewBlock);
  // A series' images (in order) under a check scope: at the outermost scope a true-size layout
  // warns once when an image is not calibrated (unless quiet).
  int AddSequence(const std::vector<const CImageEnvelope*>& images, bool asNewBlock);
  void SetQuiet(bool on) { m_quiet = on; }
  // Marks the layout's scout positions from the cell on over n cells as scout cells.
  void MarkBlockScouts(int cell, int n);
  bool IsScoutPosition(int position) const;

  // ---- scout cells and removal
  bool SetScoutCells(const CImageEnvelope& source, int cell, unsigned flags);
  // The content of another cell of this document; with 0x200 it moves (the source cell is
  // emptied when it is not itself a target), else it is copied.
  bool SetScoutCellsFromCell(int sourceCell, int cell, unsigned flags);
  bool DeleteScoutCells(int position, unsigned flags);
  bool DeleteCell(int cell);
  void DeletePages(int first, int end);
  int RemoveSequenceImages(const std::wstring& seriesUid);
  void ClearDocument(bool keepPage);
  void Compact();

  // ---- storing and loading
  // Into the target, or the bound page when it is null (false with neither).
  bool StoreToPrintPage(CPrintPageImpl* target = nullptr);
  // Binds the page and rebuilds the document from its stored cells; missing images become
  // placeholders.
  bool LoadPrintPage(CPrintPageImpl* page);
  bool ReloadPrintPage(CPrintPageImpl* page) { return LoadPrintPage(page); }
  bool BuildCell(const SPrintPageCell& record);
  // Retries the placeholders (all of them the first time, else those of the image; with
  // `limited`, at most 5 a call); whether a cell was rebuilt.
  bool ReloadPlaceholders(const std::wstring& imageId, bool limited);
  bool LoadImageCells(const std::wstring& imageId);
  // Applies a layout template to the page (keeping what the document holds) and reloads.
  bool ApplyTemplate(CPrintPageImpl* page, const CPPLayout& layout);
  bool IsPlaceholder(int index) const;

  // ---- cross-reference lines, true size
  int UpdateCrossReferences(int firstPage, int endPage, bool respectBatch);
  void RebuildAllCrossReferences() { UpdateCrossReferences(0, PageCount(), true); }
  bool IsCrossReferenceHolder(int index) const;
  void SetCrossReferenceSource(int position, bool flag);
  // The zoom that shows the image true size in the cell at the page position whose viewport
  // is cellWidth pixels wide; 1 when it cannot be computed.
  double TrueSizeZoom(const CImageEnvelope& image, int position, int cellWidth) const;

  // The zoom of every cell's image follows a resize of the cells: the named cell's image keeps
  // its visible extent in the new size (width × height); without a known earlier size every
  // image fits the new size.
  void ScaleCellsOnResize(int cell, int width, int height);
  // The size of the viewport that shows a cell (told by the page pane).
  void SetCellViewportSize(int index, int width, int height);
  plat::ui::Size GetCellViewportSize(int index) const;

  // The display-state message of a cell's image: kind 0 saves its state (once) and applies the
  // zoom and the pan from `from` to `to`; kind 1 restores the saved state. Both mark the
  // document modified; false for other kinds or without an image.
  bool OnDisplayStateMessage(CImageEnvelope* image, int kind, double zoom, plat::ui::Point from,
                             plat::ui::Point to);

  // ---- the views
  void AddViewListener(IPPDocViews* views);
  void RemoveViewListener(IPPDocViews* views);

  // Batch update: nested scopes send one begin and one end to the views.
  class CPPBatchUpdate {
   public:
    explicit CPPBatchUpdate(CPPDoc& doc);
    ~CPPBatchUpdate();
    CPPBatchUpdate(const CPPBatchUpdate&) = delete;
    CPPBatchUpdate& operator=(const CPPBatchUpdate&) = delete;

   private:
    CPPDoc& m_doc;
    bool m_previous;
  };
  // Applies another layout for the scope's life (printing with a template), then the page's
  // own again.
  class CPPTemporaryLayout {
   public:
    CPPTemporaryLayout(CPPDoc& doc, const CPPLayout& layout);
    ~CPPTemporaryLayout();
    CPPTemporaryLayout(const CPPTemporaryLayout&) = delete;
    CPPTemporaryLayout& operator=(const CPPTemporaryLayout&) = delete;

   private:
    CPPDoc& m_doc;
    std::unique_ptr<CPPLayout> m_saved;
  };
  // Check scope: the interactive checks run in the outermost scope only.
  class CPPCheckBeforeAdd {
   public:
    explicit CPPCheckBeforeAdd(CPPDoc& doc);
    ~CPPCheckBeforeAdd();
    CPPCheckBeforeAdd(const CPPCheckBeforeAdd&) = delete;
    CPPCheckBeforeAdd& operator=(const CPPCheckBeforeAdd&) = delete;
    static bool IsOutermost();

   private:
    CPPDoc& m_doc;
  };

 private:
  struct SCell {
    std::unique_ptr<CImageEnvelope> image;
    bool scout = false;
    int scoutValue = 0;
    int annotations = 0;
    std::vector<SPPCrossRefLine> lines;
    int viewportWidth = 0, viewportHeight = 0;
  };
  struct SPage {
    int annotations = 0;
  };

  void Resize(int cellCount);
  void AddEmptyPage() { Resize(GetCellCount() + GetCellsPerPage()); }
  void SendBegin();
  void SendEnd();
  void ForEachView(const std::function<void(IPPDocViews&)>& fn);
  // The walk [start, end) of a scout operation around the target, and the target's value;
  // false without a scope.
  bool ScoutWalk(int target, unsigned& flags, int& start, int& end) const;
  bool Qualifies(int cell, int target, unsigned flags, bool targetFirst) const;
  std::wstring ImageIdOf(int index) const;
  void ClearCell(int index);

  CPrintPageImpl* m_printPage = nullptr;
  std::vector<SCell> m_cells;
  std::vector<SPage> m_pages;
  int m_currentPage = 0;
  bool m_loading = true;
  bool m_designMode = false;
  bool m_batchUpdate = false;
  bool m_quiet = false;
  bool m_reloadAll = true;
  std::wstring m_title;
  std::vector<IPPDocViews*> m_views;
  std::vector<std::pair<std::wstring, int>> m_foreignStudies;
  std::wstring m_pageStudyNumber;
  std::wstring m_currentStudyId;
  struct SSavedState {
    double zoom, panX, panY;
    bool fit;
  };
  std::map<const CImageEnvelope*, SSavedState> m_savedStates;

  void CountForeign(const CImageEnvelope* image, int delta);
};
