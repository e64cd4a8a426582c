// The "Views" menu of the MPR window ("Axial", "Sagittal", "Coronal", "MPR Target Series") and
// the curved-display toggle: which orthogonal view is the base view, or in Curved MPR which
// view holds the curve, with the check marks of the current choice.
#pragma once

#include <cstdint>

// The workspace operations the views command uses.
class IMprViewsWorkspace {
 public:
  virtual ~IMprViewsWorkspace() = default;
  virtual int GetMode() const = 0;
  virtual int GetCurveView() const = 0;
  virtual int GetBaseViewCode() const = 0;  // 0 axial, 1 sagittal, 2 coronal
  virtual void SetCurveView(int view) = 0;
  virtual void SetBaseViewChoice(int code) = 0;
  virtual void ApplyReferencePair(int kind) = 0;
  virtual bool GetCurvedDisplayFlag() const = 0;
  virtual void SetCurvedDisplayFlag(bool on) = 0;
  virtual void BroadcastRefresh() = 0;
};

inline constexpr std::uint32_t kMprViewAxial = 33126;
inline constexpr std::uint32_t kMprViewSagittal = 33127;
inline constexpr std::uint32_t kMprViewCoronal = 33128;
inline constexpr std::uint32_t kMprTargetSeries = 33413;
inline constexpr std::uint32_t kMprCurvedDisplay = 33206;

// Runs the command; false for an id that is not one of the five or without a workspace.
bool ExecuteMprViewsCommand(IMprViewsWorkspace* workspace, std::uint32_t id);
// The item's check mark and enabling; both stay as given where the item leaves them unchanged.
void UpdateMprViewsCommand(const IMprViewsWorkspace* workspace, std::uint32_t id, bool& checked,
                           bool& enabled);
