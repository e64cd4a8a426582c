// The slice's attributes from its image section.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// Folds one character at a time, so the result has the length of the input; the argument is a copy
// and the caller's text stays as it was.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Both sides are folded, so the caller may write the literal in either case, as "rgb" and
// "YBR_FULL" in ReadPhotometric do.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) { return Lower(a) == Lower(b); }

// For text of nothing but white space b runs up to e and the result is empty, which lets callers
// use empty() as the test for no value.
std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. from must not be empty: find would then match at each position without end.
void ReplaceAll(std::wstring& s, const std::wstring& from, const std::wstring& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::wstring::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
}

// A text with 'e' or 'E' as a floating number truncated toward zero, else a decimal integer
// prefix.
int PresetNumber(const std::wstring& text) {
  // The exponent decides the parser: "1.5e3" gives 1500 here, while the integer parser below would
  // stop at the point and give 1. "40.7" has no exponent and becomes 40.
  if (text.find_first_of(L"eE") != std::wstring::npos) {
    const double v = std::wcstod(text.c_str(), nullptr);
    // The range is tested before the cast, because converting a double outside the int range is
    // undefined. Such values, infinities and NaN all become 0.
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return 0;
    return static_cast<int>(std::trunc(v));
  }
  const long v = std::wcstol(text.c_str(), nullptr, 10);
  // Matters where long has 64 bits: a number outside the int range gives 0 instead of a wrapped
  // value. Text without leading digits gives 0 as well, as wcstol does.
  return v > 2147483647L || v < -2147483648L ? 0 : static_cast<int>(v);
}

// Splits at backslashes: "40\400" gives {40, 400} and last = 400. Empty text gives an empty list
// and leaves last untouched, so the caller's earlier value survives. An empty part counts as 0, so
// "40\" gives {40, 0}.
std::vector<int> PresetList(const std::wstring& text, int& last) {
  std::vector<int> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L'\\', start);
    // npos as the count takes the rest of the text; it must not go through the subtraction.
    out.push_back(PresetNumber(text.substr(start, end == std::wstring::npos ? end : end - start)));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  last = out.back();
  return out;
}

// The transport kinds whose path comes from HTTP_PATH and whose image file name ReadLocation
// leaves unresolved.
bool IsNetworkKind(int kind) {
  return kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7 || kind == 8;
}

// The folder of a path, separators of both kinds.
std::wstring FolderOf(const std::wstring& path) {
  // The separator stays at the end of the folder, so ResolveAgainst can simply append a name. A
  // path without a separator gives an empty folder.
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// Names that start with a separator or have a colon as second character, such as "C:\a", count as
// absolute and are returned unchanged. "series/" with "a.img" gives "series/a.img".
std::wstring ResolveAgainst(const std::wstring& folder, const std::wstring& name) {
  if (name.empty() || folder.empty()) return name;
  if (name[0] == L'/' || name[0] == L'\\' || (name.size() > 1 && name[1] == L':')) return name;
  return folder + name;
}

}  // namespace

// A missing section, a missing key and an empty value all come back as empty text. Code that must
// tell them apart asks NodeExsist first.
std::wstring CSlice::SectionText(const wchar_t* key) const {
  if (!m_section) return {};
  auto v = m_section->GetData(key);
  return v ? *v : std::wstring();
}

// Returns true only when a section was found, since ReadImageAttributes sets the flag at its end.
// The slice lock is taken here and again in ReadImageAttributes, so it has to allow re-entry by
// the same thread.
bool CSlice::InitFromImageSection(const SImageIdentity& identity) {
  CLock hold(&GetSliceLock(), INFINITE);
  Unload();
  m_identity = identity;
  m_loader = identity.loader;
  m_imageIdNumber = identity.imageIndex;
  m_attributesRead = false;
  m_section = nullptr;
  if (m_loader) m_section = m_loader->FindSection(GetImageOwnerKey(identity.frameOffset));
  if (m_section) {
    CControlSectionModel& s = *m_section;
    // The first ID is kept under a second key, and only when that key is missing, so another init
    // on the same section does not replace it.
    if (!s.NodeExsist(L"Original Image ID Number")) {
      s.AddEntry(L"Original Image ID Number", SectionText(L"Image ID Number"));
    }
    m_studyId = SectionText(L"Study ID Number");
    // The section's study ID wins; the caller's identity only fills the gap.
    if (m_studyId.empty()) m_studyId = identity.studyId;
    m_imageId = SectionText(L"Image ID");
    m_referenceText = SectionText(L"ncdimage");
    m_imageIdNumber = s.GetIntData(L"Image ID Number");
    // Cleared first, so a slice without the key does not show the value of the section read
    // before. %g drops trailing zeros: 1000.0 becomes "1000".
    m_diffusionBValue.clear();
    if (s.NodeExsist(L"Diffusion b value")) {
      wchar_t text[64];
      std::swprintf(text, 64, L"%g", s.GetDoubleData(L"Diffusion b value"));
      m_diffusionBValue = text;
    }
    m_format.isUnsigned = s.GetIntData(L"Pixel Representation") == 0;
    ReadLossyInfo();
    // Has to run before ReadImageAttributes: it may switch the transport kind to 1, and
    // ReadPhotometric decides by that kind whether PALETTE COLOR is accepted.
    ReadLocation();
    m_significant = s.GetBoolData(L"Is Significant");
    m_units = SectionText(L"Units");
    ReadImageAttributes();
    // The LUT and metadata loaders are the volume data model's; the flags say what they
    // would fetch.
    if (!IsTransportKind1()) {
      const std::wstring lut = SectionText(L"LUT");
      const char* force = std::getenv("ZOR_FORCE_LOAD_LUT");
      // The LUT text must start with T or t, or the environment variable must hold a number above
      // 0. The variable does not replace the key itself: the next condition still requires a LUT
      // node.
      const bool asked = (!lut.empty() && std::towupper(lut[0]) == L'T') ||
                         (force && std::atoi(force) > 0);
      if (s.NodeExsist(L"LUT") && asked && m_format.photometric != PHOTOMETRIC_COLOR_REFORMAT &&
          m_format.photometric != PHOTOMETRIC_COLOR) {
        RequestLuts(false);
      }
    }
  }
  // Last resort for the ID, so that GetImageKey has a name to work with when the section carries
  // no Image ID.
  if (m_imageId.empty() && m_section) m_imageId = m_section->GetName();
  return m_attributesRead;
}

// Also runs again from OnMetadataArrived when more of the section is filled. ReadPhotometric comes
// first because ReadPixelFormat and the bit count below depend on isColor.
void CSlice::ReadImageAttributes() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_section) return;
  CControlSectionModel& s = *m_section;
  ReadPhotometric();
  ReadPixelFormat();
  ReadRescale();
  ReadWindowPresets();
  m_bitmapHeader.biSize = 40;
  m_bitmapHeader.biPlanes = 1;
  m_bitmapHeader.biCompression = 0;
  // Colour is held as 24 bits whatever the section says. Other values are clamped to 0..32 before
  // the cast, so a negative or huge number cannot wrap in the 16-bit field.
  m_bitmapHeader.biBitCount =
      static_cast<std::uint16_t>(m_format.isColor ? 24 : std::clamp(s.GetIntData(L"Bits Allocated"), 0, 32));
  if (!s.GetBoolData(L"BASE_META_INFO_COMPLETE")) {
    // Without a bit depth the pixels cannot be described yet. OnMetadataArrived looks at this flag
    // when it decides whether to ask for palette LUTs.
    if (m_bitmapHeader.biBitCount == 0 || s.GetIntData(L"Bits Stored") == 0) {
      m_attributesIncomplete = true;
    } else if (m_storageKind == 1 && !m_headerRefresh) {
      m_headerRefresh = true;
    }
  }
  const int rows = s.GetIntData(L"Rows");
  const int columns = s.GetIntData(L"Columns");
  m_format.rows = rows;
  m_format.columns = columns;
  m_bitmapHeader.biWidth = columns;
  m_bitmapHeader.biHeight = rows;
  // Sizes from the study file: a frame larger than the format can hold counts as none.
  const std::int64_t frameBytes =
      std::int64_t(columns) * ((m_bitmapHeader.biBitCount + 7) / 8) * std::int64_t(rows);
  // 512 x 512 at 16 bits gives 512 * 2 * 512 = 524288. 40000 x 40000 at 16 bits gives 3200000000,
  // above INT32_MAX, and is stored as 0, as is a negative product.
  m_format.frameBytes = frameBytes >= 0 && frameBytes <= INT32_MAX ? static_cast<std::int32_t>(frameBytes) : 0;
  ReadImageType();
  m_attributesRead = true;
}

// All four fields are cleared first, so unknown or missing text ends as PHOTOMETRIC_NONE without
// colour, and a second read keeps nothing from the first.
void CSlice::ReadPhotometric() {
  m_format.photometric = PHOTOMETRIC_NONE;
  m_format.isColor = 0;
  m_format.isYbr = 0;
  m_format.isPaletteColor = 0;
  const std::wstring p = Trim(SectionText(L"Photometric Interpretation"));
  if (EqualNoCase(p, L"YBR_FULL") || EqualNoCase(p, L"YBR_RCT") || EqualNoCase(p, L"YBR_ICT")) {
    m_format.photometric = PHOTOMETRIC_COLOR;
    m_format.isColor = 1;
    m_format.isYbr = 1;
  } else if (EqualNoCase(p, L"YBR_FULL_422")) {
    m_format.photometric = PHOTOMETRIC_COLOR_REFORMAT;
    m_format.isColor = 1;
    m_format.isYbr = 1;
  } else if (EqualNoCase(p, L"rgb")) {
    m_format.photometric = PHOTOMETRIC_COLOR;
    m_format.isColor = 1;
  } else if (EqualNoCase(p, L"rgb_normal")) {
    m_format.photometric = PHOTOMETRIC_COLOR_REFORMAT;
    m_format.isColor = 1;
  } else if (EqualNoCase(p, L"monochrome1")) {
    SelectGreyTable(GREY_WHITE_TO_BLACK);
    m_format.photometric = PHOTOMETRIC_MONOCHROME1;
  } else if (EqualNoCase(p, L"monochrome2")) {
    SelectGreyTable(GREY_BLACK_TO_WHITE);
    m_format.photometric = PHOTOMETRIC_MONOCHROME2;
  } else if (EqualNoCase(p, L"PALETTE COLOR")) {
    const int kind = m_location.transportKind;
    // Palette images are handled as single-channel pixels with a flag, and only for these
    // transport kinds. For other kinds the slice stays PHOTOMETRIC_NONE.
    if (kind == 7 || kind == 8 || kind == 1) {
      m_format.photometric = PHOTOMETRIC_MONOCHROME2;
      m_format.isPaletteColor = 1;
    }
  }
}

// Relies on isColor from ReadPhotometric. The bit fields are corrected step by step, and the value
// range is derived only after the last correction.
void CSlice::ReadPixelFormat() {
  if (!m_section) return;
  CControlSectionModel& s = *m_section;
  SSliceFormat& f = m_format;
  f.isUnsigned = s.GetIntData(L"Pixel Representation") == 0;
  f.bitsAllocated = s.GetIntData(L"Bits Allocated");
  f.bitsStored = s.GetIntData(L"Bits Stored");
  const int d = s.GetIntData(L"MOD LUT Bits");
  m_unsupportedFormat = d > 16 || d < 0;
  // Widens the stored bits to the modality LUT's output. With 12 LUT bits over 10 stored bits,
  // bitsStored becomes 12, bitsAllocated ((12 + 7) / 8) * 8 = 16 and High Bit 11.
  if (d >= 9 && d <= 16 && f.bitsStored > 8 && f.bitsStored < d) {
    f.bitsStored = d;
    f.bitsAllocated = ((d + 7) / 8) * 8;
    s.AddEntry(L"High Bit", d - 1);
  }
  f.planar = s.GetIntData(L"Planar Configuration") != 0;
  // Once true the flag stays true: a later read with the key missing does not clear it.
  if (!f.overlaysInPixelData) f.overlaysInPixelData = SectionText(L"Overlays Storage") == L"inPixelData";
  if (f.bitsStored == 0) {
    f.bitsStored = m_bitmapHeader.biBitCount;
    f.bitsAllocated = m_bitmapHeader.biBitCount;
  }
  // Colour overrides the section's bit fields and sign with three unsigned bytes per pixel.
  if (f.isColor) {
    f.bytesPerSample = 3;
    f.bitsAllocated = 24;
    f.bitsStored = 24;
    f.isUnsigned = 1;
  } else {
    f.bytesPerSample = f.bitsAllocated <= 8 ? 1 : (f.bitsAllocated <= 16 ? 2 : 3);
  }
  // Bits 0 wait for the header; any other format the pixel functions do not read is a load
  // error, never a table of 2^bits entries.
  if (!f.isColor && f.bitsAllocated != 0) {
    // 12 stored in 16 allocated passes; 12 stored in 8, or 32 allocated, is refused.
    if ((f.bitsAllocated != 8 && f.bitsAllocated != 16) || f.bitsStored < 1 ||
        f.bitsStored > f.bitsAllocated) {
      m_unsupportedFormat = true;
    }
  }
  if (m_unsupportedFormat) {
    AddError(-1, L"Unsupported pixel format");
    // The range is still derived after an error, so the bit count is limited to 16 first.
    f.bitsStored = std::clamp(f.bitsStored, 0, 16);
  }
  f.DeriveValueRange();
  f.CopyToInitial();
  // The format read again is the decoded one: the tables derive theirs from it once more.
  if (m_pixelGeneration > 0) {
    m_pixelGeneration = 0;
    m_modalityLutChanged = Luts(MODALITY_LUTS).current >= 0;
    m_paletteLutChanged = Luts(PALETTE_COLOR_LUTS).current >= 0;
  }
}

// One of the two values is enough: intercept "-1024" without a slope gives -1024 and 1. Intercept
// 0 with slope 1 changes no value, so it counts as no rescale.
void CSlice::ReadRescale() {
  m_rescaleType = SectionText(L"Rescale Type");
  const std::wstring intercept = Trim(SectionText(L"Rescale Intercept"));
  const std::wstring slope = Trim(SectionText(L"Rescale Slope"));
  if (intercept.empty() && slope.empty()) {
    m_hasRescale = false;
    m_rescaleIntercept = 0.0;
    m_rescaleSlope = 1.0;
    return;
  }
  m_rescaleIntercept = intercept.empty() ? 0.0 : std::wcstod(intercept.c_str(), nullptr);
  m_rescaleSlope = slope.empty() ? 1.0 : std::wcstod(slope.c_str(), nullptr);
  // A zero slope would map every pixel to the intercept. Text that is not a number also arrives
  // here as 0.
  if (m_rescaleSlope == 0.0) m_rescaleSlope = 1.0;
  m_hasRescale = m_rescaleIntercept != 0.0 || m_rescaleSlope != 1.0;
}

void CSlice::ReadWindowPresets() {
  m_windowCenters = PresetList(SectionText(L"Window Center"), m_lastCenter);
  m_windowWidths = PresetList(SectionText(L"Window Width"), m_lastWidth);
  // Centers and widths are used in pairs, so both lists are cut to the shorter one: centers
  // "40\50" with width "400" leave the single pair 40/400.
  const std::size_t n = std::min(m_windowCenters.size(), m_windowWidths.size());
  m_windowCenters.resize(n);
  m_windowWidths.resize(n);
}

void CSlice::ReadImageType() {
  const std::wstring type = SectionText(L"Image Type");
  if (type.empty()) {
    m_info.Clear();
  } else {
    m_info.SetFromText(type.c_str());
  }
}

// The file name has priority: "img.FR12.dcm" gives 12, and the section is then not consulted. -1
// means no frame was named, and GetImageKey treats 0 the same way.
void CSlice::ReadFrameNumber() {
  m_frameNumber = -1;
  const std::wstring lower = Lower(m_decodedImageFile);
  const std::size_t at = lower.find(L".fr");
  if (at != std::wstring::npos) {
    const std::size_t start = at + 3;
    const std::size_t end = lower.find(L'.', start);
    const std::wstring digits = lower.substr(start, end == std::wstring::npos ? end : end - start);
    m_frameNumber = static_cast<int>(std::wcstol(digits.c_str(), nullptr, 10));
    return;
  }
  const int kind = m_location.transportKind;
  if ((kind == 1 || kind == 7 || kind == 8) && m_section) {
    const int frame = m_section->GetIntData(L"Frame Number");
    // A frame number counts only in an image with more than one frame; otherwise -1 stays.
    if (m_section->GetIntData(L"NUMBER_OF_FRAMES") > 1 && frame > 0) m_frameNumber = frame;
    m_multiFrameSourceUid = SectionText(L"MF_ORIGINAL_SOP_UID");
  }
}

// Returns the transport kind in force afterwards, which may differ from the one on entry.
// ReadFrameNumber comes last because it needs both the decoded file name and the final kind.
int CSlice::ReadLocation() {
  if (!m_section) return m_location.transportKind;
  const int kind = m_location.transportKind;
  // A loader read from a file is named by its path.
  const std::wstring loaderFolder = m_loader ? FolderOf(m_loader->GetName()) : std::wstring();
  if (IsNetworkKind(kind)) {
    m_locationPath = SectionText(L"HTTP_PATH");
  } else {
    m_locationPath.clear();
    if (m_loader) {
      if (auto* general = m_loader->FindSection(L"General")) {
        if (auto media = general->GetData(L"Storage Media")) {
          m_locationPath = ResolveAgainst(loaderFolder, *media);
          // A Storage Media entry turns a non-network slice into kind 1. The image file is then
          // built from the identity below, and the section's Image File is not read.
          m_location.transportKind = 1;
        }
      }
    }
  }
  if (m_location.transportKind == 1) {
    wchar_t text[64];
    // Identity 5 with image index 12 gives the name "5 12".
    std::swprintf(text, 64, L"%d %d", m_identity.identity, m_identity.imageIndex);
    m_imageFile = text;
  } else {
    m_imageFile = SectionText(L"Image File");
    if (!IsNetworkKind(m_location.transportKind)) m_imageFile = ResolveAgainst(loaderFolder, m_imageFile);
    if (m_location.transportKind == 6) {
      m_offset = m_section->GetIntData(L"Offset");
      m_size = m_section->GetIntData(L"Size");
      // A size of 0 means that no byte range was given, whatever the offset says.
      m_offsetGiven = m_size != 0;
    }
  }
  // The decoded copy keeps its case: file names are case-sensitive here.
  m_decodedImageFile = Trim(m_imageFile);
  static const wchar_t* const kEscapes[][2] = {
      {L"%25", L"%"}, {L"%20", L" "}, {L"%40", L"@"}, {L"%3B", L";"}, {L"%2F", L"/"},
      {L"%3F", L"?"}, {L"%3A", L":"}, {L"%26", L"&"}, {L"%3D", L"="}, {L"%2B", L"+"},
      {L"%24", L"$"}, {L"%2C", L","}, {L"%5C", L"\\"}};
  for (const auto& e : kEscapes) {
    ReplaceAll(m_decodedImageFile, e[0], e[1]);
    // The second pass catches escapes written with a small hex letter, such as "%3b" for a
    // semicolon.
    ReplaceAll(m_decodedImageFile, Lower(e[0]), e[1]);
  }
  ReadFrameNumber();
  return m_location.transportKind;
}

// The attributes are read again before the LUT decision, because that decision uses the
// photometric value and the incomplete flag they set.
void CSlice::OnMetadataArrived() {
  CLock hold(&GetSliceLock(), INFINITE);
  if (!m_section) return;
  m_section->AddEntry(L"Original Image ID Number", SectionText(L"Image Instance number"));
  ReadImageAttributes();
  m_units = SectionText(L"Units");
  m_significant = m_section->GetBoolData(L"Is Significant");
  ApplyThicknessFallback();
  if (!IsTransportKind1()) {
    const std::wstring lut = SectionText(L"LUT");
    const bool asked = !lut.empty() && std::towupper(lut[0]) == L'T' &&
                       m_format.photometric != PHOTOMETRIC_COLOR_REFORMAT &&
                       m_format.photometric != PHOTOMETRIC_COLOR;
    // An incomplete slice with palette colour enabled requests LUTs even without a LUT entry; the
    // line below then adds one with "T".
    if ((IsPaletteColorEnabled() && m_attributesIncomplete) || asked) {
      if (!m_section->NodeExsist(L"LUT")) m_section->AddEntry(L"LUT", std::wstring(L"T"));
      RequestLuts(true);
    }
  }
}

std::wstring CSlice::GetImageKey() const {
  if (m_frameNumber <= 0) return m_imageId;
  wchar_t number[16];
  std::swprintf(number, 16, L".%d", m_frameNumber);
  return (m_multiFrameSourceUid.empty() ? m_imageId : m_multiFrameSourceUid) + number;
}

// Falls back to a class derived from the modality, where a positive frame number selects the
// multi-frame case.
std::wstring CSlice::GetSopClass() const {
  const std::wstring sop = SectionText(L"Sop Class");
  return sop.empty() ? ModalityToSopClassUid(m_modality, m_frameNumber > 0) : sop;
}

// Compares whole UIDs from DICOM: the single-frame secondary capture class and its multi-frame
// byte, word and true colour classes.
bool CSlice::IsSecondaryCapture() const {
  const std::wstring sop = Lower(Trim(GetSopClass()));
  return sop == L"1.2.840.10008.5.1.4.1.1.7" || sop == L"1.2.840.10008.5.1.4.1.1.7.2" ||
         sop == L"1.2.840.10008.5.1.4.1.1.7.3" || sop == L"1.2.840.10008.5.1.4.1.1.7.4";
}

// out is written in either case; on false its status tells why the text was not accepted.
bool CSlice::ReadDate(const wchar_t* key, DateValue& out) const {
  auto text = m_section ? m_section->GetData(key) : std::nullopt;
  out = ParseDateTime(text ? text->c_str() : nullptr);
  return out.status == DateStatus::valid;
}

bool CSlice::GetAcquisitionTime(DateValue& out) const { return ReadDate(L"Image Acquisition Time", out); }
bool CSlice::GetImageDate(DateValue& out) const { return ReadDate(L"Image Date", out); }
bool CSlice::GetImageTime(DateValue& out) const { return ReadDate(L"Image Time", out); }

double CSlice::GetRecommendedFrameRate() const {
  return m_section ? m_section->GetDoubleData(L"Recommended Display Frame Rate") : 0.0;
}

int CSlice::GetSpatialFilterStrength() const {
  if (!m_section || !m_section->NodeExsist(L"Spatial Filter Strength")) return 0;
  const int v = m_section->GetIntData(L"Spatial Filter Strength");
  // Maps 1..9 to 13..21, so 1 gives 13 and 9 gives 21. Anything outside gives 0, the same as no
  // entry.
  return v >= 1 && v <= 9 ? v + 12 : 0;
}

// 0 stands for a missing entry as well as for a name not listed here.
int CSlice::GetVoiLutFunction() const {
  // The function names are compared exactly.
  const std::wstring f = Trim(SectionText(L"VOI LUT Function"));
  if (f == L"LINEAR") return 1;
  if (f == L"SIGMOID") return 2;
  if (f == L"LINEAR_EXACT") return 3;
  return 0;
}
