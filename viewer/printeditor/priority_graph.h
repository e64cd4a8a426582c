// The image-priority graph of the streaming status dialog: one band per image collection of
// the streaming viewer adapter (load priorities, loaded fractions, present images) and a last
// band over all images. The adapter and its collections are reached through the narrow faces
// below (what the graph samples of them); a program sets the process-wide adapter.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

// A 128-bit signed load priority, eight 16-bit words, the most significant first.
struct SLoadPriority {
  std::array<std::uint16_t, 8> words{};

  static SLoadPriority FromInt128(__int128 value);
  __int128 ToInt128() const;
  bool IsNegative() const { return (words[0] & 0x8000) != 0; }
  std::wstring ToDecimal() const;
  // Negative before non-negative, then word by word as unsigned numbers.
  friend bool operator<(const SLoadPriority& a, const SLoadPriority& b);
  friend bool operator==(const SLoadPriority& a, const SLoadPriority& b) = default;
};

// A collection's load position of one image: (-1, -1) until the collection fills it.
struct SGraphLoadPosition {
  std::int32_t first = -1;
  std::int32_t second = -1;
};

// The collection's priority face: its reported properties and each image's priority.
struct IGraphCollectionPriorities {
  virtual ~IGraphCollectionPriorities() = default;
  virtual std::map<std::wstring, std::wstring> GetProperties() = 0;
  virtual SLoadPriority GetLoadPriority(int image) = 0;
  // The per-image step that follows the reading of an image's priority.
  virtual void AfterImage(int image) { (void)image; }
};

// What the graph asks of one image collection.
struct IGraphImageCollection {
  virtual ~IGraphImageCollection() = default;
  virtual int GetImageCount() = 0;
  // Fills at most `count` positions; answers how many the collection reports.
  virtual int GetLoadPositions(SGraphLoadPosition* positions, int count) = 0;
  virtual std::int32_t GetFlags() = 0;
  virtual std::int32_t GetStreamId() = 0;
  virtual std::int32_t GetKind() = 0;
  // The collection's status query; false is drawn as a grey frame.
  virtual bool GetStatus() = 0;
  // Null when the collection offers no priority face.
  virtual std::shared_ptr<IGraphCollectionPriorities> GetPriorities() = 0;
};

// The cache's state of a load position.
struct IGraphCacheState {
  virtual ~IGraphCacheState() = default;
  virtual bool GetAmounts(const SGraphLoadPosition& position, std::uint64_t* received,
                          std::uint64_t* total) = 0;
  virtual bool IsComplete(const SGraphLoadPosition& position, bool* complete) = 0;
};

// What the graph asks of the streaming viewer adapter.
struct IGraphViewerAdapter {
  virtual ~IGraphViewerAdapter() = default;
  virtual std::vector<std::shared_ptr<IGraphImageCollection>> GetCollections() = 0;
  virtual std::int32_t GetPositionMode() = 0;
  // Null when the adapter has no loading state or its cache no state face.
  virtual std::shared_ptr<IGraphCacheState> GetCacheState() = 0;
};

// The adapter the graph takes at its first paint: the one set, else the process-wide
// streaming adapter's collections (null: no streaming).
void SetGraphViewerAdapter(std::shared_ptr<IGraphViewerAdapter> adapter);
std::shared_ptr<IGraphViewerAdapter> GetGraphViewerAdapter();

// Collection flags and kinds.
inline constexpr std::int32_t EICS_NAVIGATOR = 1;
inline constexpr std::int32_t EICS_VISIBLE = 2;
inline constexpr std::int32_t EICS_ACTIVE = 4;
inline constexpr std::int32_t EICS_FOR_CINE = 8;
inline constexpr std::int32_t EICS_MAX_PRIORITY = 16;
std::wstring CollectionFlagsText(std::int32_t flags);
std::wstring CollectionKindName(std::int32_t kind);

// One sampled collection of n images.
struct SCollectionSnapshot {
  explicit SCollectionSnapshot(int n);
  std::vector<SLoadPriority> priorities;
  std::vector<float> loaded;
  std::vector<float> decompressed;
  std::vector<float> present;
  std::map<SLoadPriority, std::vector<int>> groups;
  std::int32_t streamId = -1;
  std::int32_t flags = 0;
  std::int32_t kind = 0;
  std::int32_t mode = 7;
  std::map<std::wstring, std::wstring> properties;
};

// The samples of one paint.
struct SPriorityGraphSamples {
  std::vector<std::unique_ptr<SCollectionSnapshot>> snapshots;
  // Entries are snapshot index x 65536 + image index.
  std::map<SLoadPriority, std::vector<std::int32_t>> combined;
  std::shared_ptr<IGraphImageCollection> lastSampled;
};

struct SPriorityGraphOptions {
  bool percentLoaded = false;
  bool percentDecompressed = false;
  bool priorityImmediate = false;
  bool priorityRelative = false;
};

void SampleImageCollection(IGraphViewerAdapter& adapter,
                           const std::shared_ptr<IGraphImageCollection>& collection,
                           SPriorityGraphSamples& samples);
void DrawCollectionPanel(plat::ui::Dc& dc, const SPriorityGraphSamples& samples, int panel,
                         plat::ui::Rect rect, const SPriorityGraphOptions& options);
void DrawPriorityGraph(plat::ui::Dc& dc, plat::ui::Rect rect, IGraphViewerAdapter* adapter,
                       const SPriorityGraphOptions& options);

// The charts: m values in slots across the rectangle, clamped to the maximum. Style 1 draws
// bars (outlined in black when `outlineOrWidth` is not 0), any other a line of that width.
void DrawCountChart(plat::ui::Dc& dc, int left, int top, int right, int bottom, std::uint32_t maximum,
                    const std::vector<std::uint32_t>& values, plat::ui::win::COLORREF color, int style,
                    int outlineOrWidth);
void DrawFractionChart(plat::ui::Dc& dc, int left, int top, int right, int bottom, float maximum,
                       const std::vector<float>& values, plat::ui::win::COLORREF color, int style,
                       int outlineOrWidth);
void DrawPriorityChart(plat::ui::Dc& dc, int left, int top, int right, int bottom,
                       const SLoadPriority& maximum, const std::vector<SLoadPriority>& values,
                       plat::ui::win::COLORREF color, int style, int outlineOrWidth);

// The dialog's check boxes the graph reads.
inline constexpr int IDC_PERCENT_LOADED = 1273;
inline constexpr int IDC_PERCENT_DECOMPRESSED = 1274;
inline constexpr int IDC_PRIORITY_IMMEDIATE = 43072;
inline constexpr int IDC_PRIORITY_RELATIVE = 43074;
inline constexpr int IDC_PRIORITY_GRAPH = 43071;

// The picture control (43071) of the streaming status dialog.
class CPriorityGraph : public plat::ui::Static {
 public:
  explicit CPriorityGraph(plat::ui::Window* dialog);
  // Paints the whole control into `dc` over `client`.
  void Paint(plat::ui::Dc& dc, const plat::ui::Rect& client);
  SPriorityGraphOptions ReadOptions() const;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void OnPaint();
  plat::ui::Window* m_pDialog;
  std::shared_ptr<IGraphViewerAdapter> m_adapter;
};
