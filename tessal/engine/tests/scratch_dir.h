// A folder of its own for each engine test, removed afterwards.
#pragma once

#include "tessal/base/tests/scratch_dir.h"

class ScratchDirTest : public tsl_test::ScratchDirTest {
 protected:
  ScratchDirTest() : tsl_test::ScratchDirTest("tessal-engine-") {}
};
