// Build controls: the complete request for one derived series that the cube builds from its
// volume (where each output slice lies, its size, spacing, slab thickness and combination, the
// target slot, background building and its notification).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/model/orientation_3d.h"
#include "viewer/model/slice_notifier.h"

struct SBuildCtrl {
  virtual ~SBuildCtrl() = default;
  virtual std::unique_ptr<SBuildCtrl> Clone() const = 0;
  virtual void GetPlaneSize(int& width, int& height) const = 0;
  virtual int GetCount() const = 0;
  virtual void GetGeometry(int index, CSlicePosition& out) const = 0;
  virtual bool UseHalfResolution() const { return false; }

  double spacing = 0;
  double thickness = 0;
  int quality = 1;  // 1 final, 0 draft
  int kind = 0;     // 0 planar, 1 MIP, 2 curved
  int slot = 3;
  int background = 0;
  plat::ui::Hwnd window = nullptr;
  unsigned message = 0;
  unsigned wParam = 0;
  unsigned lParam = 0;
};

struct SBuildSeriesCtrl : SBuildCtrl {
  std::unique_ptr<SBuildCtrl> Clone() const override;
  void GetPlaneSize(int& w, int& h) const override {
    w = width;
    h = height;
  }
  int GetCount() const override { return static_cast<int>(frames.size()); }
  void GetGeometry(int index, CSlicePosition& out) const override;

  std::vector<C3dOrientation> frames;  // patient coordinates, origin at the first pixel
  int width = 0;
  int height = 0;
  int slabMode = 2;  // 0 maximum, 1 minimum, 2 weighted average
};

// The box is in cube millimetres.
struct SBuildMipCtrl : SBuildSeriesCtrl {
  SBuildMipCtrl() { kind = 1; }
  std::unique_ptr<SBuildCtrl> Clone() const override;
  bool UseHalfResolution() const override { return quality == 0; }
  bool Equals(const SBuildMipCtrl& other) const;

  bool drawOrientationCube = false;
  Vec3d boxMin{0, 0, 0};
  Vec3d boxMax{0, 0, 0};
};

struct SBuildCurvedSeriesCtrl : SBuildCtrl {
  SBuildCurvedSeriesCtrl() { kind = 2; }
  std::unique_ptr<SBuildCtrl> Clone() const override;
  void GetPlaneSize(int& w, int& h) const override {
    w = width;
    h = static_cast<int>(points.size());
  }
  int GetCount() const override { return sliceCount; }
  // The column vector runs from the first to the last curve point, height × spacing long.
  void GetGeometry(int index, CSlicePosition& out) const override;
  // The patient position of row i of output slice a.
  Vec3d CurvePoint(int a, int i) const;

  Vec3d columnDirection{0, 0, 0};
  std::vector<Vec3d> points;
  int width = 0;
  Vec3d stackStep{0, 0, 0};
  int sliceCount = 0;
};

// The voxel box of a MIP job in a volume of the spacing and sizes; first and end plane the
// job's range, narrowed.
struct SMipVoxelBox {
  int from[3] = {0, 0, 0};
  int to[3] = {0, 0, 0};
};
SMipVoxelBox MipVoxelBox(const SBuildMipCtrl& ctrl, double spacing, const int dims[3],
                         int firstPlane, int endPlane);
