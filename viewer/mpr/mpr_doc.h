// The MPR documents: the image series a view of the workspace shows (one of the cube's three
// orthogonal stacks, or the images of a target slot as the cube built them) and the document
// of each view, with paging, zoom and the cross-reference records among the plane views.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/model/data_cube.h"
#include "viewer/model/orientation_3d.h"

// The images of one view: an orthogonal stack of the cube (planes 0..2 read from the voxels)
// or a target slot's images as they were when the series was taken. A series keeps a copy of
// every image it handed out, so a target view still shows it after the cube built newer
// targets; only a series that is still the slot's current target builds images it lacks.
class CMprSeries {
 public:
  // The cube's orthogonal stack of kind 0..2.
  static std::unique_ptr<CMprSeries> Orthogonal(C3dCube& cube, int kind);
  // The slot's current target; null when the cube has none (or its background build runs).
  static std::unique_ptr<CMprSeries> Target(C3dCube& cube, int slot);

  int GetImageCount() const { return static_cast<int>(m_frames.size()); }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  double GetPixelSpacing() const { return m_spacing; }
  bool IsTarget() const { return m_target; }
  int GetSlot() const { return m_slot; }
  // The frame of image i: origin at its first pixel, rows along axis 0 (patient mm).
  const C3dSliceOrientation& Frame(int index) const { return m_frames[static_cast<std::size_t>(index)]; }
  CSlicePosition Geometry(int index) const;
  // Image i's values (width × height); false when they do not exist (a retired target image
  // that was never built, or an index out of range).
  bool Pixels(int index, std::vector<short>& out) const;
  // The same without a copy: the series' own image, null when it does not exist.
  const std::vector<short>* Image(int index) const;
  // The index of the image whose plane lies nearest the point; -1 without images.
  int FindNearestImage(const Vec3d& point) const;
  // Whether the cube's slot still holds this series' images.
  bool IsCurrent() const;
  // A final MIP image's depth points while the series is current; null otherwise.
  const CMipTriangulationData* Depth(int index) const;

 private:
  CMprSeries() = default;
  C3dCube* m_cube = nullptr;
  int m_slot = 0;
  bool m_target = false;
  int m_width = 0, m_height = 0;
  double m_spacing = 0;
  std::vector<C3dSliceOrientation> m_frames;
  std::uint64_t m_generation = 0;
  mutable std::vector<std::vector<short>> m_copies;
};

class CMprPaletteImpl;

// The document of one MPR view: its series, one image per page, the shown image, the display
// state (window, zoom, pan, inversion), the draft and preview flags, and the cross-reference
// records of the plane documents.
class CMprDoc {
 public:
  // plane: 0 coronal, 1 sagittal, 2 axial, 3 target (the view's plane; 4 none).
  CMprDoc(std::unique_ptr<CMprSeries> series, int plane);
  CMprDoc(const CMprDoc&) = delete;
  CMprDoc& operator=(const CMprDoc&) = delete;
  virtual ~CMprDoc() = default;

  void SetWorkspace(CMprPaletteImpl* workspace) { m_workspace = workspace; }
  CMprPaletteImpl* GetWorkspace() const { return m_workspace; }
  // Replaces the series; the shown image becomes 0.
  void SetSequence(std::unique_ptr<CMprSeries> series);
  CMprSeries* GetSequence() const { return m_series.get(); }
  int GetPlane() const { return m_plane; }
  // "Coronal", "Sagittal", "Axial", "Target"; empty for other planes.
  std::wstring GetPlaneName() const;
  // The page of the image nearest the point; -1 without a series.
  int PageOfNearestImage(const Vec3d& point) const;

  int GetImageCount() const { return m_series ? m_series->GetImageCount() : 0; }
  int GetCurrentIndex() const { return m_current; }
  // Clamped to the series; false when the index did not change.
  bool SetCurrentIndex(int index);
  // The shown image's frame; false without one.
  bool GetCurrentFrame(C3dSliceOrientation& out) const;
  // The study document's page scroll: moves the shown image by delta, clamped.
  void ScrollPages(int delta);
  // The MPR page scroll: chooses the plane step, the target step or the plain scroll by the
  // workspace's mode and the document's plane, with the direction rule.
  void OnPageScroll(int delta);

  // Cross references: the frames of the other plane documents' shown images.
  void ClearCrossReferences() { m_crossReferences.clear(); }
  void AddCrossReferenceFrom(const CMprDoc& other);
  const std::vector<C3dSliceOrientation>& CrossReferences() const { return m_crossReferences; }

  // Display state.
  double zoom = 1.0;
  double panX = 0.5, panY = 0.5;
  bool inverted = false;
  double windowCentre = 0;
  double windowWidth = 0;  // 0: the full 16-bit range of the image
  bool draft = false;
  bool preview = false;
  // Renders the shown image through the window into 8-bit grey (width × height); false
  // without an image.
  bool RenderGrey(std::vector<std::uint8_t>& out, int& width, int& height) const;
  // Set by the workspace whenever the document should repaint.
  int refreshCount = 0;

 private:
  CMprPaletteImpl* m_workspace = nullptr;
  std::unique_ptr<CMprSeries> m_series;
  int m_plane;
  int m_current = 0;
  std::vector<C3dSliceOrientation> m_crossReferences;
  // The window's table of every 16-bit value, made again when the window changes.
  mutable std::vector<std::uint8_t> m_greyTable;
  mutable double m_tableCentre = 0, m_tableWidth = -1;
  mutable bool m_tableInverted = false;
};

// One grey value through a window (centre, width > 0), as the documents render it.
std::uint8_t MprWindowGrey(int value, double centre, double width, bool inverted);
