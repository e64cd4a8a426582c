// The data model's readers of server replies: a resource reply split into its files, each file
// loaded by the viewer's control-file loader (with and without comments), read as a session
// reply, as study-file sections (multi-frame splits, key-image merges, repositories), and its
// name read as a resource request; the saved text is loaded again.
//
// Input: one flag byte (bit 0: keep comments), then the reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/model/cached_control_file_loader.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/multi_frame_sections.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/model/study_file_sections.h"

namespace {

class CNullRegistry : public IPriorStudiesRegistry {
 public:
  void AddRepository(const std::wstring& id, const std::wstring& status) override {
    count += id.size() + status.size();
  }
  void AddServer(const SServerZavazuInfo& server) override { count += server.server.size(); }
  std::size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > zorfuzz::kMaxInput) return 0;
  const bool keepComments = data[0] & 1;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::u16string> files;
  SplitResourceReply(reply, files);
  for (const std::u16string& text : files) {
    CConfigFileLoader loader;
    CControlMemFile file(Utf16Bytes(text));
    loader.LoadControlFile(&file, keepComments, false);
    CSessionInfo session;
    session.LoadFromControlFile(loader);
    CNullRegistry registry;
    ParseRepositories(loader, registry);
    std::vector<CBasicControlSection*> sections = loader.FindSections(L"DICOMOBJ");
    std::vector<std::unique_ptr<CControlSection>> owned;
    MergeKeyObjectSections(sections, L"1.2.3", owned);
    for (CBasicControlSection* s : loader.FindSections(L"IMAGE#")) {
      int series = 0, image = 0;
      if (ParseImageSectionName(s->GetName(), series, image) &&
          s->GetIntData(L"NUMBER_OF_FRAMES") < 64) {
        BuildFrameSection(*s, series, image, 1);
        SplitMultiFrameImage(&loader, s);
        break;  // the split may replace the sections listed
      }
    }
    CCachedControlFileLoader::ResourceFromName(plat::Utf16ToWide(text));
    CControlMemFile saved;
    loader.Save(&saved, true);
    CConfigFileLoader again;
    again.LoadControlFile(&saved, keepComments, true);
  }
  return 0;
}
