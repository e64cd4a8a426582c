// Overlay planes of the loaded images and the overlay display setting per settings key: the
// process-wide registry of overlay sections, and the setting's registry, control-file and
// one-line text forms.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CControlFileModel;

enum OverlayMode : int {
  OMM_POSITION = 0,  // the overlay whose index is the active index
  OMM_LABEL = 1,     // the overlays whose label is the active label
  OMM_ALL = 2,
  OMM_NONE = 3,
};

// "OMM_POSITION" for a value outside 0 to 3.
const wchar_t* OverlayModeName(int mode);
// OMM_ALL for an unknown or empty text.
int ParseOverlayMode(const std::wstring& text);

struct SOverlayDisplaySettings {
  std::wstring key;
  int mode = OMM_ALL;
  int activeIndex = -1;
  std::wstring activeLabel;

  void Reset() { *this = SOverlayDisplaySettings(); }
  // Section "DICOM Overlay": "Overlay Mode" and "Active Overlay".
  void LoadFromSection(const std::wstring& settingsKey, CControlFileModel* controlFile);
  bool SaveToSection(CControlFileModel* controlFile) const;
  // "%s;%s": the mode's name and the index or label.
  std::wstring ToText() const;
  void FromText(const std::wstring& text);
  void FromRegistry(const std::wstring& settingsKey);
  void ApplyToRegistry() const;
};

// One overlay plane of one image; reference-counted, registered while it lives.
class SImageOverlaySection {
 public:
  // Registers the section with one reference, the creator's.
  SImageOverlaySection(const std::wstring& key, int image1, int image2, int ordinal,
                       int overlayIndex, bool labelFromOriginalNumber, int group,
                       const std::wstring& label);
  SImageOverlaySection(const SImageOverlaySection&) = delete;
  SImageOverlaySection& operator=(const SImageOverlaySection&) = delete;

  void AddRef() { m_refs.fetch_add(1); }
  // Adds a reference unless the last one is already gone (the section is being deleted).
  bool TryAddRef() {
    int refs = m_refs.load();
    while (refs > 0 && !m_refs.compare_exchange_weak(refs, refs + 1)) {
    }
    return refs > 0;
  }
  // Deletes the section (which leaves the registry) at the last reference.
  void Release();

  // An optional statistic: set is false until a value is given.
  template <typename T>
  struct SOptional {
    T value{};
    bool set = false;
    void Set(T v) {
      value = v;
      set = true;
    }
  };

  const std::wstring key;
  const int image1, image2;
  const int ordinal;
  const int overlayIndex;
  const bool labelFromOriginalNumber;
  const int group;
  const std::wstring label;
  int rows = 0, columns = 0, frames = 0;
  std::wstring description, type, subtype;
  int originRow = 1, originColumn = 1;
  int bitsAllocated = 0, bitPosition = 0;
  SOptional<int> roiArea;
  SOptional<double> roiMean;
  SOptional<double> roiStandardDeviation;
  SOptional<int> activeBModeArea;

  bool HasRoiStatistics() const { return roiArea.set || roiMean.set || roiStandardDeviation.set; }
  // Unless bits allocated is 1 and the bit position 0 or less.
  bool BitsInPixelData() const { return !(bitsAllocated == 1 && bitPosition <= 0); }
  // "row,column" of "Overlay Origin".
  void SetOriginFromText(const std::wstring& text);

  std::mutex& Lock() { return m_lock; }

 private:
  friend class COverlayRegistry;
  ~SImageOverlaySection();
  std::atomic<int> m_refs{1};
  std::mutex m_lock;
};

// The process-wide registry of overlay sections and display settings.
namespace OverlayRegistry {
// With a reference added; null when there is none.
SImageOverlaySection* FindSection(const std::wstring& key, int image1, int image2, int ordinal,
                                  int group);
void SetMode(const std::wstring& key, int mode);
void SetIndex(const std::wstring& key, int index);
void SetLabel(const std::wstring& key, const wchar_t* label);
int GetMode(const std::wstring& key);
int GetIndex(const std::wstring& key);
std::wstring GetLabel(const std::wstring& key);
int GetMaxIndex(const std::wstring& key);
int GetLabels(const std::wstring& key, std::vector<std::wstring>& labels);
bool HasSections(const std::wstring& key);
std::wstring GetOverlayName(const std::wstring& key, int index);
// The ordinals (and indices) of the image's overlays to draw under the key's mode.
int SelectOverlays(const std::wstring& key, int image1, int image2, std::vector<int>& ordinals,
                   std::vector<int>& indices);
}  // namespace OverlayRegistry
