// Image and overlay section names of the start-up reply and study files, every section read
// as an overlay section, and the cross references of every section read and written.
//
// Input: a control file's text (UTF-8); each section name and each line is also parsed as a
// name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/print/cross_references.h"
#include "viewer/print/section_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  zorfuzz::InputReader lines(data, size);
  int a = 0, b = 0, c = 0, frames = 0;
  while (lines.RestSize() > 0) {
    const std::wstring line = zorfuzz::WideFromBytes(std::string(lines.Line()));
    ParseImageSectionName(line, a, b);
    ParseOverlaySectionName(line, a, b, c);
  }
  zorfuzz::InputReader in(data, size);
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(zorfuzz::WideFromBytes(in.RestString()), false)) return 0;
  for (int i = 0; i < file.GetSectionCount(); ++i) {
    CBasicControlSection* section = file.GetSection(i);
    if (!section) continue;
    ParseImageSectionName(section->GetName(), a, b);
    ParseOverlaySection(*section, &a, &b, &c, &frames);
    CCrossReferencesVector crossRefs;
    crossRefs.ReadCrossReferences(*section);
    CBasicConfigFileLoader out;
    if (CBasicControlSection* written = out.AddSection(L"Out")) crossRefs.WriteCrossReferences(*written);
  }
  return 0;
}
