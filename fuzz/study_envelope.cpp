// The study envelope's reading of a study file: permissions, series (the series class),
// multi-frame and overlay splits, presentation-state, key-image and bookmark sections,
// repositories, then every image and overlay section of the input arriving late (multi-frame
// images through the exploder thread).
//
// Input: the study file's text (UTF-8). Inputs with frame counts above 64 are skipped: a
// study of that many frames is legitimate and only slow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "viewer/model/application_face.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"

namespace {

bool FrameCountsAreSmall(CConfigFileLoader& file) {
  for (int i = 0; i < file.GetSectionCount(); ++i) {
    CBasicControlSection* s = file.GetSection(i);
    for (const wchar_t* key : {L"NUMBER_OF_FRAMES", L"Number Of Frames", L"Image Frame Origin"}) {
      const int n = s->GetIntData(key);
      if (n > 64 || n < -64) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring text =
      plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  auto file = std::make_unique<CConfigFileLoader>();
  file->LoadControlMessage(text, false);
  if (!FrameCountsAreSmall(*file)) return 0;
  CConfigFileLoader late;
  late.LoadControlMessage(text, false);
  QuietLoadCount = 1;
  CStudyEnvelope envelope;
  envelope.GetStudy()->InitFromLoader(std::move(file));
  envelope.OpenByStudyId(L"FUZZ&series=1", 0);
  envelope.GetSeriesOrder(true);
  for (int i = 0; i < late.GetSectionCount(); ++i) {
    CBasicControlSection* s = late.GetSection(i);
    envelope.AddImageSection(s, true);
    envelope.AddOverlaySection(s);
  }
  for (std::uint32_t t0 = plat::TickCount(); !envelope.IsExploderIdle() && plat::TickCount() - t0 < 2000;
       plat::Sleep(1)) {
  }
  return 0;
}
