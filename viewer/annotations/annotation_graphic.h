// The scene graphic of one annotation item in the annotation pane: asks the item's data
// provider for the text, measures it for the pane's layout, paints it with the item's font,
// colours and background, frames it when the template editor selects it, and offers a
// tooltip text.
#pragma once

#include <optional>
#include <string>

#include "viewer/annotations/annotation.h"
#include "viewer/foundation/sync.h"
#include "viewer/scene/graphic.h"

class CAnnotationDataProvider;
class CAnnotationPane;

class CAnnotationGraphic : public CGroupGraphic {
 public:
  // Position flags: 1 top row or header, 2 bottom row or footer, 4 left column, 8 right column.
  CAnnotationGraphic(CAnnotation* item, CAnnotationDataProvider* provider, int positionFlags,
                     bool withoutInteractors = false);
  ~CAnnotationGraphic() override;

  virtual void SetDataProvider(CAnnotationDataProvider* provider);
  virtual void SetPositionFlags(int flags) { m_positionFlags = flags; }
  // Measures the text (on the view window's device context) and takes the size as bounds at
  // the current position; zero without item, provider or view window.
  virtual plat::ui::Size ComputeSize();
  virtual int GetAlignment() const;
  virtual bool IsHighlighted() const { return m_highlighted; }
  virtual void SetHighlighted(bool on);
  virtual void ToggleHighlighted() { SetHighlighted(!m_highlighted); }
  virtual std::optional<std::wstring> GetText();
  virtual CAnnotationPane* GetPane();
  // Measure mode answers and stores the text's size; paint mode draws it in the bounds.
  virtual plat::ui::Size MeasureOrPaint(plat::ui::Dc* dc, bool measure);
  // Creates the font of the item (or the stored description); null when it cannot be made.
  virtual plat::ui::win::HFONT MakeFont();
  virtual void PrepareDC(plat::ui::Dc* dc, plat::ui::win::HFONT font);
  virtual void PaintSelectionFrame(plat::ui::Dc* dc);

  void OnDraw(plat::ui::Dc* dc) override;
  // True when there is no text to show.
  virtual bool IsEmpty() { return !GetText().has_value(); }

  CAnnotation* GetItem() const { return m_item.get(); }
  CAnnotationDataProvider* GetDataProvider() const { return m_provider; }
  int GetPositionFlags() const { return m_positionFlags; }
  plat::ui::Size GetMeasuredSize() const { return m_measured; }
  const std::wstring& GetLastMeasuredText() const { return m_lastText; }
  // The font size after the view's font factor and display calibration factor.
  static int ScaledFontSize(int size, double fontFactor, double calibrationFactor);

  // The tooltip text, made on first request when empty.
  std::wstring GetTooltipText();
  // With a text, stores it; without, makes the default ("24-hour clock" for a time field
  // shown in a 24-hour format) and answers whether there is one.
  bool SetTooltipText(const std::optional<std::wstring>& text);

 private:
  plat::ui::Hwnd ViewWindow();
  // The font of the current description, made again only when the description changes.
  plat::ui::win::HFONT CurrentFont();

  cfc::ref<CAnnotation> m_item;
  CAnnotationDataProvider* m_provider;
  SFontInfo m_fontDescription;
  bool m_highlighted = false;
  int m_positionFlags;
  plat::ui::Size m_measured{};
  std::wstring m_lastText;
  CSync m_textLock;
  std::wstring m_tooltip;
  plat::ui::win::HFONT m_cachedFont = nullptr;
  SFontInfo m_cachedFor;
};

// Whether a displayed time text reads as a time of day (hours, minutes and optional seconds,
// with an optional AM/PM mark).
bool ParsesAsTimeOfDay(const std::wstring& text);
