// The image envelope's overlays: the overlay sections of the study file become overlay
// descriptions with unique labels in the image's overlay layer.
#include <atomic>
#include <cwchar>
#include <set>

#include "platform/base/text.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/overlay_layer.h"
#include "viewer/model/overlay_settings.h"
#include "viewer/model/slice.h"
#include "viewer/model/study.h"

namespace {

// Atomic because the factory can be set on one thread while another is loading overlays.
// LoadOverlays takes null to mean that no new layer can be made.
std::atomic<OverlayLayerFactory> g_layerFactory{nullptr};

// Upper bound on the sections read for one image; the loop ends earlier at the first missing
// index.
constexpr int kMaxOverlaySections = 128;
constexpr unsigned int kOverlayTextId = 31146;
constexpr int kOverlayLoadKind = 4;

std::wstring Trim(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const std::size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A hexadecimal group ("0x" allowed); a wrong character gives 0xFFFFFFFF.
int ParseGroup(const std::wstring& text) {
  std::size_t i = 0;
  // The prefix is only skipped, so "0x6002" and "6002" both give 24578.
  if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) i = 2;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    int digit = -1;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    if (digit < 0) return static_cast<int>(0xFFFFFFFFu);
    // Unsigned arithmetic wraps, so of more than eight digits only the last eight count.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return static_cast<int>(value);
}

// Tells an entry with text from a missing or empty one, so that a description's initial value is
// overwritten only when the section really holds something.
bool Present(CBasicControlSection& s, const wchar_t* key) {
  const std::optional<std::wstring> v = s.GetData(key);
  return v && !v->empty();
}

}  // namespace

void SetOverlayLayerFactory(OverlayLayerFactory factory) { g_layerFactory = factory; }
OverlayLayerFactory GetOverlayLayerFactory() { return g_layerFactory.load(); }

// Reads the overlay sections of one image once and returns how many descriptions went to the
// layer, cached ones included. Later calls return 0 because m_overlaysLoaded is set. The notify
// argument only decides whether loading is started at the end.
int CImageEnvelope::LoadOverlays(int seriesIndex, int imageIndex, bool notify) {
  // Without an image the flag stays unset, so a later call can still load the overlays.
  if (m_overlaysLoaded || !GetImage()) return 0;
  if (!m_sectionStore) {
    m_overlaysLoaded = true;
    return 0;
  }
  // The study key is part of the registry lookup below; the slice's study id steps in when the
  // study gives no number.
  std::wstring studyKey = m_study ? m_study->GetStudyIdNumber() : std::wstring();
  if (studyKey.empty())
    if (const CSlice* s = GetSlice()) studyKey = s->GetStudyId();
  std::set<std::wstring> used;
  IOverlayLayer* layer = nullptr;
  // Declared outside the loop so that the layer's lock, taken at the first section, is held until
  // the owner is set and loading has been started.
  std::unique_lock<std::recursive_mutex> hold;
  int count = 0;
  for (int k = 0; k < kMaxOverlaySections; ++k) {
    CBasicControlSection* section =
        m_sectionStore->FindSection(FormatOverlayOwnerKey(seriesIndex, imageIndex, k));
    // Sections must be numbered without gaps: with 0, 1 and 3 in the store, 3 is not read.
    if (!section) break;
    if (k == 0) {
      // The layer is made only after a first section is found, so an image without overlays does
      // not get one here. A layer that already exists is reused.
      if (GetSlice() && !m_overlayLayer)
        if (OverlayLayerFactory factory = GetOverlayLayerFactory()) m_overlayLayer = factory(*this);
      layer = m_overlayLayer.get();
      if (!layer) break;
      hold = std::unique_lock<std::recursive_mutex>(layer->GetLock());
    }
    // The label, unique among the image's overlays.
    std::wstring label;
    bool original = false;
    int originalNumber = 0;
    // The original number takes precedence over a stored label. Number 3 gives the label "Overlay
    // 3" and, further down, the zero-based overlay number 2.
    if (section->NodeExsist(L"Original Overlay Number")) {
      originalNumber = section->GetIntData(L"Original Overlay Number", 0);
      wchar_t text[48];
      std::swprintf(text, 48, L"Overlay %d", originalNumber);
      label = text;
      original = true;
    } else if (section->NodeExsist(L"Overlay Label")) {
      label = section->GetData(L"Overlay Label", L"");
    }
    label = Trim(label);
    // The first section with a given label keeps it; a repeat is cleared and gets a generated
    // label instead.
    if (!label.empty() && !used.insert(label).second) label.clear();
    if (label.empty()) {
      const std::wstring format = CTransEngine::GetInstance()->LoadString(kOverlayTextId) + L" %02d";
      // Counting starts at the section's one-based position: the third section, k = 2, tries 03
      // first and 04 if that is taken.
      for (int c = k + 1;; ++c) {
        wchar_t text[160];
        std::swprintf(text, 160, format.c_str(), c);
        // The insert both tests the label and reserves it, so later sections cannot take it.
        if (used.insert(text).second) {
          label = text;
          break;
        }
      }
    }
    const int number = original ? originalNumber - 1 : k;
    const std::wstring groupText = section->GetData(L"Overlay Group", L"");
    // The group a new description carries; the cache is asked with the same one.
    const int group = !groupText.empty() ? ParseGroup(groupText) : number;
    // A description already in the registry is added as it stands, and the section's remaining
    // entries are not read again.
    if (SImageOverlaySection* cached =
            OverlayRegistry::FindSection(studyKey, seriesIndex, imageIndex, k, group)) {
      layer->AddOverlay(cached);
      ++count;
      continue;
    }
    auto* overlay = new SImageOverlaySection(studyKey, seriesIndex, imageIndex, k, number, original,
                                             group, label);
    if (Present(*section, L"Overlay Rows")) overlay->rows = section->GetIntData(L"Overlay Rows", 0);
    if (Present(*section, L"Overlay Columns"))
      overlay->columns = section->GetIntData(L"Overlay Columns", 0);
    if (Present(*section, L"Overlay Frames")) overlay->frames = section->GetIntData(L"Overlay Frames", 0);
    if (Present(*section, L"Overlay Description"))
      overlay->description = section->GetData(L"Overlay Description", L"");
    if (Present(*section, L"Overlay Type")) overlay->type = section->GetData(L"Overlay Type", L"");
    if (Present(*section, L"Overlay Subtype")) overlay->subtype = section->GetData(L"Overlay Subtype", L"");
    if (Present(*section, L"Overlay Bits Allocated"))
      overlay->bitsAllocated = section->GetIntData(L"Overlay Bits Allocated", 0);
    if (Present(*section, L"Overlay Bit Position"))
      overlay->bitPosition = section->GetIntData(L"Overlay Bit Position", 0);
    if (Present(*section, L"Overlay ROI Area"))
      overlay->roiArea.Set(section->GetIntData(L"Overlay ROI Area", 0));
    if (Present(*section, L"Overlay ROI Mean"))
      overlay->roiMean.Set(section->GetDoubleData(L"Overlay ROI Mean", 0));
    if (Present(*section, L"Overlay ROI Standard Deviation"))
      overlay->roiStandardDeviation.Set(section->GetDoubleData(L"Overlay ROI Standard Deviation", 0));
    if (Present(*section, L"Overlay Active 2DBMode Image Area"))
      overlay->activeBModeArea.Set(section->GetIntData(L"Overlay Active 2DBMode Image Area", 0));
    // Asked before the fallback below fills in missing values, so that filling them cannot change
    // the answer.
    const bool embedded = overlay->BitsInPixelData();
    const std::wstring origin = section->GetData(L"Overlay Origin", L"");
    // "3,5" gives row 3 and column 5. Without a comma the description keeps its initial origin.
    if (origin.find(L',') != std::wstring::npos) {
      overlay->originRow = static_cast<int>(std::wcstol(origin.c_str(), nullptr, 10));
      overlay->originColumn = static_cast<int>(std::wcstol(origin.c_str() + origin.find(L',') + 1, nullptr, 10));
      // DICOM counts overlay origins from 1, so 0,0 is taken as the top left pixel.
      if (embedded && overlay->originRow == 0 && overlay->originColumn == 0)
        overlay->originRow = overlay->originColumn = 1;
    }
    if (embedded) {
      // Embedded overlay bits share the image's pixel data, so a missing bit depth or size is
      // taken from the image's own attributes. The size is replaced only when rows and columns are
      // both 0; one value alone is kept.
      CControlSectionModel* info = GetSlice() ? GetSlice()->GetAttributeSection() : m_imageSection;
      if (info && overlay->bitsAllocated == 0) overlay->bitsAllocated = info->GetIntData(L"Bits Allocated", 0);
      if (info && overlay->rows == 0 && overlay->columns == 0) {
        overlay->rows = info->GetIntData(L"Rows", 0);
        overlay->columns = info->GetIntData(L"Columns", 0);
      }
    }
    layer->AddOverlay(overlay);
    ++count;
  }
  if (layer) {
    // The owner is set before loading is started, and both happen under the layer's lock.
    layer->SetOwner(m_ownerRecord, this);
    if (notify) layer->StartLoading(kOverlayLoadKind);
  }
  if (hold.owns_lock()) hold.unlock();
  // Also set when no section or no layer was found, so the store is not searched again.
  m_overlaysLoaded = true;
  return count;
}
