// Image envelopes bound to the images of a study file (a control-file text): each of the
// first eight images of series 1 with FULL_INFO and its overlay sections read into an overlay
// layer, then cloned.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"
#include "viewer/model/overlay_layer.h"
#include "viewer/model/overlay_settings.h"
#include "viewer/model/sequence.h"

namespace {

// Binds envelopes to the images of one parsed control text and reads the overlay sections that
// reach the layer. The entry point installs MakeLayer as the layer factory before the first bind,
// and each CLayer keeps the sections handed to it until it is destroyed. The control text and the
// series are shared by all eight passes, while the record, envelope and clone are new in each.
class CLayer : public IOverlayLayer {
 public:
  ~CLayer() override {
    for (SImageOverlaySection* s : m_sections) s->Release();
  }
  std::recursive_mutex& GetLock() override { return m_lock; }
  // Stores the pointer without adding a reference; the destructor gives up one reference per
  // stored entry, so the caller's reference passes to the layer here.
  void AddOverlay(SImageOverlaySection* s) override { m_sections.push_back(s); }
  void SetOwner(const SImageOwnerRecord&, CImageEnvelope*) override {}
  void StartLoading(int) override {
    for (SImageOverlaySection* s : m_sections)
      zorfuzz::Consume(s->label.size() + std::size_t(s->rows) + std::size_t(s->group) +
                       std::size_t(s->originRow) + s->description.size());
  }

 private:
  std::recursive_mutex m_lock;
  std::vector<SImageOverlaySection*> m_sections;
};

std::unique_ptr<IOverlayLayer> MakeLayer(CImageEnvelope&) { return std::make_unique<CLayer>(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  SetOverlayLayerFactory(&MakeLayer);
  CBasicConfigFileLoader control;
  if (!control.LoadControlStream(zorfuzz::WideFromBytes(zorfuzz::InputReader(data, size).RestString()), false))
    return 0;
  CSequence series;
  // The series and every record hold plain pointers to control, which is declared first and so
  // outlives the series and the envelopes.
  series.General().CreationRecord().controlData = &control;
  for (int image = 0; image < 8; ++image) {
    SImageOwnerRecord record;
    record.sectionStore = &control;
    // Indexes count from 0, so this is series 1, and image runs from 0 to 7 for images 1 to 8.
    record.seriesIndex = 0;
    record.imageIndex = image;
    record.series = &series;
    CImageEnvelope envelope;
    // An image that does not bind is skipped without ending the loop, so later images are still
    // tried.
    if (!envelope.BindToImage(record, 0)) continue;
    zorfuzz::Consume(envelope.GetFullInfo() ? std::size_t(envelope.GetFullInfo()->GetCount()) : 0);
    DateValue date;
    zorfuzz::Consume(envelope.GetSeriesDateTime(date) + envelope.GetContrastAgent().size());
    std::unique_ptr<CImageEnvelope> copy = envelope.Clone(0);
    if (copy) zorfuzz::Consume(copy->GetImageWidth());
  }
  // The envelopes and clones are local to the loop body, so they are already gone when the factory
  // is cleared.
  SetOverlayLayerFactory(nullptr);
  return 0;
}
