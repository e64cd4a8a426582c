/*
 * Splits multi-frame images and overlays of a control file into one section per frame. Section
 * names are parsed into 0-based indices and built again from 1, so an index gains 1 on its way
 * back into a name. Frame sections are renamed copies with frame entries added. Image frames go
 * into one file or back to the caller, while overlay frames are offered to two files through
 * AddSectionToFiles, which never replaces a section of the same name.
 */
#include "viewer/model/multi_frame_sections.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"

namespace {

// prefix '#' number '#' number [...]: count numbers, each decimal; nothing may follow.
bool ParseNumbers(const std::wstring& name, const wchar_t* prefix, int count, int* out) {
  // The prefix matches in any case and the numbers come out 0-based: "image#2#5" gives 1 and 4,
  // while "IMAGE#2" and "IMAGE#2#5#1" fail for a count of 2.
  const std::size_t length = std::wcslen(prefix);
  if (name.size() < length || !plat::EqualNoCase(name.substr(0, length), prefix)) return false;
  std::size_t at = length;
  for (int n = 0; n < count; ++n) {
    if (at >= name.size() || name[at] != L'#') return false;
    ++at;
    const std::size_t digits = at;
    long value = 0;
    // The bound lets in at most nine significant digits, so value fits a 32-bit long; a further
    // digit ends the loop and then fails as neither "#" nor the end.
    while (at < name.size() && std::iswdigit(name[at]) && value < 100000000)
      value = value * 10 + (name[at++] - L'0');
    if (at == digits || value < 1) return false;
    out[n] = static_cast<int>(value) - 1;
  }
  return at == name.size();
}

// Ownership moves only after the cast succeeds; otherwise the copy is destroyed with its holder
// and the result is null.
std::unique_ptr<CBasicControlSection> CopyOf(const CBasicControlSection& section) {
  std::unique_ptr<CControlSectionModel> copy = const_cast<CBasicControlSection&>(section).Copy();
  auto* basic = dynamic_cast<CBasicControlSection*>(copy.get());
  if (!basic) return nullptr;
  copy.release();
  return std::unique_ptr<CBasicControlSection>(basic);
}

std::wstring Text(const CBasicControlSection& section, const wchar_t* key) {
  return const_cast<CBasicControlSection&>(section).GetData(key, L"");
}

// Places the frame overlays of an overlay section: k searches down from o for the highest
// overlay the frame image already carries.
void PlaceOverlayFrames(CBasicControlSection& overlay, int series, int overlayIndex,
                        CControlFileModel& first, CControlFileModel* second) {
  const int frames = overlay.GetIntData(L"Number Of Frames");
  const int origin = overlay.GetIntData(L"Image Frame Origin");
  int k = overlayIndex;
  for (int j = 0; j < frames; ++j) {
    std::unique_ptr<CBasicControlSection> copy = CopyOf(overlay);
    if (!copy) continue;
    // The 0-based index, used as a number, names the overlay before this one. For index 2 and a
    // first frame whose image has only overlay 1, k falls to 1 and the copy becomes number 2,
    // leaving no gap.
    while (k >= 1 &&
           !first.FindSection(plat::Format(L"%s#%d#%d#%d", L"OVERLAY", series + 1, j + origin, k)))
      --k;
    copy->Rename(plat::Format(L"%s#%d#%d#%d", L"OVERLAY", series + 1, j + origin, k + 1));
    // Renumbering loses the overlay's own number, so it is recorded here from 1.
    copy->AddEntry(std::wstring(L"Original Overlay Number"), overlayIndex + 1);
    AddSectionToFiles(*copy, &first, second);
  }
}

}  // namespace

bool ParseImageSectionName(const std::wstring& name, int& series, int& image) {
  int v[2];
  if (!ParseNumbers(name, L"IMAGE", 2, v)) return false;
  series = v[0];
  image = v[1];
  return true;
}

bool ParseOverlaySectionName(const std::wstring& name, int& series, int& image, int& overlay) {
  int v[3];
  if (!ParseNumbers(name, L"OVERLAY", 3, v)) return false;
  series = v[0];
  image = v[1];
  overlay = v[2];
  return true;
}

void AddSectionToFiles(CBasicControlSection& section, CControlFileModel* first,
                       CControlFileModel* second) {
  for (CControlFileModel* file : {first, second}) {
    if (!file || file->FindSection(section.GetName())) continue;
    if (std::unique_ptr<CBasicControlSection> copy = CopyOf(section))
      file->AddSection(std::move(copy));
  }
}

// IMAGE#2#1 with ID "A" and three frames yields IMAGE#2#2 with ID "A.2" and IMAGE#2#3 with "A.3",
// then a new IMAGE#2#1 with "A.1". Frame sections that already exist are left as they are.
void SplitMultiFrameImage(CControlFileModel* file, CBasicControlSection* section) {
  if (!file || !section) return;
  int s = 0, i = 0;
  if (!ParseImageSectionName(section->GetName(), s, i)) return;
  const int n = section->GetIntData(L"NUMBER_OF_FRAMES");
  if (n <= 1) return;
  // The section may be the file's own IMAGE#s#1, replaced below: read it first.
  const std::wstring imageId = section->GetData(L"Image ID", L"");
  const std::wstring imageFile = section->GetData(L"Image File", L"");
  std::unique_ptr<CBasicControlSection> source = CopyOf(*section);
  if (!source) return;
  bool created = false;
  for (int c = 1; c < n; ++c) {
    const std::wstring target = plat::Format(L"%s#%d#%d", L"IMAGE", s + 1, c + 1);
    if (file->FindSection(target)) {
      created = false;
      continue;
    }
    created = true;
    std::unique_ptr<CBasicControlSection> copy = CopyOf(*source);
    copy->Rename(target);
    copy->AddEntry(std::wstring(L"Image ID"), plat::Format(L"%s.%d", imageId.c_str(), i + c + 1));
    copy->AddEntry(std::wstring(L"Image File"), imageFile);
    copy->AddEntry(std::wstring(L"Image ID Number"), i + c + 1);
    copy->AddEntry(std::wstring(L"Frame Number"), c + 1);
    copy->AddEntry(std::wstring(L"MF_ORIGINAL_SOP_UID"), imageId);
    file->AddSection(std::move(copy));
  }
  const std::wstring firstName = plat::Format(L"%s#%d#%d", L"IMAGE", s + 1, 1);
  if (!file->FindSection(firstName)) return;
  std::unique_ptr<CBasicControlSection> copy = CopyOf(*source);
  copy->Rename(firstName);
  // When the frame sections are already there, the first section keeps its Image ID; a second pass
  // over IMAGE#1#1 thus does not append another ".1".
  if (created) {
    copy->AddEntry(std::wstring(L"Image ID"), plat::Format(L"%s.%d", imageId.c_str(), i + 1));
    copy->AddEntry(std::wstring(L"MF_ORIGINAL_SOP_UID"), imageId);
    copy->AddEntry(std::wstring(L"Image File"), imageFile);
  }
  copy->AddEntry(std::wstring(L"Image ID Number"), i + 1);
  copy->AddEntry(std::wstring(L"Frame Number"), 1);
  // The section removed here may be the one passed in, so section must not be used from this point
  // on.
  file->RemoveSection(firstName);
  file->AddSection(std::move(copy));
}

void SplitMultiFrameOverlays(CControlFileModel& first, CControlFileModel* second, int seriesIndex) {
  for (int o = 0; o < 128; ++o) {
    CBasicControlSection* overlay =
        first.FindSection(plat::Format(L"%s#%d#%d#%d", L"OVERLAY", seriesIndex + 1, 1, o + 1));
    if (!overlay) return;
    // The overlay's own section may be replaced while its frames are placed.
    std::unique_ptr<CBasicControlSection> source = CopyOf(*overlay);
    if (source) PlaceOverlayFrames(*source, seriesIndex, o, first, second);
  }
}

void AddOverlaySectionToFiles(CBasicControlSection& section, CControlFileModel& first,
                              CControlFileModel* second) {
  int s = 0, i = 0, o = 0;
  if (!ParseOverlaySectionName(section.GetName(), s, i, o)) return;
  // A single-frame overlay keeps its name and gets no "Original Overlay Number"; otherwise the
  // image numbers come from "Image Frame Origin", not from the name.
  if (section.GetIntData(L"Number Of Frames") <= 1) {
    AddSectionToFiles(section, &first, second);
    return;
  }
  PlaceOverlayFrames(section, s, o, first, second);
}

// The name follows the frame alone, while the ID counts on from the image: series 0, image 4,
// frame 2 of ID "A" gives IMAGE#1#3 with ID "A.7" and Frame Number 3. The caller owns the result;
// no file is touched.
std::unique_ptr<CBasicControlSection> BuildFrameSection(const CBasicControlSection& section,
                                                        int series, int image, int frame) {
  if (series < 0 || frame < 0) return nullptr;
  std::unique_ptr<CBasicControlSection> copy = CopyOf(section);
  if (!copy) return nullptr;
  copy->Rename(plat::Format(L"%s#%d#%d", L"IMAGE", series + 1, frame + 1));
  const std::wstring imageId = Text(section, L"Image ID");
  copy->AddEntry(std::wstring(L"Image ID"),
                 plat::Format(L"%s.%d", imageId.c_str(), frame + image + 1));
  copy->AddEntry(std::wstring(L"MF_ORIGINAL_SOP_UID"), imageId);
  copy->AddEntry(std::wstring(L"Image File"), Text(section, L"Image File"));
  copy->AddEntry(std::wstring(L"Image ID Number"), frame + image + 1);
  copy->AddEntry(std::wstring(L"Original Image ID Number"), Text(section, L"Image ID Number"));
  copy->AddEntry(std::wstring(L"Frame Number"), frame + 1);
  return copy;
}
