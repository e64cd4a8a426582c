/*
 * Paints a chart of image load priorities and load progress, one band per image collection and a
 * last band over the images of all sampled ones. A paint message leads to CPriorityGraph::Paint,
 * which reads the check boxes and passes its adapter to DrawPriorityGraph. That function first
 * samples the collections into an SPriorityGraphSamples that lives for one paint, then draws the
 * bands from it. Heights turns values into pixel heights, and DrawChart puts them on the device
 * context. The adapter set for the whole process is shared state, guarded by g_adapterLock.
 */
#include "viewer/printeditor/priority_graph.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/theme.h"
#include "platform/ui/window.h"
#include "viewer/printeditor/priority_graph_adapter.h"
#include "viewer/ui/draw_layer.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

// Takes 16-bit pieces from the low end, so the loop fills words[7] first. 65537 gives 1 in
// words[6] and words[7]; -1 keeps its two's complement pattern, 0xFFFF in each word.
SLoadPriority SLoadPriority::FromInt128(__int128 value) {
  SLoadPriority p;
  auto u = static_cast<unsigned __int128>(value);
  for (int i = 7; i >= 0; --i) {
    p.words[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(u & 0xFFFF);
    u >>= 16;
  }
  return p;
}

__int128 SLoadPriority::ToInt128() const {
  unsigned __int128 u = 0;
  for (std::uint16_t word : words) u = (u << 16) | word;
  return static_cast<__int128>(u);
}

std::wstring SLoadPriority::ToDecimal() const {
  const __int128 v = ToInt128();
  // Negating the lowest 128-bit value directly would overflow, so the magnitude is built from v +
  // 1 and the 1 is added back unsigned: -5 becomes 4 + 1.
  unsigned __int128 u = v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::wstring digits;
  do {
    digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return v < 0 ? L"-" + digits : digits;
}

bool operator<(const SLoadPriority& a, const SLoadPriority& b) {
  // Two's complement words of one sign sort correctly as unsigned numbers (-2 ends in 0xFFFE, -1
  // in 0xFFFF), but a negative first word would rank above a positive one, so signs are compared
  // first.
  if (a.IsNegative() != b.IsNegative()) return a.IsNegative();
  return a.words < b.words;
}

namespace {

std::mutex g_adapterLock;
std::shared_ptr<IGraphViewerAdapter> g_adapter;

double PriorityValue(const SLoadPriority& p) { return std::wcstod(p.ToDecimal().c_str(), nullptr); }

// Keeps a solid pen selected for one scope. old_ is initialised by selecting pen_, so pen_ must
// stay declared before it; a copy would delete the pen twice.
class PenScope {
 public:
  PenScope(ui::Dc& dc, w::COLORREF color, int width)
      : dc_(dc), pen_(ui::CreatePen(w::PS_SOLID, width, color)), old_(dc.SelectObject(pen_)) {}
  ~PenScope() {
    // The old pen goes back first, because a GDI pen must not be deleted while it is selected.
    dc_.SelectObject(old_);
    ui::DeleteObject(pen_);
  }
  PenScope(const PenScope&) = delete;
  PenScope& operator=(const PenScope&) = delete;

 private:
  ui::Dc& dc_;
  w::HPEN pen_;
  w::HGDIOBJ old_;
};

void Shrink(ui::Rect& r, int by) { r.Inflate(-by, -by); }

// The shared chart: heights already clamped and scaled by the caller's variant.
void DrawChart(ui::Dc& dc, int left, int bottom, int right, const std::vector<int>& heights,
               w::COLORREF color, int style, int outlineOrWidth) {
  const std::size_t m = heights.size();
  if (m == 0) return;
  const double s = static_cast<double>(right - left) / static_cast<double>(m);
  PenScope colourPen(dc, color, style == 1 ? 1 : outlineOrWidth);
  std::vector<ui::Point> points;
  points.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    // Centre of slot i, rounded. With left 0, right 100 and four values, s is 25: the first bar
    // has centre 13 and runs from 1 to 26, the second has centre 38 and runs from 26 to 51.
    const int x = left + static_cast<int>((static_cast<double>(i) + 0.5) * s + 0.5);
    const int y = bottom - heights[i];
    if (style != 1) {
      points.push_back({x, y});
      continue;
    }
    const int from = std::max(left, static_cast<int>(x - s / 2 + 0.5));
    const int to = std::min(right, static_cast<int>(x + s / 2 + 0.5));
    // With more values than pixels a bar can round to no width; a vertical line keeps it visible.
    if (to - from <= 0) {
      dc.MoveTo(x, bottom);
      dc.LineTo(x, y);
      continue;
    }
    const ui::Rect bar{from, y, to, bottom};
    dc.FillSolidRect(&bar, color);
    // A bar of 1 or 2 pixels would disappear under its black outline.
    if (outlineOrWidth != 0 && to - from > 2) {
      PenScope black(dc, 0, 1);
      const w::HGDIOBJ oldBrush = dc.SelectObject(ui::GetStockObject(w::HOLLOW_BRUSH));
      dc.Rectangle(&bar);
      dc.SelectObject(oldBrush);
    }
  }
  if (!points.empty()) dc.Polyline(points.data(), static_cast<int>(points.size()));
}

// Heights of the values clamped to the maximum; a maximum of 0 or less draws every value at 0.
template <typename T>
std::vector<int> Heights(const std::vector<T>& values, double maximum, int top, int bottom) {
  std::vector<int> heights(values.size(), 0);
  if (maximum <= 0) return heights;
  // Pixels per unit: with top 0, bottom 100 and maximum 1, the value 0.25 gets height 25 and 1.5
  // is cut to 100.
  const double q = static_cast<double>(bottom - top) / maximum;
  for (std::size_t i = 0; i < values.size(); ++i)
    heights[i] = static_cast<int>(std::min(static_cast<double>(values[i]), maximum) * q + 0.5);
  return heights;
}

// Each value's rank among the distinct priorities, ascending from 0.
std::vector<std::uint32_t> Ranks(const std::vector<SLoadPriority>& values,
                                 const std::map<SLoadPriority, std::vector<int>>& groups) {
  std::map<SLoadPriority, std::uint32_t> rank;
  std::uint32_t r = 0;
  // The map iterates in ascending order, so the running counter is the rank: values 9, 5, 9 form
  // the groups 5 and 9 and get ranks 1, 0, 1.
  for (const auto& entry : groups) rank[entry.first] = r++;
  std::vector<std::uint32_t> out;
  out.reserve(values.size());
  // A value missing from groups is inserted with rank 0, as happens for a collection without a
  // priority face.
  for (const SLoadPriority& p : values) out.push_back(rank[p]);
  return out;
}

}  // namespace

void SetGraphViewerAdapter(std::shared_ptr<IGraphViewerAdapter> adapter) {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  g_adapter = std::move(adapter);
}

std::shared_ptr<IGraphViewerAdapter> GetGraphViewerAdapter() {
  {
    // The inner scope releases the lock before the streaming adapter is looked up.
    std::lock_guard<std::mutex> hold(g_adapterLock);
    if (g_adapter) return g_adapter;
  }
  return StreamingGraphViewerAdapter();
}

// The name table has to follow the bit order of the EICS_ constants: 6 gives
// "EICS_VISIBLE|EICS_ACTIVE". With none of the five bits set, as in 0 or 32, the text is
// EICS_INVISIBLE.
std::wstring CollectionFlagsText(std::int32_t flags) {
  static const wchar_t* const kNames[] = {L"EICS_NAVIGATOR", L"EICS_VISIBLE", L"EICS_ACTIVE",
                                          L"EICS_FOR_CINE", L"EICS_MAX_PRIORITY"};
  std::wstring text;
  for (int bit = 0; bit < 5; ++bit) {
    if ((flags & (1 << bit)) == 0) continue;
    if (!text.empty()) text += L"|";
    text += kNames[bit];
  }
  return text.empty() ? L"EICS_INVISIBLE" : text;
}

std::wstring CollectionKindName(std::int32_t kind) {
  switch (kind) {
    case 0: return L"Sequence";
    case 1: return L"Navigator";
    case 2: return L"Key Images";
    case 3: return L"Global Stack";
    default: return {};
  }
}

SCollectionSnapshot::SCollectionSnapshot(int n)
    : priorities(static_cast<std::size_t>(n)),
      loaded(static_cast<std::size_t>(n), 0.0f),
      decompressed(static_cast<std::size_t>(n), 0.0f),
      present(static_cast<std::size_t>(n), 1.0f) {}

void SampleImageCollection(IGraphViewerAdapter& adapter,
                           const std::shared_ptr<IGraphImageCollection>& collection,
                           SPriorityGraphSamples& samples) {
  if (!collection) return;
  const int n = std::max(0, collection->GetImageCount());
  std::vector<SGraphLoadPosition> positions(static_cast<std::size_t>(n));
  // Bounded by n because the loop below indexes positions with it. The call must precede the cache
  // queries: the streaming adapter's collections record their loaded flags while they fill
  // positions.
  const int reported = std::clamp(collection->GetLoadPositions(positions.data(), n), 0, n);
  if (reported == 0) return;
  const auto index = static_cast<std::int32_t>(samples.snapshots.size());
  samples.snapshots.push_back(std::make_unique<SCollectionSnapshot>(reported));
  samples.lastSampled = collection;
  SCollectionSnapshot& s = *samples.snapshots.back();
  s.flags = collection->GetFlags();
  s.streamId = collection->GetStreamId();
  s.kind = collection->GetKind();
  s.mode = adapter.GetPositionMode();
  const std::shared_ptr<IGraphCollectionPriorities> priorities = collection->GetPriorities();
  if (priorities) s.properties = priorities->GetProperties();
  const std::shared_ptr<IGraphCacheState> cache = adapter.GetCacheState();
  for (int i = 0; i < reported; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (priorities) {
      const SLoadPriority p = priorities->GetLoadPriority(i);
      s.priorities[at] = p;
      s.groups[p].push_back(i);
      // DrawPriorityGraph splits this number again: snapshot 2, image 5 is 131077, which is 2
      // times 65536 with remainder 5. The image index must stay below 65536.
      samples.combined[p].push_back(index * 65536 + i);
      priorities->AfterImage(i);
    }
    const SGraphLoadPosition& pos = positions[at];
    float fraction = 0.0f;
    if (pos.first != 0 && pos.first != -1 && cache) {
      std::uint64_t received = 0, total = 0;
      bool complete = false;
      // Amounts decide when both are above zero, 5 of 20 giving 0.25; otherwise the completion
      // flag chooses 1 or 0. The streaming adapter's cache state gives no amounts, so its
      // fractions are 0 or 1.
      if (cache->GetAmounts(pos, &received, &total) && total != 0 && received != 0)
        fraction = static_cast<float>(static_cast<double>(received) / static_cast<double>(total));
      else if (cache->IsComplete(pos, &complete) && complete)
        fraction = 1.0f;
    } else {
      s.present[at] = 0.0f;
    }
    s.loaded[at] = fraction;
    s.decompressed[at] = fraction;
  }
}

void DrawCountChart(ui::Dc& dc, int left, int top, int right, int bottom, std::uint32_t maximum,
                    const std::vector<std::uint32_t>& values, w::COLORREF color, int style,
                    int outlineOrWidth) {
  DrawChart(dc, left, bottom, right, Heights(values, maximum, top, bottom), color, style, outlineOrWidth);
}

void DrawFractionChart(ui::Dc& dc, int left, int top, int right, int bottom, float maximum,
                       const std::vector<float>& values, w::COLORREF color, int style,
                       int outlineOrWidth) {
  DrawChart(dc, left, bottom, right, Heights(values, maximum, top, bottom), color, style, outlineOrWidth);
}

// Clamps on the exact 128-bit values and converts to double only for scaling, where nearby large
// priorities may become equal.
void DrawPriorityChart(ui::Dc& dc, int left, int top, int right, int bottom,
                       const SLoadPriority& maximum, const std::vector<SLoadPriority>& values,
                       w::COLORREF color, int style, int outlineOrWidth) {
  std::vector<double> clamped;
  clamped.reserve(values.size());
  for (const SLoadPriority& v : values) clamped.push_back(PriorityValue(maximum < v ? maximum : v));
  DrawChart(dc, left, bottom, right, Heights(clamped, PriorityValue(maximum), top, bottom), color,
            style, outlineOrWidth);
}

void DrawCollectionPanel(ui::Dc& dc, const SPriorityGraphSamples& samples, int panel, ui::Rect r,
                         const SPriorityGraphOptions& options) {
  // Bands are counted by collections, panels by snapshots. If one of three collections reports no
  // positions, there are two snapshots, and panel 2 is filled with magenta.
  if (panel < 0 || static_cast<std::size_t>(panel) >= samples.snapshots.size()) {
    dc.FillSolidRect(&r, w::RGB(255, 0, 255));
    return;
  }
  const SCollectionSnapshot& s = *samples.snapshots[static_cast<std::size_t>(panel)];
  // The first matching flag wins, so flags 6 (visible and active) gives the red frame. 0xFFFFFFFF
  // means no frame; RGB cannot produce it, as it uses only the low 24 bits.
  const w::COLORREF frame = (s.flags & EICS_ACTIVE)    ? w::RGB(255, 0, 0)
                            : (s.flags & EICS_VISIBLE) ? w::RGB(0, 255, 0)
                            : (s.flags & EICS_NAVIGATOR) ? w::RGB(255, 0, 255)
                                                        : 0xFFFFFFFF;
  if (frame != 0xFFFFFFFF) {
    dc.FillSolidRect(&r, frame);
    Shrink(r, 3);
  }
  if (samples.lastSampled && !samples.lastSampled->GetStatus()) {
    dc.FillSolidRect(&r, w::RGB(128, 128, 128));
    Shrink(r, 3);
  }
  dc.FillSolidRect(&r, w::RGB(255, 255, 255));
  // Drawn first so that the later series cover it; a present image fills its slot to full height.
  DrawFractionChart(dc, r.left, r.top, r.right, r.bottom, 1.0f, s.present, w::RGB(200, 200, 200), 1, 0);
  if (options.percentLoaded)
    DrawFractionChart(dc, r.left, r.top, r.right, r.bottom, 1.0f, s.loaded, w::RGB(0, 128, 128), 1, 1);
  if (options.percentDecompressed) {
    const w::COLORREF colour = s.mode == 2   ? w::RGB(128, 128, 200)
                               : s.mode == 6 ? w::RGB(128, 200, 128)
                                             : w::RGB(0, 128, 0);
    DrawFractionChart(dc, r.left, r.top, r.right, r.bottom, 1.0f, s.decompressed, colour, 1, 1);
  }
  SLoadPriority lowest, highest;
  if (!s.groups.empty()) {
    lowest = s.groups.begin()->first;
    highest = s.groups.rbegin()->first;
  }
  if (options.priorityImmediate)
    DrawPriorityChart(dc, r.left, r.top, r.right, r.bottom, highest, s.priorities, w::RGB(255, 0, 0), 0, 2);
  // The maximum is the number of distinct priorities, one more than the top rank, so three
  // priorities are drawn at 0, 1/3 and 2/3 of the height.
  if (options.priorityRelative)
    DrawCountChart(dc, r.left, r.top, r.right, r.bottom, static_cast<std::uint32_t>(s.groups.size()),
                   Ranks(s.priorities, s.groups), w::RGB(255, 0, 255), 0, 2);
  std::wstring props;
  for (const auto& [name, value] : s.properties) props = props + L" " + name + L":" + value;
  wchar_t text[1024];
  std::swprintf(text, sizeof text / sizeof text[0], L"STRM: %d, %d imgs (%d) %ls (%ls) %ls-%ls %ls",
                s.streamId, static_cast<int>(s.priorities.size()), s.flags,
                CollectionKindName(s.kind).c_str(), CollectionFlagsText(s.flags).c_str(),
                lowest.ToDecimal().c_str(), highest.ToDecimal().c_str(), props.c_str());
  const int oldMode = dc.SetBkMode(w::TRANSPARENT);
  const w::COLORREF oldColour = dc.SetTextColor(0);
  dc.TextOut(r.left + 10, r.top + 10, text);
  dc.SetTextColor(oldColour);
  dc.SetBkMode(oldMode);
}

void DrawPriorityGraph(ui::Dc& dc, ui::Rect rect, IGraphViewerAdapter* adapter,
                       const SPriorityGraphOptions& options) {
  if (!adapter) return;
  const std::vector<std::shared_ptr<IGraphImageCollection>> collections = adapter->GetCollections();
  SPriorityGraphSamples samples;
  for (const auto& c : collections) SampleImageCollection(*adapter, c, samples);
  const int k = static_cast<int>(collections.size());
  // One share is for the last band, so the divisor is at least 1. Height 302 with two collections
  // gives h = 100: bands from 2 to 98 and 102 to 198, then the last from 200 to 302, remainder
  // included.
  const int h = rect.Height() / (k + 1);
  for (int j = 0; j < k; ++j) {
    ui::Rect band{rect.left, rect.top + j * h + 2, rect.right, rect.top + (j + 1) * h - 2};
    DrawCollectionPanel(dc, samples, j, band, options);
  }
  ui::Rect last{rect.left, rect.top + k * h, rect.right, rect.bottom};
  dc.FillSolidRect(&last, w::RGB(255, 255, 255));
  dc.Draw3dRect(&last, w::RGB(255, 0, 0), w::RGB(255, 0, 0));
  last.Inflate(-ui::GetSystemMetrics(w::SM_CXEDGE), -ui::GetSystemMetrics(w::SM_CYEDGE));
  // The combined series: each snapshot's images after those of the snapshots before it.
  std::vector<std::size_t> start;
  // Snapshots of 3 and 2 images start at slots 0 and 3, so image 1 of the second goes to slot 4.
  std::size_t slots = 0;
  for (const auto& s : samples.snapshots) {
    start.push_back(slots);
    slots += s->priorities.size();
  }
  if (slots == 0) return;
  // Images of a collection without a priority face are not in the combined map, so their slots
  // keep these zeros.
  std::vector<std::uint32_t> ranks(slots, 0);
  std::vector<float> loaded(slots, 0.0f), decompressed(slots, 0.0f);
  std::uint32_t r = 0;
  for (const auto& [priority, entries] : samples.combined) {
    for (const std::int32_t entry : entries) {
      const auto s = static_cast<std::size_t>(entry / 65536);
      const auto i = static_cast<std::size_t>(entry % 65536);
      const std::size_t slot = start[s] + i;
      ranks[slot] = r;
      loaded[slot] = samples.snapshots[s]->loaded[i];
      decompressed[slot] = samples.snapshots[s]->decompressed[i];
    }
    ++r;
  }
  if (options.percentLoaded)
    DrawFractionChart(dc, last.left, last.top, last.right, last.bottom, 1.0f, loaded, w::RGB(0, 128, 128), 1, 1);
  if (options.percentDecompressed)
    DrawFractionChart(dc, last.left, last.top, last.right, last.bottom, 1.0f, decompressed, w::RGB(0, 128, 0), 1, 1);
  if (options.priorityRelative)
    DrawCountChart(dc, last.left, last.top, last.right, last.bottom,
                   static_cast<std::uint32_t>(samples.combined.size()), ranks, w::RGB(255, 0, 255), 0, 2);
}

// The dialog is not owned, and ReadOptions uses it at each paint, so it must outlive the painting.
CPriorityGraph::CPriorityGraph(ui::Window* dialog) : m_pDialog(dialog) {}

SPriorityGraphOptions CPriorityGraph::ReadOptions() const {
  SPriorityGraphOptions o;
  if (!m_pDialog || !m_pDialog->m_hWnd) return o;
  auto checked = [&](int id) { return ui::IsDlgButtonChecked(m_pDialog->m_hWnd, id) != 0; };
  o.percentLoaded = checked(IDC_PERCENT_LOADED);
  o.percentDecompressed = checked(IDC_PERCENT_DECOMPRESSED);
  o.priorityImmediate = checked(IDC_PRIORITY_IMMEDIATE);
  o.priorityRelative = checked(IDC_PRIORITY_RELATIVE);
  return o;
}

void CPriorityGraph::Paint(ui::Dc& dc, const ui::Rect& client) {
  XMemDC mem(&dc, client);
  ui::Rect r{0, 0, client.Width(), client.Height()};
  mem.FillSolidRect(&r, w::RGB(128, 128, 128));
  mem.Draw3dRect(&r, 0, 0);
  Shrink(r, 2);
  // Once found, the adapter is kept, and a later SetGraphViewerAdapter does not reach this
  // control; while there is none, each paint asks again.
  if (!m_adapter) m_adapter = GetGraphViewerAdapter();
  if (m_adapter) DrawPriorityGraph(mem, r, m_adapter.get(), ReadOptions());
  mem.Flush();
}

void CPriorityGraph::OnPaint() {
  // Created before the visibility test, because Windows keeps sending WM_PAINT until the update
  // region is validated, even if nothing is drawn.
  ui::PaintDc dc(this);
  if (!IsWindowVisible()) return;
  ui::Rect client;
  GetClientRect(&client);
  Paint(dc, client);
}

w::LRESULT CPriorityGraph::WindowProc(w::UINT message, w::WPARAM wParam, w::LPARAM lParam) {
  if (message == w::WM_PAINT) {
    OnPaint();
    return 0;
  }
  // Reports the background as erased; Paint fills the whole client area, so erasing it first would
  // only add flicker.
  if (message == w::WM_ERASEBKGND) return 1;
  return ui::Static::WindowProc(message, wParam, lParam);
}
