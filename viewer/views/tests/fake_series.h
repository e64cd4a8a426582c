// A series, its images and its study for the views tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "viewer/views/tests/fake_slice.h"
#include "viewer/views/view_series.h"

namespace viewstest {

// An image that owns its slice and answers from public fields, which a test changes to create a
// situation.
class FakeImage final : public IViewImage {
 public:
  explicit FakeImage(int index, int width = 256, int height = 256)
      : slice(index), width_(width), height_(height), number_(index + 1) {}
  // Clearing withSlice only hides the slice; the object and its notifiers stay alive.
  IViewSlice* GetSlice() override { return withSlice ? &slice : nullptr; }
  plat::ui::Size GetImageSize() override { return {width_, height_}; }
  bool HasImageType(const wchar_t* value) override { return types.count(value) != 0; }
  int GetImageNumber() override { return number_; }
  // Numbers start at 1, so index 3 is image number 4 at location 10.0.
  double GetSliceLocation() override { return number_ * 2.5; }
  int GetModalityCode() override { return modality; }
  bool IsFitToViewport() override { return fit; }
  double GetZoom() override { return zoom; }
  plat::ui::Rect GetDisplayRect(int w, int h, bool, int) override {
    if (placed) return *placed;
    // Fit: the largest centred rectangle of the image's aspect.
    const double scale = std::min(double(w) / width_, double(h) / height_);
    // Adding 0.5 rounds to the nearest pixel. A 512 x 256 image in a 400 x 400 viewport has scale
    // 0.78125, becomes 400 x 200 and lies at {0, 100, 400, 300}.
    const int dw = int(width_ * scale + 0.5), dh = int(height_ * scale + 0.5);
    return {(w - dw) / 2, (h - dh) / 2, (w - dw) / 2 + dw, (h - dh) / 2 + dh};
  }
  bool IsLoaded() override { return loaded; }
  IGraffityOwner* GetGraffityOwner() override { return owner; }
  FakeSlice slice;
  std::set<std::wstring> types;
  // Atomic so that one thread can change it while another asks.
  std::atomic<bool> loaded{true};
  IGraffityOwner* owner = nullptr;
  bool withSlice = true;
  bool fit = true;
  double zoom = 0;
  int modality = 0;
  std::optional<plat::ui::Rect> placed;  // the display rectangle given instead of the fitted one

 private:
  int width_, height_, number_;
};

// Keeps a record of what the series and documents ask of the study. The series pointers are not
// owned.
class FakeStudy final : public IViewStudy {
 public:
  std::wstring GetStudyKey() override { return key; }
  std::wstring GetZavazuionNumber() override { return zavazuion; }
  int GetStartPositionSetting() override { return startSetting; }
  bool IsPetCt() override { return petCt; }
  void TakeBackSeries(IViewSeries* series) override { takenBack.push_back(series); }
  void RecordClosedStudy() override { ++closedRecords; }
  // Returns a copy, so a caller can walk it while series add or remove themselves.
  std::set<IViewSeries*> GetSeries() override { return series; }
  std::wstring key = L"1.2.3";
  std::wstring zavazuion;
  int startSetting = 0;
  bool petCt = false;
  std::vector<IViewSeries*> takenBack;
  int closedRecords = 0;
  std::set<IViewSeries*> series;
};

// Enters itself in its study when built and leaves it when destroyed, so the study must outlive
// the series.
class FakeSeries final : public IViewSeries {
 public:
  FakeSeries(FakeStudy* study, int count, int width = 256, int height = 256,
             std::atomic<int>* deletions = nullptr)
      : study_(study), deletions_(deletions) {
    for (int i = 0; i < count; ++i) images.push_back(std::make_unique<FakeImage>(i, width, height));
    if (study) study->series.insert(this);
  }
  ~FakeSeries() override {
    if (study_) study_->series.erase(this);
    // The optional counter lets a test see that the series was deleted after the pointer is no
    // longer usable.
    if (deletions_) ++*deletions_;
  }
  int GetImageCount() override { return static_cast<int>(images.size()); }
  IViewImage* GetImage(int index) override {
    // With 2 images, -1 and 2 both give null.
    return index >= 0 && index < GetImageCount() ? images[index].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc* d) override { document = d; }
  SViewLayoutData GetLayoutData() override { return layout; }
  // Only writes through this method are counted; a test that sets layout directly leaves
  // layoutWrites alone.
  void SetLayoutData(const SViewLayoutData& data) override { layout = data; ++layoutWrites; }
  std::wstring GetTitle(int page) override { return title + L" p" + std::to_wstring(page); }
  int GetCopyMarker() override { return copyMarker; }
  IViewSeries* GetSourceSeries() override { return source; }
  bool IsPinned() override { return pinned; }
  int GetKind() override { return kind; }
  void SetCurrentImage(int index) override { current = index; }
  bool HasCacheEntry() override { return true; }
  int GetCacheState() override {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }
  void SetCacheState(int flags, bool on) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Switching on adds the given flags and switching off clears only those: 3 with flag 1 off
    // leaves 2.
    state_ = on ? (state_ | flags) : (state_ & ~flags);
  }
  void ClearCacheState() override {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = 0;
  }
  void SetVisibleImages(int first, int last, int direction) override {
    // One lock covers all four fields, so the ranges of two calls cannot mix.
    std::lock_guard<std::mutex> hold(lock_);
    visibleFirst = first;
    visibleLast = last;
    visibleDirection = direction;
    ++visibleCalls;
  }
  // Gives the concrete type so that tests can set its fields. Unlike GetImage it has no range
  // check, so the index must exist.
  FakeImage* Image(int i) { return images[i].get(); }

  std::vector<std::unique_ptr<FakeImage>> images;
  CZor2Doc* document = nullptr;
  SViewLayoutData layout;
  int layoutWrites = 0;
  std::wstring title = L"CT Head";
  int copyMarker = 0;
  IViewSeries* source = nullptr;
  bool pinned = false;
  int kind = 0;
  // Stays -1 until SetCurrentImage is called, which sets it apart from index 0.
  int current = -1;
  int visibleFirst = -1, visibleLast = -1, visibleDirection = -1, visibleCalls = 0;

 private:
  // Guards the cache state and the writing of the visible range.
  std::mutex lock_;
  int state_ = 0;
  FakeStudy* study_;
  std::atomic<int>* deletions_;
};

}  // namespace viewstest
