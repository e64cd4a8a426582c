// The cross-reference tool hands back the tool that was active before it.
#include "viewer/printeditor/pp_cross_ref_command.h"

#include <gtest/gtest.h>

#include "viewer/model/tests/headless.h"

namespace {

TEST(PPCrossRefCommand, EndingBringsThePreviousToolBack) {
  model_test::Headless();
  CCommandList list;
  CCommandID scroll(32790, &list), zoom(32794, &list), pan(33013, &list);
  CPpCrossRefCommand crossRef(&list);
  struct Case {
    CCommand* before;
    std::uint32_t remembered;
    CCommand* after;
  };
  // With "Zoom" active it comes back; with none, "Page/Scroll" does.
  const Case cases[] = {{&zoom, 32794, &zoom}, {&pan, 33013, &pan}, {nullptr, 32790, &scroll}};
  for (const Case& c : cases) {
    for (CCommand* command : list) command->RestoreCursor();
    if (c.before) c.before->ThreadProc();
    crossRef.ThreadProc();
    EXPECT_TRUE(crossRef.IsActive());
    EXPECT_EQ(crossRef.GetRememberedId(), c.remembered);
    if (c.before) {
      EXPECT_FALSE(c.before->IsActive());
    }
    crossRef.RestoreCursor();
    EXPECT_FALSE(crossRef.IsActive());
    EXPECT_TRUE(c.after->IsActive()) << c.remembered;
    EXPECT_EQ(crossRef.GetRememberedId(), 0u);
  }
}

}  // namespace
