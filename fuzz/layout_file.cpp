// A study layout file: read into a layout (every section, palettes, legacy placeholders), its
// window palettes alone, then written and read again.
//
// Input: the file's text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_layout_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader in(data, size);
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CConfigFileLoader file;
  file.LoadControlMessage(text, false);
  CStudyLayoutData layout;
  if (layout.Load(&file)) {
    CConfigFileLoader out;
    layout.Save(&out);
    CStudyLayoutData again;
    again.Load(&out);
    CStudyLayoutData copy = again;
    (void)copy.GetMonitorSpan();
  }
  CStudyLayoutData palettes;
  palettes.LoadWindowPalettes(&file);
  return 0;
}
