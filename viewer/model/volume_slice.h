// Slices computed from a volume: one slice of the volume in one plane at one index, computed
// the first time it is drawn or loaded; the targets of a reformat, whose flips and turns wait
// until their pixels exist; the maximum-intensity projection and curved targets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/waitable.h"
#include "viewer/model/local_slice.h"

class C3dSliceTarget;

// The volume as the computed slices reach it (the volume data model implements it). Plane
// codes are the volume's; 3 is the projection and curved targets' plane.
class I3dSliceVolume {
 public:
  virtual ~I3dSliceVolume() = default;
  // Columns and rows of a slice in the plane.
  virtual void GetSliceSize(int plane, int& columns, int& rows) = 0;
  // Bytes of one slice in the plane (16-bit samples).
  virtual std::uint32_t GetSliceBytes(int plane) = 0;
  // Spacing between columns and between rows in the plane.
  virtual void GetSliceSpacing(int plane, double& x, double& y) = 0;
  virtual CSlicePosition GetSlicePosition(int plane, int index) = 0;
  // Writes the slice of the plane at the index (signed 16-bit samples, top-down rows).
  virtual bool ComputeSlice(int plane, int index, std::uint8_t* memory, std::uint32_t bytes) = 0;
  // Writes a target's pixels for the plane and index.
  virtual bool ComputeTarget(C3dSliceTarget& target, int plane, int index, std::uint8_t* memory,
                             std::uint32_t bytes) = 0;
};

class C3dSlice : public CLocalSlice {
 public:
  // volume: not owned; plane: the volume's plane code.
  C3dSlice(const SServerZavazuInfo& location, I3dSliceVolume* volume, int plane);
  ~C3dSlice() override;

  // The slice's record from the volume: its size and spacing for the plane, image number the
  // study information's image index, the pixel kind, 16 bits signed, now, "DERIVED". False
  // without a volume.
  virtual bool InitFromVolume(const SImageIdentity& study, int pixelKind);
  virtual void SetRescale(double intercept, double slope, bool applies, const std::wstring& text);
  // The volume's slice byte size for the plane differs from the pixel layer's.
  virtual bool VolumeSizeChanged();
  virtual bool ResizeToVolume();
  // The volume writes the pixels; the slice counts as computed.
  virtual bool ComputePixels();

  // Drawing tries the computation lock and never waits: while another thread computes it
  // answers the bitmap drawn last.
  SliceBitmap* GetDisplayBitmap() override;
  SliceBitmap* RenderRegion(const plat::ui::Rect& viewRect, const plat::ui::Size& viewSize,
                            const plat::ui::Size& displayedSize) override;
  // Computes the pixels when they are not yet (waiting for the computation lock).
  bool StartLoadImage(int level) override;
  void CopyDisplayStateFrom(const CImageModel& other) override;
  // The section is kept; no key is read.
  void SetControlSection(std::unique_ptr<CControlSectionModel> section) override;

  bool IsComputed() const { return m_computed; }
  int GetPlane() const { return m_plane; }
  I3dSliceVolume* GetVolume() const { return m_volume; }

 protected:
  // The first update's geometry from the volume: spacing, position and orientation.
  void UpdateFirstGeometry() override;
  // Computes under the computation lock (held by the caller).
  virtual bool ComputeLocked();
  // Loads now: computes when needed, waiting for the lock.
  bool ComputeNow();

  I3dSliceVolume* m_volume;
  int m_plane;
  plat::Mutex m_computeLock;
  std::atomic<bool> m_computed{false};
};

class C3dSliceTarget : public C3dSlice {
 public:
  C3dSliceTarget(const SServerZavazuInfo& location, I3dSliceVolume* volume, int plane)
      : C3dSlice(location, volume, plane) {}

  void DetachVolume();
  // Width and height without the pending rotation.
  int GetStoredWidth() const { return C3dSlice::GetWidth(); }
  int GetStoredHeight() const { return C3dSlice::GetHeight(); }
  // Exchanged while the pixels are not computed and a turn is pending.
  int GetWidth() const override;
  int GetHeight() const override;
  // Done at once when computed; queued otherwise (a turn toggles the pending rotation).
  void FlipHorizontally() override;
  void FlipVertically() override;
  void TurnQuarter() override;
  // As a computed slice's; from another target also its size, geometry and pixel format.
  void CopyDisplayStateFrom(const CImageModel& other) override;
  bool IsRotationPending() const { return m_rotationPending; }
  std::size_t GetDeferredCount() const;

 protected:
  // The volume computes the target, then the queued operations run in order.
  bool ComputeLocked() override;

 private:
  enum Operation { FLIP_HORIZONTAL, FLIP_VERTICAL, TURN_QUARTER };
  std::vector<Operation> m_deferred;
  bool m_rotationPending = false;
};

// Targets in plane 3 whose per-image option value is always 0.
class C3dSliceTargetMip : public C3dSliceTarget {
 public:
  C3dSliceTargetMip(const SServerZavazuInfo& location, I3dSliceVolume* volume)
      : C3dSliceTarget(location, volume, 3) {}
  int GetImageOption() const override { return 0; }
};

class C3dSliceTargetCurved : public C3dSliceTarget {
 public:
  C3dSliceTargetCurved(const SServerZavazuInfo& location, I3dSliceVolume* volume)
      : C3dSliceTarget(location, volume, 3) {}
  int GetImageOption() const override { return 0; }
};
