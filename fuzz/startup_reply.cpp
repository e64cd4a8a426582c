// The start-up reply listener: a reply streamed in pieces through the zipped wrapper (passed
// through or inflated) into the listener, which dispatches its tagged files, opens a study from
// its study file and hands its image and overlay sections on; the reply then ends or fails.
//
// Input: flags (bit 0: compressed, bit 1: primary listener, bit 2: pass-through, bit 3: the
// transfer fails at the end, bit 4: the study is refused), the piece size - 1 (1 byte), then the
// reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tessal/base/trace.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_envelope.h"
#include "viewer/series/startup_listener.h"
#include "viewer/series/startup_services.h"

namespace {

class Study final : public CStudyEnvelope {
 public:
  std::wstring GetStudyId() const override { return L"fuzz"; }
  int GetSeriesCount() const override { return 0; }
  CSequence* GetSeries(int) const override { return nullptr; }
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& p) override { placeholders = p; }
  std::vector<CSeriesPlaceholder> placeholders;
};

// Opens one study, counts what reaches it and never shows a box.
class Services final : public IStartupReplyServices {
 public:
  CStudyEnvelope* OpenStudy(const std::wstring&, const SServerZavazuInfo&, bool) override {
    return refuse ? nullptr : &study;
  }
  CStudyEnvelope* FindStudy(const std::wstring&, bool) override { return refuse ? nullptr : &study; }
  void AddImageSection(CStudyEnvelope*, CControlSection& section, bool) override {
    count += static_cast<std::size_t>(section.GetCount());
  }
  void AddOverlaySection(CStudyEnvelope*, CControlSection& section) override {
    count += static_cast<std::size_t>(section.GetCount());
  }
  std::wstring GetStudyValue(CStudyEnvelope*, EStudyValue value) override {
    return value == EStudyValue::ImageCount ? L"1" : L"%s%n";
  }
  void ShowMessage(const std::wstring& text) override { count += text.size(); }
  void StartLoadDefaultDoneButton() override {}
  Study study;
  bool refuse = false;
  std::size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DebugQuiet(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput || size < 2) return 0;
  zorfuzz::InputReader in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::size_t piece = static_cast<std::size_t>(in.Byte()) + 1;
  Services services;
  services.refuse = flags & 16;
  SetStartupReplyServices(&services);
  {
    CStartupRequestListener listener(flags & 2, flags & 4);
    listener.SetStudyArgument(L"FUZZ&series=1");
    listener.SetStudyKey(L"FUZZ");
    IFileCache::SAsyncZippedRequestListener wrapper(&listener);
    wrapper.compressed = flags & 1;
    const std::uint8_t* p = in.Rest();
    std::size_t left = in.RestSize();
    bool going = true;
    while (going && left > 0) {
      const std::size_t n = std::min({left, piece, static_cast<std::size_t>(wrapper.bufferSize)});
      std::memcpy(wrapper.buffer.data(), p, n);
      going = wrapper.OnData(static_cast<int>(n));
      p += n;
      left -= n;
    }
    if (flags & 8) wrapper.OnError(L"cut");
    wrapper.OnComplete();
    if (listener.ReplyFinishedEvent().Wait(0) != WAIT_OBJECT_0) __builtin_trap();  // a waiter outlives the reply
    zorfuzz::Consume(services.count + listener.GetImageSectionCount());
  }
  SetStartupReplyServices(nullptr);
  return 0;
}
