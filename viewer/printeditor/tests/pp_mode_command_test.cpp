// The add-to-print-page mode among the radio-style mode commands.
#include "viewer/printeditor/pp_mode_command.h"

#include <gtest/gtest.h>

#include "viewer/model/tests/headless.h"

namespace {

TEST(PPModeCommand, ActiveOnlyWithTheShownPrintPageAndExclusive) {
  model_test::Headless();
  CCommandList list;
  CRadioCommandID other(33001, &list);
  CPrintPreviewModeCmd mode(&list);
  EXPECT_EQ(mode.GetCommandID(), 32932u);
  // ThreadProc is what makes a command active here. The assert ends the test at once if that
  // fails, because the later checks that other stays or goes mean something only from an active
  // start.
  other.ThreadProc();
  ASSERT_TRUE(other.IsActive());
  EXPECT_FALSE(ChooseAddToPrintPageMode(list, false)) << "no print page shown: nothing changes";
  EXPECT_TRUE(other.IsActive());
  EXPECT_TRUE(ChooseAddToPrintPageMode(list, true));
  EXPECT_TRUE(mode.IsActive());
  EXPECT_FALSE(other.IsActive()) << "one mode at a time";
  EXPECT_TRUE(ChooseAddToPrintPageMode(list, true)) << "chosen again it stays active";
  EXPECT_TRUE(mode.IsActive());
  CCommandList empty;
  // The list holds no mode command to activate, so the call returns false although a print page is
  // shown.
  EXPECT_FALSE(ChooseAddToPrintPageMode(empty, true));
}

}  // namespace
