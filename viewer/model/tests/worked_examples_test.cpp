// The worked examples of the value types as one table of exact strings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "viewer/core/serializable_resource.h"
#include "viewer/model/image_orientation.h"
#include "viewer/model/model_helpers.h"
#include "viewer/model/overlay_settings.h"
#include "viewer/model/palette.h"
#include "viewer/model/suv_measurement.h"

namespace {

// Each row pairs a small function with the exact text it must produce. The rows run in one loop
// with EXPECT, so a failing row is reported by its label and the rest still run.
TEST(ModelWorkedExamples, ExactStrings) {
  const struct {
    const char* what;
    std::function<std::wstring()> make;
    const wchar_t* expected;
  } examples[] = {
      {"Brain CT palette",
       [] {
         SPalette p;
         p.SetManual();
         p.modality = 1;
         p.SetName(L"Brain");
         // The window is set by its ends but written as centre and width: -160 to 240 gives 40 and
         // 400.
         p.SetWindow(-160, 240);
         return p.ToString();
       },
       L"Brain`MANUAL`CT`40.000000`400.000000`MANUALVOILUT:-1`'SApplyFilter:,1"},
      {"escaped resource name",
       [] {
         Config::SResourceId id;
         // Both reserved characters become a percent sign and four hex digits: '=' is 003D and '&'
         // is 0026.
         id.SetName(L"A=B&C");
         return id.escapedName;
       },
       L"A%003DB%0026C"},
      {"slice orientation",
       [] {
         SSliceOrientation o;
         // Parsing and printing must give back the same text, spaces after the commas included.
         o.SetFromText(L"1, 0, 3");
         return o.GetText();
       },
       L"1, 0, 3"},
      {"overlay setting",
       [] {
         SOverlayDisplaySettings s;
         s.mode = OMM_NONE;
         return s.ToText();
       },
       L"OMM_NONE;"},
      {"mammography view label",
       [] { return MammoViewLabel(L"R-10226\\SRT\\2\\R-102D6\\SRT\\R-102D5\\SRT", false); },
       L"MMLOID"},
      {"cross-reference",
       [] {
         SCrossReference r;
         // A failed parse returns an empty string, which can't match the expected text, so it
         // shows up as a failed row. Numbers come back with six decimals.
         return r.SetFromText(L"1.5 2.5 3.5 4.5 0.3") ? r.GetText() : std::wstring();
       },
       L"1.500000 2.500000 3.500000 4.500000 0.300000"},
      {"SUV kind", [] { return SuvKindName(SuvKindFromName(L"suvbsa")); }, L"SUVbsa"},
  };
  for (const auto& e : examples) EXPECT_EQ(e.make(), e.expected) << e.what;
}

}  // namespace
