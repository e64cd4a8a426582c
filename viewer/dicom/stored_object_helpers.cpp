/*
 * Fills the blocks that stored objects share: the maker of the object, the font of a text
 * annotation and references to images. The two font blocks convert into each other by size, going
 * through the screen's resolution, and a size that comes out as zero is replaced by 24. Annotation
 * fonts enter through the Windows block, also when the workstation block is the one wanted.
 */
#include "viewer/dicom/stored_object_helpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/base/sysinfo.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win.h"
#include "platform/ui/window.h"
#include "viewer/settings/app_settings.h"

SCreatorModule::SCreatorModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SCreatorModule", DcmTag(0x0003, 0xFFF0), nullptr),
      instanceCreationDate(DcmTag(0x0008, 0x0012), this),
      instanceCreationTime(DcmTag(0x0008, 0x0013), this),
      manufacturer(DcmTag(0x0008, 0x0070), this),
      stationName(DcmTag(0x0008, 0x1010), this),
      manufacturerModelName(DcmTag(0x0008, 0x1090), this),
      softwareVersions(DcmTag(0x0018, 0x1020), this) {
  if (parent) parent->AddProperty(this, false);
}

SWinFontModule::SWinFontModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SWinFontModule", DcmTag(0x0009, 0xFFF2), nullptr),
      faceName(DcmTag(0x0075, 0x1060), this),
      style(DcmTag(0x0075, 0x1061), this),
      height(DcmTag(0x0075, 0x1062), this),
      color(DcmTag(0x0075, 0x1063), this) {
  // Without a parent the block stands alone, like the temporary one in
  // SQB4400FontModule::SetFromFontDescription.
  if (parent) parent->AddProperty(this, false);
}

SQB4400FontModule::SQB4400FontModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SQB4400FontModule", DcmTag(0x0009, 0xFFF8), nullptr),
      fontName(DcmTag(0x0071, 0x1020), this),
      style(DcmTag(0x0071, 0x1021), this),
      size(DcmTag(0x0071, 0x1022), this) {
  if (parent) parent->AddProperty(this, false);
}

namespace {
// A size cut toward zero and held to the int range (values come from received objects).
int ClampInt(double value) {
  const std::int64_t v = ToInteger(value);
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}
}  // namespace

int ScreenDpiY() {
  // A null window means the whole screen. The context must be released again, and 96 stands in
  // when there is none or the value is not positive, since ConvertToQB4400 divides by the result.
  plat::ui::win::HDC dc = plat::ui::GetDC(nullptr);
  const int dpi = dc ? plat::ui::GetDeviceCaps(dc, plat::ui::win::LOGPIXELSY) : 96;
  if (dc) plat::ui::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

bool SWinFontModule::SetFromFontDescription(const AnnotationFontDescription* d) {
  if (!d) return false;
  // The flags add up: bold and underline give 1 + 4 = 5.
  style.Set((d->bold ? 1 : 0) | (d->italic ? 2 : 0) | (d->underline ? 4 : 0) | (d->strikeOut ? 8 : 0));
  faceName.Set(d->faceName && *d->faceName ? d->faceName : L"Arial");
  // The smallest int has no positive counterpart, so abs cannot take it and the largest int is
  // used instead.
  const int h = d->height == INT_MIN ? INT_MAX : std::abs(d->height);
  height.Set(h == 0 ? 24 : h);
  color.Set(d->color);
  return true;
}

bool SWinFontModule::ConvertToQB4400(SQB4400FontModule* target) const {
  if (!target) return false;
  target->fontName.Set(L"dialog");
  target->style.Set(0);
  int h = height.Value() == INT_MIN ? INT_MAX : std::abs(height.Value());
  // Pixels to points, then divided by 1.5 and rounded: at 96 dpi a height of 24 gives 18, then
  // 12.5, cut to 12. The integer division turns a height of 1 into 0, which becomes 24 below.
  if (h != 0) h = h * 72 / ScreenDpiY();
  target->size.Set(h == 0 ? 24 : ClampInt(h / 1.5 + 0.5));
  return true;
}

bool SWinFontModule::SetFromQB4400(const SQB4400FontModule* source) {
  if (!source) return false;
  faceName.Set(L"Arial");
  style.Set(0);
  color.Set(0xFFFFFF);
  // The reverse of ConvertToQB4400: at 96 dpi a size of 12 gives 18.5, cut to 18, then 24.5, cut
  // to a height of 24.
  const int a = ClampInt(source->size.Value() * 1.5 + 0.5);
  if (a == 0) {
    height.Set(24);
  } else {
    // The absolute value keeps the height from being negative when the stored size is.
    const int h = ClampInt(std::fabs(a * ScreenDpiY() / 72.0 + 0.5));
    height.Set(h == 0 ? 24 : h);
  }
  return true;
}

bool SWinFontModule::GetFaceName(std::wstring* text) const {
  if (!text) return false;
  *text = faceName.Value().empty() ? L"Arial" : faceName.Value();
  return true;
}

bool SQB4400FontModule::SetFromFontDescription(const AnnotationFontDescription* description) {
  if (!description) return false;
  // Goes through a temporary Windows block, so the defaults and rounding are the same on both
  // paths.
  SWinFontModule windows;
  return windows.SetFromFontDescription(description) && windows.ConvertToQB4400(this);
}

std::wstring GetSoftwareVersion() { return Config::GetProgramVersionText(); }

bool FillCreatorModule(SCreatorModule* creator, const SDateTime& created) {
  if (!creator) return false;
  const std::wstring host = plat::ComputerName();
  // An unknown computer name is stored as a null value, not as an empty text.
  if (host.empty())
    creator->stationName.SetNull(true);
  else
    creator->stationName.Set(host);
  creator->manufacturer.Set(L"Norvale Healthcare IT Radiology");
  creator->manufacturerModelName.Set(L"Veltrana PACS Yq");
  creator->softwareVersions.Set(GetSoftwareVersion());
  creator->instanceCreationDate.Set(created);
  creator->instanceCreationTime.Set(created);
  return true;
}

SReferencedSOPModule* AddReferencedImage(SReferencedSOPSequence* sequence,
                                         const std::wstring& sopClassUid,
                                         const std::wstring& sopInstanceUid,
                                         const wchar_t* presentationStateUid, int frame) {
  if (!sequence) return nullptr;
  auto* item = new SReferencedSOPModule;
  item->referencedSopClassUid.Set(sopClassUid);
  item->referencedSopInstanceUid.Set(sopInstanceUid);
  if (frame > 0) item->frameSplit = true;
  if (presentationStateUid && *presentationStateUid) {
    auto* ps = new SReferencedSOPModuleBase;
    // The DICOM class of a grayscale softcopy presentation state; the caller gives only the
    // instance.
    ps->referencedSopClassUid.Set(L"1.2.840.10008.5.1.4.1.1.11.1");
    ps->referencedSopInstanceUid.Set(presentationStateUid);
    item->referencedSopSequence.AddItem(ps);
  }
  // The key is read before the item is handed over, and the result is looked up by it, so the
  // caller gets the item the sequence holds.
  const std::wstring key = item->GetKey();
  if (!sequence->TSequenceMap<std::wstring, SReferencedSOPModule>::AddItem(item)) return nullptr;
  return sequence->FindItem(key);
}
