// Helpers of the server module's tests: a scratch folder per test and a trace capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "tessal/base/tests/scratch_dir.h"
#include "tessal/base/tests/trace_capture.h"
#include "tessal/base/trace.h"

namespace server_test {

// A folder of its own for each test, removed afterwards.
class ScratchDirTest : public tsl_test::ScratchDirTest {
 protected:
  ScratchDirTest() : tsl_test::ScratchDirTest("tessal-server-") {}
};

using tsl_test::TraceCapture;

inline std::string Narrow(const std::wstring& s) { return plat::WideToUtf8(s); }

}  // namespace server_test
