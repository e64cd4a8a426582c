// The data provider's field texts over a configurable image: the rules of the fields with
// their edge cases, prefixes and placeholders, the cache and the changed flag, refusals, and a
// loading thread changing the image while texts are asked for.
#include "viewer/annotations/data_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/base/text.h"
#include "viewer/annotations/tests/fake_image.h"
#include "viewer/annotations/tests/test_support.h"
#include "viewer/annotations/text_formats.h"

namespace {

using annotation_test::CFakeImage;

// Asks the annotation provider for field texts by number and compares them with exact strings,
// while a fake image supplies the headers, records and display state. The provider reads the image
// when asked and may keep a text once the image is complete. A test that changes a header
// therefore builds a new provider, marks the image incomplete, or checks that the old text stays.
// Fields that follow the display, such as zoom and window, can be asked again on the same
// provider. A refused or absent text shows as "(none)", which keeps it apart from an empty one.
std::wstring Text(CAnnotationDataProvider& p, int field, const std::wstring& format = L"%.1f",
                  const std::wstring& prefix = L"", bool edit = false, int flags = 0) {
  return p.GetText(field, format, prefix, edit, flags, nullptr).value_or(L"(none)");
}

DateValue Date(const wchar_t* text) {
  return ParseDateTime(text);
}

TEST(DataProvider, MrTimesZoomAndCompression) {
  CFakeImage im;
  im.SetHeader(L"Repetition Time", L"2000");
  im.SetHeader(L"Echo Time", L"80");
  CAnnotationDataProvider p(&im);
  // The format applies to the echo time only; the repetition time keeps one decimal whatever is
  // asked.
  EXPECT_EQ(Text(p, 3, L"%.2f"), L"*TR:\t2000.0\nTE:\t80.00");
  CAnnotationDataProvider prefixed(&im);  // a text is cached per field
  EXPECT_EQ(Text(prefixed, 3, L"%.2f", L"MR"), L"*MR\nTR:\t2000.0\nTE:\t80.00");
  CFakeImage fa;
  fa.SetHeader(L"Repetition Time", L"2000");
  fa.SetHeader(L"Echo Time", L"80");
  fa.SetHeader(L"Flip Angle", L"90");
  fa.SetHeader(L"Inversion Time", L"150");
  CAnnotationDataProvider q(&fa);
  // Inversion time and flip angle add their lines only when the header has them.
  EXPECT_EQ(Text(q, 3, L"%.2f"), L"*TR:\t2000.0\nTE:\t80.00\nTI:\t150.00\nFA:\t90.00");
  EXPECT_EQ(Text(q, 21, L"%g"), L"TR: 2000");
  EXPECT_EQ(Text(q, 24, L"%.0f"), L"FA:\t90");

  // Zoom: plain, true size, nominal.
  EXPECT_EQ(Text(p, 4, L"%.2f"), L"Zoom:1.50");
  im.ps0 = im.ps1 = 0.5;
  im.trueSize = 1;
  EXPECT_EQ(Text(p, 4, L"%.1f"), L"True size:1.0");
  im.trueSize = 0;
  im.nominal = true;
  im.monitor0 = im.monitor1 = 0.25;
  // The second number agrees with zoom times monitor pixel over image pixel: 1.5 * 0.25 / 0.5 =
  // 0.75.
  EXPECT_EQ(Text(p, 4, L"%.2f"), L"Zoom:1.50, NZF:0.75");
  im.monitor1 = 0.3;
  // Unequal monitor pixel sides, 0.25 and 0.3, leave no single factor, so it prints as zero.
  EXPECT_EQ(Text(p, 4, L"%.2f"), L"Zoom:1.50, NZF:0.00");

  // Compression.
  im.compression = SAnnotationCompression{1, 1000000, 100000};
  // The ratio is the original size over the compressed one, 1000000 / 100000 = 10. A fraction is
  // shown only when there is one, as in 2.5 below.
  EXPECT_EQ(Text(p, 6), L"Lossy 1:10");
  im.compression->compressedSize = 400000;
  EXPECT_EQ(Text(p, 6), L"Lossy 1:2.5");
  im.filtered = true;
  im.projection = 0;
  EXPECT_EQ(Text(p, 6), L"Filtered, MIP\nLossy 1:2.5");
  im.filtered = false;
  im.projection = 2;
  // A compressed size of zero drops the ratio line instead of dividing by it; the projection text
  // remains.
  im.compression->compressedSize = 0;
  EXPECT_EQ(Text(p, 6), L"AVG");
  im.projection = -1;
  im.compression = SAnnotationCompression{4, 100, 10};
  im.lossyMethods = {L"JPEG 2000"};
  // This kind names the method although the sizes would give a ratio. The quality header set next
  // brings the ratio back: 100 / 10 = 10.
  EXPECT_EQ(Text(p, 6), L"Lossy : JPEG 2000");
  im.SetHeader(L"BEST_QUALITY_AVAILABLE", L"lossy");
  EXPECT_EQ(Text(p, 6), L"Lossy 1:10");
  im.compression = SAnnotationCompression{1, 100, 100};
  // Equal sizes give a ratio of 1, which is left out.
  EXPECT_EQ(Text(p, 6), L"Lossy");
}

TEST(DataProvider, OrientationAndPositionerAngles) {
  CFakeImage im;
  im.codes[2] = 153;
  im.codes[0] = 7;
  im.codes[1] = 2;
  CAnnotationDataProvider p(&im);
  // The flag selects which code is read: 1 takes codes[2], 4 takes codes[0] and 8 takes codes[1].
  // Digits become letters in order, so 153 gives L, A, H. Flags are not combined: 5 is refused.
  EXPECT_EQ(Text(p, 1, L"", L"x", false, 1), L"xLAH");
  EXPECT_EQ(Text(p, 1, L"", L"x", false, 4), L"x");  // digit 7 adds nothing
  EXPECT_EQ(Text(p, 1, L"", L"x", false, 8), L"xR");
  EXPECT_EQ(Text(p, 1, L"", L"x", false, 5), L"Wrong liters annotation position");
  // Only the last three digits count: 1234 is read as 2, 3, 4. A negative code gives no letters.
  EXPECT_EQ(OrientationLetters(1234), L"RHF");
  EXPECT_EQ(OrientationLetters(-5), L"");

  CFakeImage xa;
  xa.studyModality = 7;
  xa.frame = 3;
  xa.SetHeader(L"Positioner Primary Angle", L"30");
  xa.SetHeader(L"Positioner Motion", L"DYNAMIC");
  xa.SetHeader(L"Positioner Primary Angle Increment", L"2");
  CAnnotationDataProvider q(&xa);
  // A single increment is multiplied by the frame: 30 + 3 * 2 = 36.
  EXPECT_EQ(Text(q, 41, L"%.0f"), L"LAO: 36\u00B0");
  xa.SetHeader(L"Positioner Primary Angle Increment", L"1\\ 2 \\3\\4");
  CAnnotationDataProvider q2(&xa);
  // A list is not multiplied: frame 3 adds the third entry, 30 + 3 = 33.
  EXPECT_EQ(Text(q2, 41, L"%.0f"), L"LAO: 33\u00B0");
  xa.SetHeader(L"Positioner Primary Angle Increment", L"1\\2");
  CAnnotationDataProvider q3(&xa);
  EXPECT_EQ(Text(q3, 41, L"%.0f"), L"Unknown");  // the list is too short
  xa.SetHeader(L"Positioner Primary Angle Increment", L"x");
  CAnnotationDataProvider q4(&xa);
  EXPECT_EQ(Text(q4, 41, L"%.0f"), L"Unknown");
  // A static positioner ignores the increment, so the unreadable "x" still in the header no longer
  // matters.
  xa.SetHeader(L"Positioner Motion", L"STATIC");
  CAnnotationDataProvider q5(&xa);
  EXPECT_EQ(Text(q5, 41, L"%.0f"), L"LAO: 30\u00B0");
  xa.SetHeader(L"Positioner Primary Angle", L"-12");
  CAnnotationDataProvider q6(&xa);
  // The sign chooses the name, LAO or RAO, and the number is printed without it. The secondary
  // angle works the same way, with CAU for negative values.
  EXPECT_EQ(Text(q6, 41, L"%.1f"), L"RAO: 12.0\u00B0");
  EXPECT_EQ(Text(q6, 76, L"%.1f"), L"Unknown");  // absent secondary angle
  xa.SetHeader(L"Positioner Secondary Angle", L"-4.5");
  CAnnotationDataProvider q7(&xa);
  EXPECT_EQ(Text(q7, 76, L"%.1f"), L"CAU: 4.5\u00B0");
  xa.studyModality = 1;
  CAnnotationDataProvider q8(&xa);
  // For this study modality the header text is passed on as it is, with no name, format or degree
  // sign.
  EXPECT_EQ(Text(q8, 41), L"-12");

  CFakeImage dl;
  dl.frame = 3;
  dl.SetHeader(L"Manufacturers Model Name", L"dl");
  dl.SetHeader(L"LAngle", L"10");
  dl.SetHeader(L"Positioner Motion", L"DYNAMIC");
  dl.SetHeader(L"L-Arm angle increment", L"2");
  CAnnotationDataProvider r(&dl);
  // This angle counts steps from the first frame: 10 + (3 - 1) * 2 = 14, not the full frame number
  // as in field 41. A bad increment falls back to the base angle instead of "Unknown".
  EXPECT_EQ(Text(r, 85, L"%.0f"), L"L: 14\u00B0");
  dl.SetHeader(L"L-Arm angle increment", L"bad");
  CAnnotationDataProvider r2(&dl);
  EXPECT_EQ(Text(r2, 85, L"%.0f"), L"L: 10\u00B0");
}

TEST(DataProvider, PrefixesPlaceholdersAndRefusals) {
  CFakeImage im;
  im.complete = false;  // nothing final: every request computes
  CAnnotationDataProvider p(&im);
  // With no value, a prefix is returned alone; with no prefix, edit mode gives the field's
  // placeholder; with neither there is no text at all.
  EXPECT_EQ(Text(p, 10, L"", L"ID: "), L"ID: ");
  EXPECT_EQ(Text(p, 10, L"", L"", true), L"<MRN>");
  EXPECT_EQ(Text(p, 10, L"", L"", false), L"(none)");
  EXPECT_EQ(Text(p, 0, L"", L"", true), L"<Empty>");
  EXPECT_EQ(Text(p, 0), L"(none)");
  im.complete = true;
  EXPECT_EQ(p.GetPlaceholder(9), L"<Patient Name>");
  // The error text passed in as a format comes back unchanged.
  EXPECT_EQ(Text(p, 2, kFormatError), kFormatError);
  EXPECT_EQ(Text(p, 92), L"Unknown annotation type");
  EXPECT_EQ(Text(p, -1), L"Unknown annotation type");
  // The smallest int, written as a subtraction because the literal 2147483648 does not fit an int.
  EXPECT_EQ(Text(p, -2147483647 - 1), L"Unknown annotation type");
  CAnnotationDataProvider empty(nullptr);
  EXPECT_EQ(Text(empty, 2), L"No image model");
  EXPECT_EQ(empty.GetZoom(), 0);
  im.slice = false;
  EXPECT_EQ(Text(p, 2), L"No image");
  im.slice = true;
  im.imageType = {L"DERIVED", L"SECONDARY", L"OTHER", L"DI COMPARISON SCREENSHOT"};
  CAnnotationDataProvider shot(&im);
  // A comparison screenshot suppresses the text even where the prefix or edit mode would otherwise
  // produce one.
  EXPECT_EQ(Text(shot, 2, L"%d", L"Im: ", true), L"(none)");
  // Image type values are matched without regard to case, and the answer uses its own spelling.
  im.imageType = {L"derived", L"Secondary"};
  CAnnotationDataProvider derived(&im);
  EXPECT_EQ(Text(derived, 83), L"Derived/Secondary");
  im.imageType = {L"ORIGINAL", L"SECONDARY"};
  CAnnotationDataProvider secondary(&im);
  EXPECT_EQ(Text(secondary, 83), L"Secondary");
  // NaN is how the image reports a gap it could not work out; it must become a message and never
  // reach the number format.
  im.gap = std::nan("");
  CAnnotationDataProvider gap(&im);
  EXPECT_EQ(Text(gap, 57), L"failed calculate interslice gap");
  im.gap = 1.25;
  CAnnotationDataProvider gap2(&im);
  EXPECT_EQ(Text(gap2, 57, L"%.2f"), L"gap:1.25");
  for (int field : {43, 56, 58, 74}) EXPECT_EQ(Text(p, field), L"Unsupported data");
  EXPECT_TRUE(CAnnotationDataProvider::IsValid(&p));
  EXPECT_FALSE(CAnnotationDataProvider::IsValid(nullptr));
}

TEST(DataProvider, WindowTexts) {
  CFakeImage im;
  CAnnotationDataProvider p(&im);
  EXPECT_EQ(Text(p, 7), L"*W:400\nC:40");
  im.window = {-0.5, 2.5};  // width 3, centre 1: halves away from zero
  CAnnotationDataProvider half(&im);
  EXPECT_EQ(Text(half, 7), L"*W:3\nC:1");
  im.modality = 3;
  im.window = {1, 6};
  // For this modality decimals shrink as the value grows: 5.00, 50.0, 400. The sign counts in that
  // choice, so -100 below is treated as small and keeps two decimals.
  EXPECT_EQ(Text(half, 7), L"*W:5.00\nC:3.50");
  im.window = {20, 70};
  EXPECT_EQ(Text(half, 7), L"*W:50.0\nC:45.0");
  im.window = {-300, 100};
  EXPECT_EQ(Text(half, 7), L"*W:400\nC:-100.00");
  im.modality = 6;
  EXPECT_EQ(Text(half, 7), L"(none)");
  im.presetKind = 1;
  im.voiLut = L"SOFT";
  // A lookup table preset is named even where the window itself has no text. For modality 1 both
  // appear, and fusion removes the preset line.
  EXPECT_EQ(Text(half, 7), L"VOI LUT: SOFT \n");
  im.modality = 1;
  im.window = {0, 100};
  EXPECT_EQ(Text(half, 7), L"VOI LUT: SOFT \n*W:100\nC:50");
  im.fusion = true;
  EXPECT_EQ(Text(half, 7), L"*W:100\nC:50");

  // PET window bounds.
  CFakeImage pt;
  pt.modality = 6;
  pt.window = {100, 3000};
  CAnnotationDataProvider q(&pt);
  EXPECT_EQ(Text(q, 54, L"%.0f"), L"0");  // no SUV unit: the default window
  EXPECT_EQ(Text(q, 55, L"%.0f"), L"255");
  pt.suvUnit = 2;
  pt.suvFactor = 2.0;
  // The bound is scaled by the factor and divided by 1000: 3000 * 2.0 / 1000 = 6.
  EXPECT_EQ(Text(q, 55, L"%.2f"), L"6.00");
  EXPECT_EQ(Text(q, 66), L"g/ml");
  pt.suvFactor.reset();
  // With a unit but no factor the raw window bound is shown, and the unit text disappears with the
  // factor.
  EXPECT_EQ(Text(q, 54, L"%.0f"), L"100");
  EXPECT_EQ(Text(q, 66), L"(none)");
  pt.fusionSeries = true;
  EXPECT_EQ(Text(q, 54, L"%.0f"), L"(none)");
}

TEST(DataProvider, RecordsDatesAndAnonymisedDisplay) {
  annotation_test::SetDateFormats(L"");
  CFakeImage im;
  im.SetPatient(L"Patient Name", L"Doe^Jane");
  im.SetPatient(L"Patient ID", L"MRN-1");
  im.SetPatient(L"Patient Birthdate", L"02/29/1960");
  im.SetPatient(L"Patient Sex", L"F");
  im.SetPatient(L"NHS_ID", L"943 476 5919");
  im.SetStudy(L"Study Date", L"01/20/2003");
  im.SetStudy(L"Study Time", L"15:30:32");
  im.SetStudy(L"Referring Physician Name", L"Who^Dr");
  im.SetStudy(L"Zavazuion Number", L"ACC9");
  im.SetStudy(L"Study Description", L"CT HEAD");
  im.SetHeader(L"Operator's Name", L"Tech^One");
  im.imageTime = Date(L"9:05:07");
  im.institution = L"Sample Hospital";
  im.complete = false;  // nothing final: the same field with several formats
  CAnnotationDataProvider p(&im);
  EXPECT_EQ(Text(p, 9), L"Doe^Jane");
  EXPECT_EQ(Text(p, 16, L"%d %B %Y"), L"29 February 1960");
  // Outer blanks of the format are trimmed, and %y writes all four digits of the year here.
  EXPECT_EQ(Text(p, 35, L" %d/%m/%y "), L"20/01/2003");
  EXPECT_EQ(Text(p, 18, L"%H.%M"), L"15.30");
  EXPECT_EQ(Text(p, 33, L"%I:%M %p"), L"09:05 AM");
  EXPECT_EQ(Text(p, 33, L""), L"Unknown");
  EXPECT_EQ(Text(p, 33, L"%K"), kFormatError);
  EXPECT_EQ(Text(p, 62), L"RefPhy: Who^Dr");
  EXPECT_EQ(Text(p, 52), L"ACC:ACC9");
  EXPECT_EQ(Text(p, 37), L"Tech: Tech^One");
  EXPECT_EQ(Text(p, 25), L"Sample Hospital");
  EXPECT_EQ(Text(p, 86), L"SEX: F");
  EXPECT_EQ(Text(p, 89), L"NHS No.: 943 476 5919");
  EXPECT_EQ(Text(p, 70), L"(none)");

  // Legacy formats: the records' own texts.
  im.complete = true;
  // The formats belong to a shared instance, so the flag must be cleared again below or later
  // tests would run in legacy mode. In this mode the record's own text follows a label and the
  // requested format is ignored for these three fields.
  CDataFactory::Instance().GetDateFormats().pending = true;
  CAnnotationDataProvider legacy(&im);
  EXPECT_EQ(Text(legacy, 16, L"%d"), L"DOB: 02/29/1960");
  EXPECT_EQ(Text(legacy, 35, L"%d"), L"Study Date: 01/20/2003");
  EXPECT_EQ(Text(legacy, 18, L"%d"), L"Study Time: 15:30:32");
  EXPECT_EQ(Text(legacy, 33, L" %y"), L" 99");  // written directly: not trimmed, "y" kept
  CDataFactory::Instance().GetDateFormats().pending = false;

  im.anonymised = true;
  im.patientReplacement = SPatientReplacement{L"Anon", L"X1", Date(L"1/2/1970")};
  im.studyReplacement =
      SStudyReplacement{L"ACC-X", L"", L"Study X", L"Inst X", L"Addr X", L"", L"Op X"};
  CAnnotationDataProvider anon(&im);
  EXPECT_EQ(Text(anon, 9), L"Anon");
  EXPECT_EQ(Text(anon, 10), L"X1");
  EXPECT_EQ(Text(anon, 16, L"%Y"), L"1970");
  // Replacement values stand without the usual label: no "ACC:" here and no "Tech:" for field 37.
  EXPECT_EQ(Text(anon, 52), L"ACC-X");
  EXPECT_EQ(Text(anon, 62), L"(none)");
  EXPECT_EQ(Text(anon, 63), L"Study X");
  EXPECT_EQ(Text(anon, 25), L"Inst X");
  EXPECT_EQ(Text(anon, 37), L"Op X");
  CDataFactory::Instance().GetDateFormats().pending = true;
  CAnnotationDataProvider anonLegacy(&im);
  // The replacement birth date is a parsed date, not a record text, so legacy mode has to write it
  // out. "1/2/1970" is read month first and gives 2 January.
  EXPECT_EQ(Text(anonLegacy, 16), L"DOB: 02/January/1970");
  CDataFactory::Instance().GetDateFormats().pending = false;
}

TEST(DataProvider, CacheAndChangedFlag) {
  CFakeImage im;
  im.SetHeader(L"KVP", L"120");
  CAnnotationDataProvider p(&im);
  EXPECT_EQ(Text(p, 26, L"%.0f"), L"KV: 120");
  im.SetHeader(L"KVP", L"80");
  EXPECT_EQ(Text(p, 26, L"%.0f"), L"KV: 120");  // final once computed complete
  // An incomplete header never makes a text final.
  CFakeImage loading;
  loading.complete = false;
  loading.SetHeader(L"KVP", L"120");
  CAnnotationDataProvider q(&loading);
  EXPECT_EQ(Text(q, 26, L"%.0f"), L"KV: 120");
  loading.SetHeader(L"KVP", L"100");
  EXPECT_EQ(Text(q, 26, L"%.0f"), L"KV: 100");
  loading.complete = true;
  // The first request after the header is complete makes the text final, so the 90 set next is not
  // seen.
  EXPECT_EQ(Text(q, 26, L"%.0f"), L"KV: 100");
  loading.SetHeader(L"KVP", L"90");
  EXPECT_EQ(Text(q, 26, L"%.0f"), L"KV: 100");

  // Volatile fields are recomputed; tracked ones report their change.
  bool changed = true;
  EXPECT_EQ(p.GetText(4, L"%.1f", L"", false, 0, &changed).value_or(L""), L"Zoom:1.5");
  EXPECT_TRUE(changed);  // from the empty cache
  // The flag compares with the previous text of the same field, so an unchanged zoom reports false
  // even though it was recomputed.
  p.GetText(4, L"%.1f", L"", false, 0, &changed);
  EXPECT_FALSE(changed);
  im.zoom = 2;
  EXPECT_EQ(p.GetText(4, L"%.1f", L"", false, 0, &changed).value_or(L""), L"Zoom:2.0");
  EXPECT_TRUE(changed);
  // Stores a first window text, so the next request reports a real change and not just the first
  // fill.
  p.GetText(7, L"", L"", false, 0, &changed);
  im.window = {0, 10};
  EXPECT_EQ(p.GetText(7, L"", L"", false, 0, &changed).value_or(L""), L"*W:10\nC:5");
  EXPECT_TRUE(changed);
  im.keyImage = true;
  EXPECT_EQ(Text(p, 64), L"Key Image");  // volatile, but not tracked
  // Volatile and tracked are separate properties: this field is recomputed on request but is not
  // among those that report a change.
  EXPECT_FALSE(CAnnotationDataProvider::IsTrackedField(53));
  EXPECT_TRUE(CAnnotationDataProvider::IsVolatileField(53));
}

TEST(DataProvider, LiveSet) {
  // Counts from the current number, so providers alive elsewhere do not disturb the test.
  const int before = CAnnotationDataProvider::LiveCount();
  {
    CAnnotationDataProvider a(nullptr), b(nullptr);
    EXPECT_EQ(CAnnotationDataProvider::LiveCount(), before + 2);
  }
  EXPECT_EQ(CAnnotationDataProvider::LiveCount(), before);
}

TEST(DataProvider, OtherFields) {
  CFakeImage im;
  im.columns = 512;
  im.rows = 256;
  im.fieldOfView = L"250.5,300";
  im.displayedW = 100;
  im.displayedH = 50;
  im.SetHeader(L"Heart Rate", L"72");
  im.SetHeader(L"Stage Name", L"Rest");
  im.SetHeader(L"Exposure", L"12.5");
  im.SetHeader(L"Table Angle", L"-2.5");
  im.SetHeader(L"Image Comments", L"see prior");
  im.SetHeader(L"S factor", L"190");
  im.SetHeader(L"Table Speed", L"35");
  im.edgeFilter = 15;
  im.oblique = 1;
  im.bValue = L"1000";
  CAnnotationDataProvider p(&im);
  EXPECT_EQ(Text(p, 32), L"512x256");
  // 250.5 prints as 250 with this format, and each part of the list is formatted separately.
  EXPECT_EQ(Text(p, 31, L"%.0f"), L"FOV: 250,300");
  EXPECT_EQ(Text(p, 34), L"FOV: not calibrated image");
  im.ps0 = 0.5;
  im.ps1 = 0.25;
  // Displayed size times pixel spacing: 100 * 0.5 = 50 wide and 50 * 0.25 = 12.5 high. The earlier
  // "not calibrated" answer was not kept.
  EXPECT_EQ(Text(p, 34, L"%.1f"), L"FOV: 50.0x12.5mm");
  EXPECT_EQ(Text(p, 79), L"72 BPM");
  EXPECT_EQ(Text(p, 80), L"Rest:");
  EXPECT_EQ(Text(p, 84, L"%.1f"), L"mAs: 12.5");
  EXPECT_EQ(Text(p, 77, L"%.1f"), L"Tilt: -2.5\u00B0");
  EXPECT_EQ(Text(p, 72), L"CMNT:see prior");
  EXPECT_EQ(Text(p, 68), L"S:190");
  EXPECT_EQ(Text(p, 87, L"%.0f"), L"Table Speed: 35");
  EXPECT_EQ(Text(p, 82), L"Arcbeam Filter 3");
  im.edgeFilter = 22;
  EXPECT_EQ(Text(p, 82), L"XA Filter 1");
  im.edgeFilter = 5;
  EXPECT_EQ(Text(p, 82), L"No Filter");
  // The stored number counts from 0 and the text from 1.
  EXPECT_EQ(Text(p, 88), L"Oblique 2");
  EXPECT_EQ(Text(p, 90), L"DIBV: 1000");
  EXPECT_EQ(Text(p, 19, L"%.1f"), L"BP: ");
  // A missing bed position leaves its value blank but keeps the line, so the thickness stays in
  // second place.
  EXPECT_EQ(Text(p, 5, L"%.1f"), L"*BP:\t\nST:\t5.0");
  im.bed = true;
  im.bedPosition = -12.25;
  CAnnotationDataProvider q(&im);
  EXPECT_EQ(Text(q, 5, L"%.2f"), L"*BP:\t-12.25\nST:\t5.00");
  EXPECT_EQ(Text(q, 61), L"ACF: NO");
  EXPECT_EQ(Text(q, 71, L"%.2f"), L"Zoom To Fit: 0.75");
  EXPECT_EQ(Text(q, 81), L"Cine series toolbar");
  im.overlays = {SAnnotationOverlay{L"L1", L"D1", L"S1", 40, 12.345, std::nullopt}};
  EXPECT_EQ(Text(q, 48), L"L1");
  // The mean is rounded to two decimals, and a missing deviation keeps its label with nothing
  // after it.
  EXPECT_EQ(Text(q, 51), L"ROI Area: 40\nROI Mean: 12.35\nROI Std Dev:\n");
  im.overlays.push_back(SAnnotationOverlay{});
  // Two overlays are never merged or picked from; the fields only say that there are several.
  EXPECT_EQ(Text(q, 49), L"Multiple Overlays");
  EXPECT_EQ(Text(q, 51), L"Multiple\nOverlay\nStatistics");
  im.overlays.clear();
  im.sliceOverlays = 2;
  // No overlay is displayed but the slice has two, which is what the hidden text reports.
  EXPECT_EQ(Text(q, 50), L"Overlay Hidden");
  im.mammo = im.warning = true;
  EXPECT_EQ(Text(q, 65), L"Non-Diagnostic View");
  im.native = true;
  CAnnotationDataProvider r(&im);
  EXPECT_EQ(Text(r, 65), L"(none)");
  im.modality = 27;
  im.viewPosition = L"CC";
  EXPECT_EQ(Text(r, 91), L"CC");
}

// A loading thread changes the image (header complete or not, new values) while the interface
// thread asks for texts: every answer is one whole text of one state.
TEST(DataProvider, LoadingThreadNeverTearsAText) {
  CFakeImage im;
  im.complete = false;
  im.imageNumber = 1111111;
  // Long runs of one letter make a torn read visible: any mixture of the two values matches
  // neither string.
  im.SetHeader(L"Institution Name", std::wstring(200, L'a'));
  CAnnotationDataProvider p(&im);
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    for (int i = 0; !stop; ++i) {
      im.SetHeader(L"Institution Name", std::wstring(200, i % 2 ? L'a' : L'b'));
      std::lock_guard<std::mutex> hold(im.lock);
      // The header turns complete only after many passes, so requests can meet both states. A text
      // kept from then on is still one of the two allowed values.
      im.complete = i > 20000;
      im.imageNumber = i % 2 ? 1111111 : 2222222;
    }
  });
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::wstring name = Text(p, 25);
    if (name != std::wstring(200, L'a') && name != std::wstring(200, L'b')) {
      // Reports only the first bad text, to keep thousands of repeats out of the log; the total is
      // checked at the end.
      if (!bad) ADD_FAILURE() << plat::WideToUtf8(name);
      ++bad;
    }
    const std::wstring number = Text(p, 2);
    if (number != L"1111111" && number != L"2222222") {
      if (!bad) ADD_FAILURE() << plat::WideToUtf8(number);
      ++bad;
    }
  }
  // The loader loops until this flag is set, so it must come before join. The thread uses the
  // local image and must end before that is destroyed.
  stop = true;
  loader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace

namespace {

TEST(DataProvider, HeaderNumbersOutOfRange) {
  CFakeImage im;
  im.SetHeader(L"Heart Rate", L"1e300");
  im.SetHeader(L"KVP", L"1e300");
  CAnnotationDataProvider p(&im);
  // Values beyond the integer range stop at its end instead of overflowing: the 32-bit maximum for
  // the heart rate, the 64-bit one for a %d format.
  EXPECT_EQ(Text(p, 79), L"2147483647 BPM");
  EXPECT_EQ(Text(p, 26, L"%d"), L"KV: 9223372036854775807");
  im.SetHeader(L"Heart Rate", L"-1e300");
  CAnnotationDataProvider q(&im);
  // A hugely negative heart rate gives no text. The new provider is needed because the first may
  // keep its answer.
  EXPECT_EQ(Text(q, 79), L"(none)");
}

}  // namespace
