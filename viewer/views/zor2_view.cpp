#include "viewer/views/zor2_view.h"

UI_IMPLEMENT_DYNAMIC(CZor2View, plat::ui::View)
