// The face of the image palette the views use (the slices' image palette) and the display
// query that decides whether a view paints through it. The model registers its services at
// start-up; without them no palette is made and the display counts as a true-colour one.
#pragma once

#include <memory>

#include "platform/ui/types.h"
#include "platform/ui/win.h"

// A GDI palette of a kind: 0 none (true colour), 1 the system palette with a grey ramp in its
// free entries, 2 a 256-entry grey palette that needs an 8-bit image buffer.
class IViewImagePalette {
 public:
  virtual ~IViewImagePalette() = default;
  virtual int GetKind() const = 0;
  // The palette handle; null for kind 0.
  virtual plat::ui::win::HPALETTE GetHandle() const = 0;
};

class IViewPaletteServices {
 public:
  // A palette of the kind; 3 chooses 1, 2 or 0 for the display. Null when none can be made.
  virtual std::unique_ptr<IViewImagePalette> CreateImagePalette(int kind) = 0;
  // The display works with a palette of 256 colours or fewer.
  virtual bool IsPaletteDisplay() = 0;
  // The display has 8 bits or fewer without a palette (the application's 8-bit mode).
  virtual bool IsLowColourDisplay() { return false; }

 protected:
  ~IViewPaletteServices() = default;
};

// The installed services, or null.
IViewPaletteServices* GetViewPaletteServices();
// Installs the services (null removes them) and answers the former ones.
IViewPaletteServices* SetViewPaletteServices(IViewPaletteServices* services);
// The display works with 256 colours or fewer (with or without a palette); false without the
// services.
bool IsDisplayOf256ColoursOrFewer();
