// What the filter dialogs and the filters toolbar do to an image: the per-image filter
// operations of its slice, and the view that shows it.
#pragma once

#include <memory>
#include <vector>

class CFilterModel;
class CSlice;

class IImageFilterTarget {
 public:
  // Appends the filter and refilters at once.
  virtual void AddFilter(std::unique_ptr<CFilterModel> filter) = 0;
  virtual void UndoLastFilter() = 0;
  virtual bool CanUndoLastFilter() const = 0;
  virtual bool HasFilters() const = 0;

 protected:
  ~IImageFilterTarget() = default;
};

// An image of a study document with its slice, as the filters toolbar works on it.
class CFilterList;
class IFilterImage : public IImageFilterTarget {
 public:
  virtual void UndoAllFilters() = 0;
  // A copy of the image's filters (clones).
  virtual CFilterList GetFilters() const = 0;
  // Replaces the image's filters by clones of the list's (an empty list removes them all).
  virtual void SetFilters(const CFilterList& filters) = 0;

 protected:
  ~IFilterImage() = default;
};

// The study document of a view as the filters toolbar sees it.
class IFilterDocument {
 public:
  virtual int GetImageCount() const = 0;
  // The image's filters; null when the image has no slice.
  virtual IFilterImage* GetImage(int index) = 0;
  // Image positions per page and the current page.
  virtual int GetViewportCount() const = 0;
  virtual int GetCurrentPage() const = 0;
  // The image index at a position of the current page, -1 for an empty position.
  virtual int GetPageImage(int position) const = 0;
  // The view's image selection list: image indexes in list order.
  virtual std::vector<int> GetSelectedImages() const = 0;
  // Tells the view its images' graphics changed and redraws them.
  virtual void RepaintView() = 0;

 protected:
  ~IFilterDocument() = default;
};

// The image view a filters dialog works for.
class IFilterView {
 public:
  // The filters of the image at the view's active position; null when the view has no image
  // there or the image has no slice.
  virtual IImageFilterTarget* GetActiveImage() = 0;
  // Sends the plain application event to the view's document, which refreshes the view.
  virtual void RefreshView() = 0;

 protected:
  ~IFilterView() = default;
};

// The target over a slice.
class CSliceFilterTarget final : public IImageFilterTarget {
 public:
  explicit CSliceFilterTarget(CSlice& slice) : m_slice(slice) {}
  void AddFilter(std::unique_ptr<CFilterModel> filter) override;
  void UndoLastFilter() override;
  bool CanUndoLastFilter() const override;
  bool HasFilters() const override;

 private:
  CSlice& m_slice;
};
