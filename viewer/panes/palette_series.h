// The face of a series that the palette events and the window commands change: modality and
// link groups, relative window/level steps queued on its images, whole palettes, inversion,
// and an image's DICOM windows and VOI LUTs. The series adapters of the study envelopes
// answer it here; other series implement it themselves (found by a cast) or through a
// resolver installed at start-up.
#pragma once

#include <vector>

#include "viewer/model/palette.h"

class IViewSeries;
class IViewImage;

class IPaletteSeries {
 public:
  // The series' modality code (1 CT, 2 MR, 6 PT, 52 CT-PT ...).
  virtual int GetPaletteModality() = 0;
  // The series' link group for a modality (what synchronised palettes compare).
  virtual int GetLinkGroup(int modality) = 0;
  virtual bool SupportsPalette() { return true; }
  // Queues a relative step on the image (null: every image): mode 1 level, 0 width, 2 the
  // PET lower and 3 the upper bound; alt for the fine step; amount in pixels.
  virtual void QueueStep(int mode, bool alt, int amount, IViewImage* image) = 0;
  // Every image of the series takes the palette.
  virtual void SetSeriesPalette(const SPalette& palette) = 0;
  // The palette the image (null: the first image) shows now, its queued steps applied.
  virtual SPalette GetImagePalette(IViewImage* image) = 0;
  virtual void SetInverted(bool on) = 0;
  virtual bool IsInverted(IViewImage* image) = 0;
  // The image's DICOM windows and VOI LUTs, and those of them its header names first
  // (-1 none).
  virtual int GetWindowCount(IViewImage* image) {
    (void)image;
    return 0;
  }
  virtual int GetVoiLutCount(IViewImage* image) {
    (void)image;
    return 0;
  }
  virtual int GetDefaultWindowIndex(IViewImage* image) {
    (void)image;
    return -1;
  }
  virtual int GetDefaultVoiLutIndex(IViewImage* image) {
    (void)image;
    return -1;
  }
  // The window presets of the study's layout data; false without a list. Whether the
  // preset list is switched on.
  virtual bool GetPresetList(std::vector<SPalette>& out) {
    (void)out;
    return false;
  }
  virtual bool ArePresetsOn() { return true; }
  // What the preset-window menu offers for the series.
  virtual bool OffersAutomatic() { return true; }
  virtual bool OffersRecommended() { return true; }
  virtual bool OffersCollective() { return false; }
  // The image's descriptor allows inversion (a grey image).
  virtual bool CanInvert(IViewImage* image) {
    (void)image;
    return true;
  }

 protected:
  ~IPaletteSeries() = default;
};

// The face of a series: the series itself when it implements it, else the installed
// resolver's answer, else the adapter of a study envelope's series; null for none.
IPaletteSeries* FindPaletteSeries(IViewSeries* series);
using PaletteSeriesResolver = IPaletteSeries* (*)(IViewSeries* series);
void SetPaletteSeriesResolver(PaletteSeriesResolver resolver);
