/*
 * Defines once the run-time creation support that the three test classes declare.
 */
#include "viewer/views/tests/frame_fixture.h"

namespace viewstest {

UI_IMPLEMENT_DYNCREATE(TestView, CZor2View)
UI_IMPLEMENT_DYNCREATE(TestSeriesDoc, CZor2Doc)
UI_IMPLEMENT_DYNCREATE(TestChildFrame, CChildFrame)

}  // namespace viewstest
