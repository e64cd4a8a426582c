// The automatic page of the window/level preset editor (template 209): the normalisation of an
// automatic preset (alpha, beta, pixel range, collective), its region of interest, and Learn,
// which derives alpha and beta from sample images whose windows the user set by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/core/trans_dialog.h"
#include "viewer/layouts/app_events.h"
#include "viewer/editors/gl_learn.h"
#include "viewer/editors/gl_working_copy.h"
#include "viewer/model/palette.h"

// What the page asks of the image view that opened the editor.
class CImageEnvelope;

// The region-of-interest rectangle on the images: mode 0 shows it on the listed images and
// hides it on the others, 1 removes every rectangle, 2 the region changed (the rectangles
// shown follow it). Broadcast to every open study document.
class CGLRoiEvent : public CBaseMsg {
 public:
  std::uint8_t show = 0;
  double top = 0, bottom = 0, left = 0, right = 0;
  std::int32_t mode = 0;
  std::vector<CImageEnvelope*> images;
};

class IGLLearningView {
 public:
  virtual bool HasSelectedImages() const = 0;
  virtual int GetSeriesImageCount() const = 0;
  // The sample images of a learning scope (0 every image of the series, 1 the visible ones,
  // 2 the selected ones of the series): each one's hand-set window and the automatic window
  // the slice computes with the region of interest and its display palette's head and tail
  // values.
  virtual std::vector<SLearnSample> GetSamples(int scope, double roiLeft, double roiRight,
                                               double roiTop, double roiBottom) = 0;
  // The size of the series' first image; false without one.
  virtual bool GetFirstImageSize(int& width, int& height) = 0;
  // The automatic window (head and tail values 0.05) of the series' pixel distribution within
  // the rectangle (null: the whole images); false when the series has none.
  virtual bool GetSeriesAutoWindow(const SPixelRect* roi, double& low, double& high) = 0;
  // The display palettes of every image of the series, in order.
  virtual std::vector<SPalette> GetDisplayPalettes() = 0;
  // Sends the palette to the view's document, which applies it to its images.
  virtual void ApplyPaletteToDocument(const SPalette& palette) = 0;
  // Gives every image of the series its palette of the list back.
  virtual void RestorePalettes(const std::vector<SPalette>& palettes) = 0;
  // Runs the document's application-event handler with no event (its views update).
  virtual void RefreshDocument() = 0;
  // The images of a learning scope, for the rectangles.
  virtual std::vector<CImageEnvelope*> GetTargetImages(int scope) = 0;

 protected:
  ~IGLLearningView() = default;
};

namespace gl_auto_page {
inline constexpr unsigned kTemplate = 209;
inline constexpr int kName = 1089;
inline constexpr int kAllInSeries = 1060;
inline constexpr int kVisible = 1061;
inline constexpr int kSelected = 1062;
inline constexpr int kLearn = 1063;
inline constexpr int kTest = 1065;
inline constexpr int kFullImage = 1066;
inline constexpr int kAlfa = 1068;
inline constexpr int kBeta = 1072;
inline constexpr int kResetRoi = 1090;
inline constexpr int kCollective = 1135;
inline constexpr int kPixelRange = 1136;
}  // namespace gl_auto_page

class CGLEditAuto : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CGLEditAuto)
  UI_DECLARE_MESSAGE_MAP()
 public:
  explicit CGLEditAuto(IGLLearningView* view);
  ~CGLEditAuto() override;

  static unsigned GetTemplateId() { return gl_auto_page::kTemplate; }
  // The page shows the preset (not owned): its values into the working copy and the controls;
  // the page counts as saved.
  void SetPreset(SPalette* preset);
  // The working copy into the preset; the page is saved unless edited.
  void StorePreset(bool edited);
  void SetRoi(double top, double bottom, double left, double right);

  plat::ui::win::BOOL OnInitDialog() override;
  void LoadControls();
  void UpdateEnabling();

  void OnAllInSeries() { OnLearningScope(0); }
  void OnVisible() { OnLearningScope(1); }
  void OnSelected() { OnLearningScope(2); }
  void OnAlfaChanged();
  void OnBetaChanged();
  void OnPixelRange();
  void OnCollective();
  void OnResetRoi();
  void OnLearn();
  // "Set to full image": the whole image as the region, through the event that comes back.
  void OnFullImageRoi();
  // Removes every rectangle, then shows the working region on the learning scope's images.
  void ShowRoi();
  void OnShowWindow(plat::ui::win::BOOL show, plat::ui::win::UINT status);
  // The Test button: pressed shows the preset's automatic window on every image of the series,
  // released gives the images their palettes back.
  void OnTest();
  bool IsTesting() const { return m_testing; }

  bool IsSaved() const { return m_saved; }
  void MarkSaved() { m_saved = true; }
  int GetLearningScope() const { return m_learningScope; }
  const CGLWorkingCopy& GetWorkingCopy() const { return m_working; }

 private:
  void OnLearningScope(int scope);
  bool Checked(int id) const;
  void Enable(int id, bool enable);
  void ReleaseTest();
  void OnDestroyPage();
  CGLRoiEvent RoiEvent(int mode) const;

 protected:
  // Broadcasts the event to every open study document.
  virtual void BroadcastRoi(CGLRoiEvent& event);

 private:
  bool m_sendingRoi = false;

  IGLLearningView* m_view;
  SPalette* m_preset = nullptr;
  CGLWorkingCopy m_working;
  bool m_saved = false;
  int m_learningScope = 1;
  bool m_collective = false;
  bool m_testing = false;
  bool m_imagesSelected = false;
  bool m_singleImage = false;
  std::vector<SPalette> m_savedPalettes;
  bool m_loading = false;  // the controls are being filled: their change notices store nothing
};
