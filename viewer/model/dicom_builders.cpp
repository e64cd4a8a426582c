/*
 * Converts between plain image records and DICOM objects held as tagged elements. Building clears
 * the target, draws fresh UIDs, adds the elements one by one through small typed helpers and
 * finishes with the meta group's length. Reading looks up the required elements first and fills
 * the output only once all are present and the photometric kind is known; the optional ones then
 * replace defaults. The two directions share the tag numbers and the meaning of pixel
 * representation, slope and intercept, so a change to one side usually needs its match on the
 * other.
 */
#include "viewer/model/dicom_builders.h"

#include <cmath>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/dicom_charsets.h"
#include "viewer/model/dicom_file.h"

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what makes this one visible elsewhere.
const wchar_t* const kImplementationClassUid = L"2.25.284317926511392370862176395104917423";

namespace {

constexpr const wchar_t* kCtImageStorage = L"1.2.840.10008.5.1.4.1.1.2";
constexpr const wchar_t* kReferencedSopClass = L"1.2.840.10008.5.1.4.1.1.2";

// The template argument picks the element class, such as the name class for person names. An empty
// text still adds the element, with an empty value.
template <class T>
void AddText(CDicomFile& file, std::uint32_t tag, int vr, const std::wstring& text) {
  auto e = std::make_unique<T>(tag, L"", vr);
  e->SetText(text);
  file.AddElement(std::move(e));
}

void AddString(CDicomFile& file, std::uint32_t tag, int vr, const std::wstring& text) {
  AddText<CDicomElement_String>(file, tag, vr, text);
}

// US is an unsigned 16-bit value, so callers must stay within 0 to 65535.
void AddUs(CDicomFile& file, std::uint32_t tag, int value) {
  auto e = std::make_unique<CDicomElement_Int16>(tag, L"", VR_US);
  e->SetValues({value});
  file.AddElement(std::move(e));
}

// A date or time text as DA or TM, only when it reads.
void AddDateTime(CDicomFile& file, std::uint32_t tag, const std::wstring& text, bool date) {
  const DateValue v = ParseDateTime(text.c_str());
  plat::TimeParts p;
  if (v.status != DateStatus::valid || !PartsFromDate(v.date, p)) return;
  // Fixed widths keep the leading zeros the formats require: 5 March 2024 becomes "20240305" and
  // 9:07:02 becomes "090702". Fractions of a second are not written.
  if (date)
    AddString(file, tag, VR_DA, plat::Format(L"%04u%02u%02u", p.year, p.month, p.day));
  else
    AddString(file, tag, VR_TM, plat::Format(L"%02u%02u%02u", p.hour, p.minute, p.second));
}

// Ten significant digits fit the 16 characters a DS value may have, as long as the exponent has
// two digits: -1.234567891e-10 is exactly 16. One third becomes 0.3333333333.
std::wstring Ds(double v) {
  std::wstring s = plat::Format(L"%.10g", v);
  return s;
}

// Gives null both for a missing tag and for an element of another class, so ToImageRecord treats
// the two alike.
template <class T>
T* Find(const CDicomFile& file, std::uint32_t tag) {
  return dynamic_cast<T*>(file.FindElement(tag));
}

}  // namespace

// Fails only when a UID cannot be made, and the file is then left cleared. Each call draws a new
// series and frame of reference UID, so images built by separate calls do not share a series even
// under one study UID. Empty texts give empty elements, while unreadable dates and an empty
// position, orientation, spacing or b-value are left out.
bool BuildFromImageRecord(CDicomFile& file, const SDicomImageRecord& r, CGuidManager& uids) {
  file.Clear();
  std::wstring instance, referenced, series, frame;
  if (!uids.CreateUid(instance) || !uids.CreateUid(referenced) || !uids.CreateUid(series) ||
      !uids.CreateUid(frame))
    return false;
  auto version = std::make_unique<CDicomElement_Int16>(0x00020001, L"", VR_OB);
  version->SetValues({0});
  file.AddElement(std::move(version));
  AddString(file, 0x00020002, VR_UI, kCtImageStorage);
  AddString(file, 0x00020012, VR_UI, kImplementationClassUid);
  AddString(file, 0x00080016, VR_UI, kCtImageStorage);
  AddString(file, 0x00200052, VR_UI, frame);
  AddString(file, 0x00081150, VR_UI, kReferencedSopClass);
  // This is Explicit VR Little Endian. The pixel bytes are copied unchanged further down, so the
  // caller must supply them uncompressed and in that byte order.
  AddString(file, 0x00020010, VR_UI, L"1.2.840.10008.1.2.1");
  AddString(file, 0x00080018, VR_UI, instance);
  AddString(file, 0x00020003, VR_UI, instance);
  AddString(file, 0x00081155, VR_UI, referenced);
  auto charset = std::make_unique<CDicomElement_String>(0x00080005, L"", VR_CS);
  // This value remains only if the interface language yields no terms; otherwise the call below
  // writes its terms from index 0 on.
  charset->SetText(L"ISO_IR 6");
  SetSpecificCharacterSet(*charset);
  file.AddElement(std::move(charset));
  AddString(file, 0x00080080, VR_LO, r.institutionName);
  AddString(file, 0x00081010, VR_SH, r.stationName);
  AddText<CDicomElement_Name>(file, 0x00100010, VR_PN, r.patientName);
  AddString(file, 0x00100020, VR_LO, r.patientId);
  AddDateTime(file, 0x00100030, r.patientBirthDate, true);
  AddString(file, 0x00100040, VR_CS, r.patientSex);
  AddString(file, 0x00101010, VR_AS, r.patientAge);
  AddString(file, 0x0020000D, VR_UI, r.studyInstanceUid);
  AddString(file, 0x00200010, VR_SH, r.studyId);
  AddDateTime(file, 0x00080020, r.studyDate, true);
  AddDateTime(file, 0x00080030, r.studyTime, false);
  AddString(file, 0x00080050, VR_SH, r.zavazuionNumber);
  AddString(file, 0x00081030, VR_LO, r.studyDescription);
  AddText<CDicomElement_Name>(file, 0x00080090, VR_PN, r.referringPhysician);
  AddString(file, 0x00080060, VR_CS, r.modality);
  AddString(file, 0x0020000E, VR_UI, series);
  AddString(file, 0x0008103E, VR_LO, r.seriesDescription);
  AddString(file, 0x00200011, VR_IS, r.seriesNumber);
  AddString(file, 0x00540400, VR_SH, L"1");
  // The escaped backslash is a single character in the text and separates two values.
  AddString(file, 0x00080008, VR_CS, L"ORIGINAL\\PRIMARY");
  AddUs(file, 0x00280011, r.columns);
  AddUs(file, 0x00280010, r.rows);
  AddUs(file, 0x00280100, r.bitsAllocated);
  AddUs(file, 0x00280101, r.bitsStored);
  AddUs(file, 0x00280102, r.highBit);
  // 1 marks signed samples and 0 unsigned ones, which ToImageRecord reads back as isUnsigned.
  AddUs(file, 0x00280103, r.pixelRepresentation ? 1 : 0);
  AddString(file, 0x00280004, VR_CS, r.photometric);
  AddUs(file, 0x00280002, r.samplesPerPixel);
  // Planar configuration has a meaning only when a pixel has several samples, so it is left out
  // for greyscale.
  if (r.samplesPerPixel > 1) AddUs(file, 0x00280006, r.planarConfiguration);
  AddString(file, 0x00180050, VR_DS, plat::Format(L"%d", r.sliceThickness));
  // The standard's meaning: (0028,1052) is the intercept, (0028,1053) the slope.
  AddString(file, 0x00281052, VR_DS, Ds(r.rescaleIntercept));
  AddString(file, 0x00281053, VR_DS, Ds(r.rescaleSlope));
  if (!r.imagePosition.empty()) AddString(file, 0x00200032, VR_DS, r.imagePosition);
  if (!r.imageOrientation.empty()) AddString(file, 0x00200037, VR_DS, r.imageOrientation);
  if (!r.pixelSpacing.empty()) AddString(file, 0x00280030, VR_DS, r.pixelSpacing);
  auto pixels = std::make_unique<CDicomElement_PixelData>(kPixelDataTag, L"",
                                                          r.bitsAllocated > 8 ? VR_OW : VR_OB);
  // The length counts bytes, not pixels: 512 by 512 with one 16-bit sample is 524288. With a null
  // pointer the element is still added, but empty.
  if (r.pixels) pixels->value.assign(static_cast<const char*>(r.pixels), r.pixelLength);
  file.AddElement(std::move(pixels));
  if (!r.bValue.empty()) {
    auto b = std::make_unique<CDicomElement_Binary>(0x00189087, L"", VR_FD);
    const wchar_t* text = r.bValue.c_str();
    const double v = std::wcstod(text, nullptr);
    // The double goes in as its eight raw bytes, which matches the transfer syntax on a
    // little-endian host. Text without a leading number is stored as 0.
    b->value.assign(reinterpret_cast<const char*>(&v), sizeof v);
    file.AddElement(std::move(b));
  }
  // The group length counts the bytes of the meta elements, so it has to come after all of them
  // have been added.
  file.UpdateMetaGroupLength();
  return true;
}

bool ToImageRecord(const CDicomFile& file, SDicomImageValues& out, int value) {
  auto* rows = Find<CDicomElement_Int16>(file, 0x00280010);
  auto* columns = Find<CDicomElement_Int16>(file, 0x00280011);
  auto* bits = Find<CDicomElement_Int16>(file, 0x00280100);
  auto* photometric = Find<CDicomElement_String>(file, 0x00280004);
  auto* representation = Find<CDicomElement_Int16>(file, 0x00280103);
  auto* pixels = dynamic_cast<CDicomElement_Binary*>(file.FindElement(kPixelDataTag));
  if (!rows || !columns || !bits || !photometric || !representation || !pixels) return false;
  std::wstring kind = photometric->GetText(nullptr);
  // Folding the case and searching for a part of the text accepts "MonoChrome2" as well as padded
  // values. Other kinds, such as PALETTE COLOR, are refused below.
  for (auto& c : kind) c = plat::ToLower(c);
  int code = 0;
  if (kind.find(L"rgb") != std::wstring::npos)
    code = 2;
  else if (kind.find(L"monochrome1") != std::wstring::npos)
    code = 3;
  else if (kind.find(L"monochrome2") != std::wstring::npos)
    code = 4;
  else
    return false;
  // The reset waits until the last failing return is past; it also clears what an earlier call
  // left in the optional fields.
  out = SDicomImageValues();
  out.value = value;
  out.photometricKind = code;
  out.bitsAllocated = bits->GetValue();
  out.columns = columns->GetValue();
  out.rows = rows->GetValue();
  if (auto* spacing = Find<CDicomElement_Double>(file, 0x00280030)) {
    out.spacing[0] = spacing->GetDouble(0);
    out.spacing[1] = spacing->GetDouble(1);
  }
  if (auto* position = Find<CDicomElement_Double>(file, 0x00200032))
    out.position = S3dPoint(position->GetDouble(0), position->GetDouble(1), position->GetDouble(2));
  // Spacing must be read before this point because it scales both vectors; without a spacing
  // element they come out with zero length. Normalising first removes rounding errors in the
  // stored direction cosines.
  if (auto* o = Find<CDicomElement_Double>(file, 0x00200037)) {
    S3dPoint row(o->GetDouble(0), o->GetDouble(1), o->GetDouble(2));
    S3dPoint column(o->GetDouble(3), o->GetDouble(4), o->GetDouble(5));
    Normalize3(row);
    Normalize3(column);
    const double rowScale = out.columns * out.spacing[0];
    const double columnScale = out.rows * out.spacing[1];
    out.rowVector = S3dPoint(row.x * rowScale, row.y * rowScale, row.z * rowScale);
    out.columnVector =
        S3dPoint(column.x * columnScale, column.y * columnScale, column.z * columnScale);
  }
  if (auto* thickness = Find<CDicomElement_Double>(file, 0x00180050))
    out.sliceThickness = thickness->GetDouble();
  out.isUnsigned = representation->GetValue() == 0;
  // Without these two elements the defaults of 1 and 0 leave the stored pixel values unscaled.
  if (auto* slope = Find<CDicomElement_Double>(file, 0x00281053)) out.slope = slope->GetDouble();
  if (auto* intercept = Find<CDicomElement_Double>(file, 0x00281052))
    out.intercept = intercept->GetDouble();
  out.pixels = pixels->value;
  return true;
}
