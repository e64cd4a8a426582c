// The MPR workspace: one source series turned into a volume, its four documents (Coronal,
// Sagittal, Axial, Target), the interactive planes, the six modes, the Target's rebuild by
// mode, the two-step MIP, the exports of derived series and the open and load of a series.
// The hosting frame and the main frame's services are reached through IMprWorkspaceHost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/mip_control.h"
#include "viewer/model/spline.h"
#include "viewer/mpr/interactive_plane.h"
#include "viewer/mpr/mpr_doc.h"
#include "viewer/mpr/splitter_layout.h"
#include "viewer/mpr/target_builds.h"

// Window messages the workspace posts and receives.
inline constexpr unsigned kMprMsgSeriesReady = 1124;     // the wait for images ended
inline constexpr unsigned kMprMsgMipBuilt = 1345;        // the background MIP ended
inline constexpr unsigned kMprMsgStartMipBuild = 1346;   // the Target painted its preview
inline constexpr unsigned kMprMsgPublishSeries = 1799;   // a derived series for the main frame

// Message-box styles and answers.
inline constexpr unsigned kMprMbExclamation = 0x30;
inline constexpr unsigned kMprMbYesNo = 0x4;
inline constexpr int kMprIdYes = 6;
inline constexpr int kMprIdNo = 7;

// A source series as the workspace opens it: the cube's source face plus what the series
// answers about itself.
class IMprSourceSeries : public I3dSourceSeries {
 public:
  // The image type is ORIGINAL\PRIMARY.
  virtual bool IsOriginalPrimary() const = 0;
  // The lowest quality level loaded among the images (4 lossless).
  virtual int LowestLoadedQuality() const { return 4; }

 protected:
  ~IMprSourceSeries() = default;
};

// The series' MPR check: at least 5 images, no MIP, curved or colour source, a defined slice
// orientation, slices parallel within 1 degree of their mean normal. False with the reason.
bool CheckMprSeries(const I3dSourceSeries& series, std::wstring& reason);

// A series the workspace hands on (the Target rebuilt complete, a MIP movie, a rotating MIP):
// the build control's frames and the images' values.
struct SMprDerivedSeries {
  std::wstring seriesUid;
  std::wstring description;
  const void* sourceStudy = nullptr;
  int width = 0, height = 0;
  double pixelSpacing = 0;
  double thickness = 0;
  double rescaleIntercept = 0, rescaleSlope = 1;
  std::vector<C3dSliceOrientation> frames;
  std::vector<std::vector<short>> images;
};

// The wait-for-images request handed to the main frame.
struct SMprWaitRequest {
  const IMprSourceSeries* series = nullptr;
  int quality = 4;
  unsigned message = kMprMsgSeriesReady;
  void* wParam = nullptr;
  const IMprSourceSeries* lParam = nullptr;
};

// What the workspace needs of its hosting frame and of the main frame.
class IMprWorkspaceHost {
 public:
  // The hosting window's Close item.
  virtual void EnableClose(bool on) = 0;
  // A message box (styles above); the answer (kMprIdYes, kMprIdNo, or 1 for OK).
  virtual int MessageBox(const std::wstring& text, unsigned style) = 0;
  // The "Images quality" question: true for "Lossy".
  virtual bool AskLossySource() { return false; }
  // Posts a message to the hosting window (kMprMsgStartMipBuild, kMprMsgMipBuilt) or, for
  // kMprMsgSeriesReady, to the study's view; false when there is no window.
  virtual bool PostToWindow(unsigned message, void* wParam, const void* lParam) = 0;
  // The hosting window, for the cube's background notification; null when headless.
  virtual plat::ui::Hwnd Window() { return nullptr; }
  // The main frame's wait for images: its request id, 0 when every image is already there.
  virtual int WaitForImages(const SMprWaitRequest&) { return 0; }
  virtual void CancelWait(int) {}
  // Message 1799 to the main frame with the new series (posted, or sent when synchronous).
  virtual bool PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool synchronous) = 0;
  // The performance logger (category "Thread", level 3).
  virtual void LogValue(const wchar_t* name, double value) { (void)name, (void)value; }
  // Progress of the long operations ("Please wait ...").
  virtual IVolumeProgress* Progress() { return nullptr; }

 protected:
  ~IMprWorkspaceHost() = default;
};

// The curve of Curved and Cross Curved MPR: its points (patient mm), the view it lies in,
// the projection weights, the cross-section positions and the parallel surfaces.
struct CMprCurvedSeriesCtrl {
  C3dSpline curve;
  std::vector<C3dSpline> derived;  // the parallel curves of the curved stack
  int curveView = 2;
  double weights[2] = {1, 0};
  int editView = 4;
  int sliceCount = 3;
  double width = 70;  // mm across a cross section
  double position = 0;  // the current cross section's curve parameter
  double startPosition = 0, endPosition = 0;  // series mode
  bool seriesMode = false;
  int stepCount = 0;
  Vec3d stepVector{0, 0, 0};
  // The derived curves: the curve itself (the parallel surfaces step from it).
  void BuildDerivedCurves();
  void StepPosition(int delta, double spacing);
};

// The MIP movie definition: frames turning about the view's vertical axis.
struct CMipMovieCapturing {
  C3dOrientation frame;
  int frameCount[2] = {5, 5};
  double angle[2] = {0.5235987755982988, 1.0471975511965976};  // total turn of each kind
  void Reset(const C3dOrientation& start) { frame = start; }
  std::vector<C3dOrientation> Frames(int kind) const;
};

class CMprPaletteImpl {
 public:
  enum EMode { kStandard = 0, kSpine = 1, kCurved = 2, kCrossCurved = 3, kMultiOblique = 4, kMip = 5 };

  explicit CMprPaletteImpl(IMprWorkspaceHost& host);
  CMprPaletteImpl(const CMprPaletteImpl&) = delete;
  CMprPaletteImpl& operator=(const CMprPaletteImpl&) = delete;
  virtual ~CMprPaletteImpl();

  // ---- opening and loading ----
  virtual void OpenSeries(int, const IMprSourceSeries* series);
  // On message 1124. False on any refusal (Close is enabled again in every case).
  virtual bool LoadSeries(const IMprSourceSeries* series);
  bool CanLoadSeries(const IMprSourceSeries& series) const;
  bool HasValidGeometry(const I3dSourceSeries& series) const;
  bool IsSameStudy(const I3dSourceSeries& series) const;
  bool HasOpenedSeries() const { return m_seriesOpened; }
  void SetOpenedSeries(bool on) { m_seriesOpened = on; }
  // The study document the source came from (set by the caller before the open).
  void SetStudyDocument(const void* study) { m_studyDocument = study; }
  const void* GetSourceStudy() const { return m_cube ? m_cube->GetOwner() : nullptr; }
  // The dominant plane of the loaded source (0 coronal, 1 sagittal, 2 axial; -1 unknown).
  int GetSourceDominantPlane() const { return m_dominantPlane; }

  // ---- modes ----
  int GetMode() const { return m_mode; }
  virtual void SetMode(int mode);
  bool IsMipMode() const { return m_mode == kMip; }
  bool IsSeriesMode() const { return m_seriesMode; }
  virtual void SetSeriesMode(bool on);
  bool IsDraft() const { return m_draftCount > 0; }
  void SetDraft(bool begin);

  // ---- planes and views ----
  CInteractivePlane* GetPlane(int i) const;
  CInteractivePlane* GetBasePlane() const { return GetPlane(3); }
  CInteractivePlane* GetModePlane(int i) const;
  CInteractivePlane* GetCurrentPlane() const { return GetModePlane(3); }
  CInteractivePlane* GetActivePlane() const { return m_activePlane; }
  void SetActivePlane(CInteractivePlane* plane) { m_activePlane = plane; }
  CMprDoc* GetViewDocument(int view) const;
  void SelectReferencePair(int kind);
  void SetBaseView(int view);
  void ApplyReferencePair(int kind);
  int GetBaseView() const;
  int GetBaseViewCode() const;
  int GetReferenceView(int n) const;
  bool IsReferenceView(int i) const { return i == m_referenceView1 || i == m_referenceView2; }
  int GetOtherReferenceView(int i) const;
  int GetBaseViewChoice() const { return m_baseViewChoice; }
  void SetBaseViewChoice(int kind) { m_baseViewChoice = kind; }
  void ResetPlane(int index);
  void ResetBasePlane() { ResetPlane(3); }
  void ResetOrthogonalPlanes();
  void ApplyViewFramesToPlane(CInteractivePlane& plane);
  void ApplyViewFramesToAllPlanes();
  void LinkOrthogonalViews();
  // Gives every plane the view frames, then refreshes every document but the sender's.
  virtual void BroadcastRefresh(const CMprDoc* from, bool update);
  void RebuildViews();
  int MoveViewsToPoint(const Vec3d& point, bool includeBase);
  void MoveTargetToPoint(const Vec3d& point);

  // ---- oblique planes (Spine MPR cuts) ----
  CInteractivePlane* AddObliquePlane(const Plane3d& plane, const Vec3d& point);
  void RemoveObliquePlane(CInteractivePlane* plane);
  void RemoveAllObliquePlanes();
  CInteractivePlane* GetObliquePlane(int i) const;
  int GetObliquePlaneCount() const { return static_cast<int>(m_obliquePlanes.size()); }
  void SelectPlaneBySlice(int slice);
  const std::vector<SSlabRange>& SlabRanges() const { return m_slabRanges; }

  // ---- spacing and slabs ----
  double GetModeSpacing() const;
  double GetEffectiveSpacing() const;
  void SetSpacing(double mm);
  double GetSlabThickness() const { return m_slabThickness; }
  void SetSlabThickness(double mm);
  double GetMaxSlabThickness() const;
  void ClampSlabThickness();
  int GetSlabKind() const { return m_slabKind; }
  void SetSlabKind(int kind) { m_slabKind = kind; }
  int GetPlaneSliceCount() const { return m_planeSliceCount; }
  void SetPlaneSliceCount(int n);
  double GetBuildSpacing() const { return IsDraft() ? GetCoarseSpacing() : GetFineSpacing(); }
  double GetCoarseSpacing() const;
  double GetFineSpacing() const;
  double GetImageResolution() const { return m_imageResolution; }
  void SetImageResolution(double mm) { m_imageResolution = mm; }

  // ---- the Target ----
  // keep: 0 none, 1 the same world position, 2 the same image index.
  virtual void RebuildTarget(int plane, int keep);
  void RebuildTargetFromBasePlane(int keep) { RebuildTarget(3, keep); }
  void RebuildOrthogonalTargets(int keep);
  bool ShowTargetSeries(const SBuildCtrl* ctrl, bool resetView, bool preview);
  Vec3d GetTargetPosition() const;
  // The eight builders.
  void BuildPlaneSlice(bool fromLines, int plane);
  void BuildPlaneStack(int keep, int plane);
  void BuildSpineStacks(int keep);
  void BuildCurvedSlice();
  void BuildCurvedStack();
  void BuildCrossCurvedSlice();
  void BuildCrossCurvedStack(int keep);
  void BuildMip();
  // The two-step MIP: message 1346 starts the full build, message 1345 shows it.
  void StartPendingMipBuild();
  void OnMipBuildFinished();
  bool IsMipComplete() const { return m_mipComplete; }
  bool HasPendingMipBuild() const { return m_pendingMipBuild != nullptr; }
  void ResetMipGeometry(bool tilted);
  CMipControl& GetMipControl() { return m_mipControl; }
  void SetMipAxes(const Vec3d& dir0, const Vec3d& dir1);

  // ---- curves ----
  CMprCurvedSeriesCtrl& GetCurvedCtrl() { return m_curvedCtrl; }
  Vec3d CurvedDirection() const;
  Vec3d CurvedStepVector() const;
  void UpdateCurvedGeometry();
  void CountCurvedSteps();
  std::vector<C3dOrientation> BuildCrossCurvedFrames() const;
  void SetCurvedAxis(int kind);
  void SetCurveView(int view);
  int GetCurveView() const { return m_curvedCtrl.curveView; }
  bool GetCurvedDisplayFlag() const { return m_curvedDisplayFlag; }
  void SetCurvedDisplayFlag(bool on) { m_curvedDisplayFlag = on; }
  double GetMinimumCurvedWidth(int paneWidth, int paneHeight) const;

  // ---- exports ----
  void ExportTargetSeries();
  void BuildRotatingMipSeries();
  void BuildMipMovieSeries();
  int GetRotatingMipFrames() const { return m_rotatingMipFrames; }
  void SetRotatingMipFrames(int n) { m_rotatingMipFrames = n; }
  CMipMovieCapturing& GetMovieCapturing() { return m_movieCapturing; }
  int GetMovieFrameCount() const { return m_movieFrameCount; }
  void SetMovieFrameCount(int n) { m_movieFrameCount = n; }
  int GetCurveSliceCount() const { return m_curvedCtrl.sliceCount; }
  void SetCurveSliceCount(int n) { m_curvedCtrl.sliceCount = n; }
  int GetCurvedStepCount() const { return m_curvedCtrl.stepCount; }
  void SetMovieSelector(int selector) {
    m_movieSelector = selector;
    UpdateMovieFrameCount();
  }
  // The MIP movie preview (MIP mode only).
  void StartMipMovie();
  void StopMipMovie();
  bool IsMipMovieRunning() const { return m_mode == kMip && m_mipMovieRunning; }
  void UpdateMovieFrameCount();
  // After a resize: the cross-section width is at least GetMinimumCurvedWidth of the Target
  // pane (Cross Curved MPR rebuilds, keeping the image index).
  void EnsureCurvedWidth(int paneWidth, int paneHeight);
  int GetMovieSelector() const { return m_movieSelector; }
  // Stamps an identifier and hands the series to the main frame.
  bool PublishSeries(std::unique_ptr<SMprDerivedSeries> series, bool synchronous);

  // ---- the sculpt contour drawn on the Target (mm in the MIP view frame) ----
  std::vector<S2dPoint>& GetContour() { return m_contour; }
  void ClearContour() { m_contour.clear(); }

  // ---- the splitter ----
  SMprSplitterLayout& GetSplitter() { return m_splitter; }
  bool GetSplitterLayoutFlag() const { return m_splitterLayoutFlag; }
  // "New spine cut" (33197) and "Edit curve" (33205) are shown.
  bool IsSpineCutToolShown() const { return m_mode == kSpine; }
  bool IsEditCurveToolShown() const { return m_mode == kCurved || m_mode == kCrossCurved; }

  C3dCube* GetCube() const { return m_cube.get(); }
  const IMprSourceSeries* GetRequestedSeries() const { return m_requestedSeries; }
  void DetachView(int i);
  void DetachAllViews();
  void DetachTargetView() { DetachView(3); }
  void EnforceMinimumSize(plat::ui::Rect& rect, bool fromLeft, bool fromTop) const;

 private:
  void CreateView(std::unique_ptr<CMprSeries> series, int kind);
  void ApplyPlaneDefaults(CInteractivePlane& plane);
  SBuildMipCtrl MipCtrlFor(double pixelSize, int quality) const;
  bool ExportCtrl(const SBuildCtrl& ctrl, const wchar_t* description);
  Vec3d CubeSize() const;
  C3dOrientation CubeFrame() const { return m_cube->volume.cubeToWorld; }

  IMprWorkspaceHost& m_host;
  int m_waitRequestId = 0;
  bool m_seriesModeByMode[6] = {false, false, false, false, false, false};
  double m_imageResolution = 1.0;
  double m_slabThickness = 0.0;
  double m_standardSpacing = 1.0;
  int m_slabKind = 2;
  double m_spineSpacing = 1.0;
  int m_planeSliceCount = 5;
  double m_curvedSpacing = 1.0;
  double m_crossCurvedSpacing = 1.0;
  int m_rotatingMipFrames = 16;
  double m_multiObliqueSpacing = 1.0;
  std::unique_ptr<CMprDoc> m_docs[4];
  SMprSplitterLayout m_splitter;
  bool m_splitterLayoutFlag = true;
  std::unique_ptr<C3dCube> m_cube;
  std::unique_ptr<CObliqueInteractivePlane> m_orthogonal[3];
  std::unique_ptr<CInteractivePlane> m_basePlane;
  std::vector<std::unique_ptr<CInteractivePlane>> m_obliquePlanes;
  CMprCurvedSeriesCtrl m_curvedCtrl;
  CMipControl m_mipControl;
  int m_mode = kStandard;
  bool m_seriesOpened = false;
  bool m_seriesMode = false;
  int m_draftCount = 0;
  bool m_skipDisplayCarryOver = true;
  bool m_mipComplete = false;
  std::unique_ptr<SBuildMipCtrl> m_pendingMipBuild;
  std::vector<SSlabRange> m_slabRanges;
  int m_referenceView1 = 0, m_referenceView2 = 1;
  const void* m_studyDocument = nullptr;
  int m_movieSelector = 1;
  int m_movieFrameCount = 5;
  CMipMovieCapturing m_movieCapturing;
  CInteractivePlane* m_activePlane = nullptr;
  std::uint64_t m_loadStartTick = 0;
  const IMprSourceSeries* m_requestedSeries = nullptr;
  int m_baseViewChoice = 0;
  int m_derivedCount = 0;
  std::vector<S2dPoint> m_contour;
  bool m_curvedDisplayFlag = false;
  int m_dominantPlane = -1;
  bool m_mipMovieRunning = false;
};
