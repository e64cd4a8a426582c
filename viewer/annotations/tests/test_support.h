// Test equipment of the annotation tests: python3 as the peer for number and date texts, and
// the date formats set as the server's TIME_FORMATS section would set them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/testkit.h"
#include "viewer/model/data_factory.h"

namespace annotation_test {

// A headless presenter: items make their fonts.
inline void Headless() {
  static const bool ok = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zor-annotations-ui-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024), dir.string());
  }();
  (void)ok;
}

// Every test of the annotations starts the presenter first.
class HeadlessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Headless(); }
};
inline ::testing::Environment* const kHeadless =
    ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

// Runs the python3 script with its output file as sys.argv[1]; the output's text (UTF-8).
inline std::string RunPython(const std::string& script, const std::string& tag) {
  const std::filesystem::path dir = plat::TempDir();
  const std::filesystem::path code =
      dir / ("zor_ann_" + tag + "_" + std::to_string(plat::ProcessId()) + ".py");
  const std::filesystem::path out =
      dir / ("zor_ann_" + tag + "_" + std::to_string(plat::ProcessId()) + ".out");
  std::ofstream(code) << script;
  plat::ProcessStart start;
  start.program = "python3";
  start.args = {code.wstring(), out.wstring()};
  plat::Process process;
  std::string text;
  if (process.Start(start) == ERROR_SUCCESS && process.Wait(60000) == WAIT_OBJECT_0) {
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  std::error_code ignored;
  std::filesystem::remove(code, ignored);
  std::filesystem::remove(out, ignored);
  return text;
}

// The stand-in's TIME_FORMATS values, with the default form given.
inline void SetDateFormats(const std::wstring& defaultForm) {
  SDateFormats& f = CDataFactory::Instance().GetDateFormats();
  f.shortTime = L"%H:%M";
  f.mediumTime = L"%H:%M:%S";
  f.longTime = L"%I:%M:%S %p";
  f.shortDate = L"%m/%d/%y";
  f.mediumDate = L"%d-%b-%Y";
  f.longDate = L"%A, %B %d, %Y";
  f.shortDateTime = L"%m/%d/%y %H:%M";
  f.mediumDateTime = L"%d-%b-%Y %H:%M:%S";
  f.longDateTime = L"%A, %B %d, %Y %I:%M:%S %p";
  f.defaultDateName = defaultForm;
  f.defaultDate = f.defaultTime = f.defaultDateTime = L"";
  if (defaultForm == L"Short") {
    f.defaultDate = f.shortDate;
    f.defaultTime = f.shortTime;
    f.defaultDateTime = f.shortDateTime;
  } else if (defaultForm == L"Long") {
    f.defaultDate = f.longDate;
    f.defaultTime = f.longTime;
    f.defaultDateTime = f.longDateTime;
  }
  f.pending = false;
}

}  // namespace annotation_test
