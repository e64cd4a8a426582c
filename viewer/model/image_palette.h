// The image palette that views, lenses and slice bitmaps select on displays of 256 colours or
// fewer, and the process's colour-overlay preferences.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ui/gdi.h"

class CControlSectionModel;
class CColorTableManager;

// The first monitor's palette setting, kept by the multi-monitor support of the application,
// which installs it; without it the screen device decides.
class IImagePaletteMonitor {
 public:
  virtual ~IImagePaletteMonitor() = default;
  // 0 none, 1 system palette with a grey ramp, 2 grey palette.
  virtual int GetPaletteSetting() = 0;
  // The application paints the first monitor through a palette.
  virtual bool UsesPalette() = 0;
};
// Installs the monitor settings (not owned); null removes them. Answers the former ones.
IImagePaletteMonitor* SetImagePaletteMonitor(IImagePaletteMonitor* monitor);

class CImagePalette {
 public:
  enum Kind : int { kNone = 0, kSystemGrey = 1, kGrey = 2, kAutomatic = 3 };

  explicit CImagePalette(int kind = kAutomatic);
  ~CImagePalette();
  CImagePalette(const CImagePalette&) = delete;
  CImagePalette& operator=(const CImagePalette&) = delete;

  int GetKind() const { return m_kind; }
  // Null for kind 0 (and for a system palette with no free entries).
  plat::ui::win::HPALETTE GetHandle() const { return m_palette; }

  static bool IsSystemPaletteMode();
  static bool IsGreyPaletteMode();
  // The kind when the application paints through a palette, else 0.
  int GetActiveKind() const;

  // The entries of kind 1 for a palette of `size` entries with `reserved` reserved ones, the
  // reserved halves copied from `system` (size entries); empty when nothing is free.
  static std::vector<plat::ui::win::PALETTEENTRY> SystemGreyEntries(
      int size, int reserved, const plat::ui::win::PALETTEENTRY* system);
  // The 256 entries of kind 2.
  static std::vector<plat::ui::win::PALETTEENTRY> GreyEntries();

 private:
  void Build(const std::vector<plat::ui::win::PALETTEENTRY>& entries);

  int m_kind = kNone;
  plat::ui::win::HPALETTE m_palette = nullptr;
};

// The colour-overlay preferences: the overlay colours, whether overlays are on, whether the
// automatic overlay button shows, and the colour index of new annotations.
class SColorSpecs {
 public:
  using COLORREF = plat::ui::win::COLORREF;

  SColorSpecs();
  // The one set of the process.
  static SColorSpecs& Instance();

  void Reset();
  // False without a section, without colours, or when a colour key is missing.
  bool Load(CControlSectionModel* section);
  bool Save(CControlSectionModel* section);

  // The colour at index modulo the count; white for none.
  COLORREF GetColor(int index) const;
  int GetColorCount() const;
  bool SetColors(const COLORREF* colors, int count);
  bool SetDefaultColorIndex(int index);
  int GetDefaultColorIndex() const;
  void SetColorOverlays(bool on);
  bool GetColorOverlays() const;
  void SetAutoOverlayButton(bool on);
  bool GetAutoOverlayButton() const;
  bool HasColors() const;
  bool IsModified() const;

 private:
  void ResetLocked();

  mutable std::recursive_mutex m_mutex;
  bool m_hasColors = false;
  bool m_modified = false;
  int m_defaultColorIndex = 21;
  bool m_colorOverlays = true;
  std::vector<COLORREF> m_colors;
  bool m_autoOverlayButton = true;
};

// The process's colour table manager, or null before one exists (its owner installs it).
CColorTableManager* GetColorTableManager();
void SetColorTableManager(CColorTableManager* manager);
