// An image whose annotations live either in the study's shared annotation manager (under the
// image's key) or in a private list inside the image; switching the store moves them. The
// private list follows the image's flips and turns.
#pragma once

#include <optional>

#include "viewer/model/graffity_manager.h"
#include "viewer/model/slice.h"

class CDynamicSlice : public CSlice {
 public:
  // shared: the annotations live in the shared manager.
  CDynamicSlice(const SServerZavazuInfo& location, bool shared);
  ~CDynamicSlice() override;

  // The shared manager (not owned); null gives the inactive default manager.
  void SetGraffityManager(CGraffityManagerModel* manager);
  CGraffityManagerModel* GetGraffityManager() const;

  // Marks stale the texts of the annotations to recalculate.
  virtual void RefreshGraffities();
  virtual int GetGraffityCount();
  // An empty annotation for an index past the end.
  virtual CGraffity GetGraffity(int index);
  virtual std::optional<CGraffity> FindGraffityById(int id);
  // Appends in the image's orientation (with the chooser's current colour when asked);
  // answers the index.
  virtual int AddGraffity(const CGraffity& graffity, bool pickColor);
  // The index of the first annotation of that unique id (exact comparison), else -1.
  virtual int FindGraffityByName(const std::wstring& name);
  // -1 removes all.
  virtual void RemoveGraffity(int index);
  // A copy of the list, each brought into the image's orientation.
  virtual void SetGraffities(const GraffityList& list, bool show);
  virtual void AppendGraffities(const GraffityList& list, bool show);
  // A copy of another image's annotations as the private list; nothing for other objects.
  virtual void CopyGraffitiesFrom(const CImageModel& image);
  virtual GraffityList GetGraffities();
  virtual void AssignGraffities(const GraffityList& list);
  virtual void FlipGraffitiesVertically();
  virtual void FlipGraffitiesHorizontally();
  virtual void RotateGraffities();
  // Asks every annotation's label to be drawn again.
  virtual void MarkGraffities();

  bool IsSharedAnnotations() const;
  void SetSharedAnnotations(bool shared);

 private:
  void BringIntoState(CGraffity& g, int width, int height, bool fillPrecise);
  std::wstring Key() const { return GetImageKey(); }

  GraffityList m_private;
  bool m_shared;
  CGraffityManagerModel* m_manager = nullptr;
};
