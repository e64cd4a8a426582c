// The MPR "Views" command over a recording workspace: the actions and the item states by mode.
#include <gtest/gtest.h>

#include <string>

#include "viewer/mpr/views_command.h"

namespace {

// Records the setter calls in one string, so a test checks which calls were made and in what
// order. Apart from the curved flag, the setters leave the fields alone: mode, curveView and
// baseCode hold what the test puts there.
struct SWorkspace : IMprViewsWorkspace {
  int mode = 0, curveView = 0, baseCode = 0;
  bool curved = false;
  std::string log;
  int GetMode() const override { return mode; }
  int GetCurveView() const override { return curveView; }
  int GetBaseViewCode() const override { return baseCode; }
  void SetCurveView(int v) override { log += "curve" + std::to_string(v) + " "; }
  void SetBaseViewChoice(int c) override { log += "base" + std::to_string(c) + " "; }
  void ApplyReferencePair(int k) override { log += "pair" + std::to_string(k) + " "; }
  bool GetCurvedDisplayFlag() const override { return curved; }
  void SetCurvedDisplayFlag(bool on) override { curved = on; log += on ? "display1 " : "display0 "; }
  void BroadcastRefresh() override { log += "refresh "; }
};

// Mode 2 moves the curve before the base view is chosen, modes 0 and 4 apply the reference pair
// first, and mode 1 sets the base view alone. The curve number runs opposite to the base code:
// axial is curve 2 but base 0.
TEST(MprViewsCommand, ActionsByMode) {
  struct Case {
    int mode;
    std::uint32_t id;
    const char* log;
  };
  const Case cases[] = {
      {2, kMprViewAxial, "curve2 base0 "},      {2, kMprViewSagittal, "curve1 base1 "},
      {2, kMprViewCoronal, "curve0 base2 "},    {0, kMprTargetSeries, "pair0 base0 "},
      {4, kMprViewCoronal, "pair2 base2 "},     {1, kMprViewSagittal, "base1 "},
      {5, kMprCurvedDisplay, "display1 refresh "},
  };
  for (const Case& c : cases) {
    // A new workspace for each row keeps the log and the curved flag of one command out of the
    // next.
    SWorkspace w;
    w.mode = c.mode;
    EXPECT_TRUE(ExecuteMprViewsCommand(&w, c.id));
    EXPECT_EQ(w.log, c.log) << c.mode << " " << c.id;
  }
  SWorkspace w;
  // An unknown id and a null workspace both answer false.
  EXPECT_FALSE(ExecuteMprViewsCommand(&w, 1));
  EXPECT_FALSE(ExecuteMprViewsCommand(nullptr, kMprViewAxial));
}

TEST(MprViewsCommand, ItemStatesByMode) {
  struct Case {
    int mode;
    std::uint32_t id;
    bool checked, enabled;
  };
  // Curve in the sagittal view (1); base view coronal (code 2); curved display on.
  const Case cases[] = {
      {2, kMprViewSagittal, true, true},  {2, kMprViewAxial, false, true},
      {2, kMprTargetSeries, true, true},  {2, kMprCurvedDisplay, true, true},
      {0, kMprViewCoronal, true, true},   {0, kMprViewSagittal, false, true},
      {0, kMprTargetSeries, true, true},  {4, kMprTargetSeries, false, false},
      {4, kMprViewCoronal, true, true},   {0, kMprCurvedDisplay, false, true},
  };
  for (const Case& c : cases) {
    SWorkspace w;
    w.mode = c.mode;
    w.curveView = 1;
    w.baseCode = 2;
    w.curved = true;
    // The flags start as unchecked and enabled, so a row expecting exactly that also covers an
    // item the update leaves untouched, such as the curved display in mode 0, which stays
    // unchecked although the flag is on.
    bool checked = false, enabled = true;
    UpdateMprViewsCommand(&w, c.id, checked, enabled);
    EXPECT_EQ(checked, c.checked) << c.mode << " " << c.id;
    EXPECT_EQ(enabled, c.enabled) << c.mode << " " << c.id;
  }
  // Spine, Cross Curved and MIP: the view items and "MPR Target Series" are disabled.
  for (int mode : {1, 3, 5})
    for (std::uint32_t id : {kMprViewAxial, kMprViewSagittal, kMprViewCoronal, kMprTargetSeries}) {
      // Because enabled starts as true, a false here shows that the update wrote it.
      SWorkspace w;
      w.mode = mode;
      bool checked = false, enabled = true;
      UpdateMprViewsCommand(&w, id, checked, enabled);
      EXPECT_FALSE(enabled) << mode << " " << id;
    }
}

}  // namespace
