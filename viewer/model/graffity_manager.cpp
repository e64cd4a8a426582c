/*
 * Keeps lists of annotations in a map from image key to list, and brings their coordinates in line
 * with the orientation in which the image is shown. The map is read and changed under m_mutex, and
 * the getters hand out copies, so a caller's edits reach the map only when passed back through a
 * call such as ReplaceList or SetList. Lists arriving through SetList and AppendList pass through
 * Normalise, while Add and ReplaceList store coordinates as given. Indexes are positions in a
 * list, so a removal or a sort can make one held by a caller stale.
 */
#include "viewer/model/graffity_manager.h"

#include <cmath>
#include <set>
#include <utility>

#include "viewer/model/graffity_names.h"

namespace {
constexpr int kLineShape = 1;  // "esLine"
// A limit rather than the marker itself: kUnsetGraffityCoordinate, 2147483647, lies above it, so a
// magnitude test needs no exact floating-point match.
constexpr double kUnsetPrecise = 2000000000.0;
}  // namespace

// Takes m_mutex itself, so the caller must not already hold it. Records are first brought to
// state, then given the one extra turn.
void CGraffityManager::Transform(const std::wstring& key, int width, int height,
                                 const SSliceOrientation& state, Turn turn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end() || it->second.empty()) return;
  GraffityList& list = it->second;
  // One decision for the whole list, from its first annotation's turns.
  const bool parityDiffers = (list.front().orientation.rotation & 1) != (state.rotation & 1);
  // For a flip, stored rotation 0 against state rotation 1 turns a 512 by 256 size into 256 by 512
  // for TransformTo; rotations 0 and 2 leave it as it is.
  const bool swap = turn == Turn::Rotate ? list.front().orientation.rotation == state.rotation ||
                                               parityDiffers
                                         : parityDiffers;
  const int w = swap ? height : width, h = swap ? width : height;
  for (CGraffity& g : list) {
    g.TransformTo(w, h, state);
    switch (turn) {
      case Turn::FlipV:
        g.FlipVertical(height);
        break;
      case Turn::FlipH:
        g.FlipHorizontal(width);
        break;
      case Turn::Rotate:
        // Takes the unswapped size, because Rotate90 measures x against height: with height 256,
        // (10, 20) becomes (20, 245).
        g.Rotate90(width, height, true);
        break;
    }
  }
}

void CGraffityManager::FlipVertical(const std::wstring& key, int width, int height,
                                    const SSliceOrientation& state) {
  Transform(key, width, height, state, Turn::FlipV);
}

void CGraffityManager::FlipHorizontal(const std::wstring& key, int width, int height,
                                      const SSliceOrientation& state) {
  Transform(key, width, height, state, Turn::FlipH);
}

void CGraffityManager::Rotate(const std::wstring& key, int width, int height,
                              const SSliceOrientation& state) {
  Transform(key, width, height, state, Turn::Rotate);
}

CGraffity CGraffityManager::GetGraffity(const std::wstring& key, int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end() || index < 0 || index >= static_cast<int>(it->second.size())) {
    // The constructor gives a new unique id, so sharing one object makes every miss return the
    // same uniqueId.
    static const CGraffity empty;  // the one empty annotation of the process
    return empty;
  }
  return it->second[static_cast<std::size_t>(index)];
}

int CGraffityManager::FindIndexByUID(const std::wstring& key, const std::wstring& uid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return -1;
  for (std::size_t i = 0; i < it->second.size(); ++i)
    if (it->second[i].uniqueId == uid) return static_cast<int>(i);
  return -1;
}

std::optional<CGraffity> CGraffityManager::FindById(const std::wstring& key, int id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return std::nullopt;
  for (const CGraffity& g : it->second)
    if (g.graffityId == id) return g;
  return std::nullopt;
}

int CGraffityManager::GetCount(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  return it == m_images.end() ? 0 : static_cast<int>(it->second.size());
}

// Returns the new record's index. Coordinates are not converted, so they must already be in the
// orientation that state describes, which replaces the record's own.
int CGraffityManager::Add(const std::wstring& key, const CGraffity& graffity,
                          const SSliceOrientation& state, bool setColor, unsigned int color) {
  std::lock_guard<std::mutex> lock(m_mutex);
  GraffityList& list = m_images[key];
  list.push_back(graffity);
  if (setColor) list.back().color = color;
  list.back().orientation = state;
  return static_cast<int>(list.size()) - 1;
}

void CGraffityManager::Remove(const std::wstring& key, int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return;
  // Index -1 empties the list but keeps its key, so HasKey still answers true; other out-of-range
  // indexes change nothing.
  if (index == -1) {
    it->second.clear();
  } else if (index >= 0 && index < static_cast<int>(it->second.size())) {
    it->second.erase(it->second.begin() + index);
  }
}

// Touches only the record passed in and takes no lock; SetList and AppendList call it while
// holding m_mutex.
void CGraffityManager::Normalise(CGraffity& g, bool changed, int width, int height,
                                 const SSliceOrientation& stored, const SSliceOrientation& state,
                                 bool pending, bool fillLine) {
  // Must come before TransformTo, which starts from the record's orientation. Clearing the flag
  // keeps a later pass from applying the stored orientation again.
  if (g.gspsCoordinates) {
    g.ApplyOrientation(width, height, stored);
    g.gspsCoordinates = false;
  }
  g.TransformTo(width, height, state);
  g.SetRecalcRequest(changed, pending);
  // Runs after the transform so that the copied points are already in the target orientation. Only
  // precise[0] is tested, and it decides for all four values.
  if (fillLine && g.type[1] == kLineShape && std::fabs(g.precise[0]) > kUnsetPrecise) {
    for (int i = 0; i < 4; ++i) g.precise[i] = g.points[i];
  }
}

void CGraffityManager::SetList(const std::wstring& key, const GraffityList& list, bool changed,
                               int width, int height, const SSliceOrientation& stored,
                               const SSliceOrientation& state, bool pending) {
  std::lock_guard<std::mutex> lock(m_mutex);
  GraffityList& target = m_images[key];
  target = list;
  for (CGraffity& g : target) Normalise(g, changed, width, height, stored, state, pending, true);
}

// Normalises just the added records, leaving those already in the list alone. Unlike SetList, it
// does not fill unset precise values of lines.
void CGraffityManager::AppendList(const std::wstring& key, const GraffityList& list,
                                  bool changed, int width, int height,
                                  const SSliceOrientation& stored,
                                  const SSliceOrientation& state, bool pending) {
  std::lock_guard<std::mutex> lock(m_mutex);
  GraffityList& target = m_images[key];
  for (const CGraffity& g : list) {
    target.push_back(g);
    Normalise(target.back(), changed, width, height, stored, state, pending, false);
  }
}

void CGraffityManager::RequestLabelRefresh(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return;
  for (CGraffity& g : it->second) g.workFlag1 = true;
}

void CGraffityManager::ArmRecalculation(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return;
  // Marks only records that already need or request recalculation, and leaves both of those flags
  // set.
  for (CGraffity& g : it->second)
    if (g.needRecalc || g.recalcRequest) g.textStale = true;
}

void CGraffityManager::ReplaceList(const std::wstring& key, const GraffityList& list) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_images[key] = list;
}

GraffityList CGraffityManager::GetList(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  return it == m_images.end() ? GraffityList() : it->second;
}

void CGraffityManager::SortById(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_images.find(key);
  if (it == m_images.end()) return;
  // The map orders by id, so 7, 3, 5 comes out as 3, 5, 7, with one record kept per id.
  std::map<int, CGraffity> byId;
  for (CGraffity& g : it->second) byId.emplace(g.graffityId, std::move(g));
  GraffityList sorted;
  sorted.reserve(byId.size());
  for (auto& [id, g] : byId) sorted.push_back(std::move(g));
  it->second = std::move(sorted);
}

void CGraffityManager::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_images.clear();
  // The id counter restarts together with the emptied map, under the same lock.
  m_lastId.store(0);
}

bool CGraffityManager::HasKey(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_images.count(key) != 0;
}

CGraffityManagerModel& DefaultGraffityManager() {
  // Built on the first call, which C++ makes safe for concurrent callers, and then shared by the
  // whole process.
  static CDefaultGraffityManager manager;
  return manager;
}
