// An annotation template file: read into a template (every item section, the numeric-format
// check, the date/time format names), each item's format run as a number and a date format,
// the template written and read again; the same bytes as a resource-list reply.
//
// Input: the file's text (UTF-8).
#include "viewer/annotations/annotation_template.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/testkit.h"
#include "viewer/annotations/template_store.h"
#include "viewer/annotations/text_formats.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/settings/app_settings.h"

namespace {

// Items make their fonts: a headless presenter, once.
bool Setup() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zor-fuzz-annotations-" + std::to_string(plat::ProcessId()));
  std::filesystem::create_directories(dir);
  plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(640, 480), dir.string());
  Config::GetApplication().GetDefaultPermissions().SetWriteToCommon(true);
  return true;
}

void Touch(const CAnnotationList& list) {
  for (const CAnnotationRef& item : list) {
    zorfuzz::Consume(FormatNumbers(item->GetFormat(), {1234.5678, -2.0, 1e300}).size());
    zorfuzz::Consume(FormatDateDirectivesStrict(item->GetFormat(), 37641.646).size());
    zorfuzz::Consume(item->GetPrefix().size() + static_cast<std::size_t>(item->GetFieldId()));
  }
}

void TouchAll(CAnnotationTemplate& t) {
  Touch(t.GetHeaders());
  Touch(t.GetFooters());
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) Touch(*t.GetCell(c, r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  static const bool ready = Setup();
  (void)ready;
  zorfuzz::InputReader in(data, size);
  const std::wstring text = zorfuzz::WideFromBytes(in.RestString());
  CConfigFileLoader file;
  file.LoadControlStream(text, false);
  CAnnotationTemplateRef t(new CAnnotationTemplate(L"fuzz", false, true));
  if (t->Load(&file)) {
    TouchAll(*t);
    CConfigFileLoader out;
    if (t->Save(&out)) {
      CAnnotationTemplateRef again(new CAnnotationTemplate(L"again", false, true));
      again->Load(&out);
      TouchAll(*again);
    }
    TouchAll(*t->Clone());
  }
  for (int kind : {3, 6}) {
    std::vector<SResData> records;
    ParseResourceList(text, kind, 28, 5, records);
    for (const SResData& r : records)
      zorfuzz::Consume(r.name.size() + r.values.size() +
                       (ModalityListIncludesModality(r.values.size() > 1 ? r.values[1] : L"", 1)));
  }
  return 0;
}
