// A study part read from a reply's section (object ids, storages, paths, hosts, UIDs, dates)
// and from its own control file (section "Base"), then written and read again.
//
// Input: a control-file text; every section is read as a reply section.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/study_envelope_faces.h"

namespace {

class CPart : public CStudyPart {
 public:
  int GetKind() const override { return 1; }
  std::wstring GetName() const override { return L"part"; }
  std::wstring GetPartLabel() const override { return m_label; }
  void SetPartLabel(const std::wstring& label) override { m_label = label; }
  std::wstring m_label;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::wstring text =
      plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  CBasicConfigFileLoader file;
  if (!file.LoadControlStream(text, false)) return 0;
  for (int i = 0; i < file.GetSectionCount(); ++i) {
    CPart part;
    part.ReadReplySection(*file.GetSection(i), nullptr);
    for (const auto& [path, uid] : part.GetPathUids()) (void)path.size(), (void)uid.size();
    part.Contains(part.GetObjectId());
  }
  CPart base;
  if (base.LoadCfm(file)) {
    CBasicConfigFileLoader written;
    if (!base.Save(written)) __builtin_trap();
    CPart again;
    if (!again.LoadCfm(written)) __builtin_trap();
  }
  return 0;
}
