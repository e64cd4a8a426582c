// A print-page layout file read into a layout (with its page graphics), written and read
// again and compared; the same file read as a template set.
//
// Input: the file's text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_headless.h"
#include "fuzz/fuzz_input.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/print/pp_layout.h"
#include "viewer/print/pp_template_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::Headless();
  zorfuzz::InputReader in(data, size);
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CConfigFileLoader file;
  file.LoadControlMessage(text, false);
  CPPLayout layout;
  if (layout.Read(file, false)) {
    int w = 0, h = 0;
    layout.GetPagePixels(&w, &h);
    (void)layout.GetBandFraction(2);
    layout.AddScoutForNextCell();
    std::vector<SPPScoutDef> used;
    layout.GetUsedScouts(used);
    CConfigFileLoader out;
    if (layout.Write(out, false)) {
      CPPLayout again;
      if (again.Read(out, false)) (void)again.Differs(layout);
    }
  }
  CPPTemplateSet set;
  if (set.Load(&file)) {
    (void)set.IndexOfName(L"a");
    CConfigFileLoader out;
    set.Save(&out);
  }
  return 0;
}
