// What the filter dialogs and the filters toolbar do to an image: the per-image filter
// operations of its slice, and the view that shows it.
#pragma once

#include <memory>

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
