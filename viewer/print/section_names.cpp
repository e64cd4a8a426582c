/*
 * Reads an overlay section's numbers from its name and data; outputs may be null and stay
 * untouched when the name does not parse.
 */
#include "viewer/print/section_names.h"

#include "viewer/foundation/control_section.h"
#include "viewer/print/print_text.h"

bool ParseOverlaySection(CBasicControlSection& section, int* series, int* image, int* overlay,
                         int* frameCount) {
  int s = 0, i = 0, o = 0;
  if (!ParseOverlaySectionName(section.GetName(), s, i, o)) return false;
  if (series) *series = s;
  if (overlay) *overlay = o;
  const int frames = print_text::IntValue(&section, L"Number Of Frames");
  if (frameCount) *frameCount = frames < 2 ? 1 : frames;
  // With 5 frames and origin 3 the image is 3, whatever the name says.
  if (image) *image = frames < 2 ? i : print_text::IntValue(&section, L"Image Frame Origin");
  return true;
}
