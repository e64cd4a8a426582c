#include "viewer/print/section_names.h"

#include "platform/base/text.h"
#include "viewer/foundation/control_section.h"
#include "viewer/print/print_text.h"

namespace {

// "<prefix>" (any case) and count numbers, each after a "#"; the whole name.
bool ParseNumberedName(const std::wstring& name, const wchar_t* prefix, int count, long long* out) {
  const std::wstring p = prefix;
  if (name.size() < p.size() || !plat::EqualNoCase(name.substr(0, p.size()), p)) return false;
  std::size_t i = p.size();
  for (int n = 0; n < count; ++n) {
    if (i >= name.size() || name[i] != L'#') return false;
    ++i;
    const std::size_t start = i;
    long long v = 0;
    while (i < name.size() && name[i] >= L'0' && name[i] <= L'9' && i - start < 10) {
      v = v * 10 + (name[i] - L'0');
      ++i;
    }
    if (i == start || v > 2147483647LL) return false;
    out[n] = v;
  }
  return i == name.size();
}

}  // namespace

bool ParseImageSectionName(const std::wstring& name, int* series, int* image) {
  long long n[2];
  if (!ParseNumberedName(name, L"IMAGE", 2, n)) return false;
  if (series) *series = static_cast<int>(n[0] - 1);
  if (image) *image = static_cast<int>(n[1] - 1);
  return true;
}

bool ParseOverlaySectionName(const std::wstring& name, int* series, int* image, int* overlay) {
  long long n[3];
  if (!ParseNumberedName(name, L"OVERLAY", 3, n)) return false;
  if (series) *series = static_cast<int>(n[0] - 1);
  if (image) *image = static_cast<int>(n[1] - 1);
  if (overlay) *overlay = static_cast<int>(n[2] - 1);
  return true;
}

bool ParseOverlaySection(CBasicControlSection& section, int* series, int* image, int* overlay,
                         int* frameCount) {
  int imageNumber = 0;
  if (!ParseOverlaySectionName(section.GetName(), series, &imageNumber, overlay)) return false;
  const int frames = print_text::IntValue(&section, L"Number Of Frames");
  if (frames < 2) {
    if (frameCount) *frameCount = 1;
    if (image) *image = imageNumber;
  } else {
    if (frameCount) *frameCount = frames;
    if (image) *image = print_text::IntValue(&section, L"Image Frame Origin");
  }
  return true;
}
