/*
 * Feeds short control-file texts to CSlice::InitFromImageSection and checks the identity, pixel
 * format, rescale, window presets and file location that the slice derives from them. Study does
 * the setup for nearly all the cases: its constructor parses the text and fills the identity
 * record, and the slice reads both only when Init() is called. Table-driven tests build a new
 * Study for each row, so no slice state passes between rows. The last test covers the graphics
 * colour table instead, whose current index outlives a single call and is therefore set back to 0.
 */
#include <gtest/gtest.h>

#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/modality.h"
#include "viewer/model/slice.h"

namespace {

// A study control file with one image section, IMAGE#1#1.
struct Study {
  // The section header is put in front, so the text starts with plain keys of IMAGE#1#1. The
  // identity then holds a raw pointer to the loader member, so a Study must stay where it was
  // built.
  explicit Study(const std::wstring& lines, int kind = TRANSPORT_HTTPS) {
    loader.LoadControlStream(L"[IMAGE#1#1]\n" + lines, false);
    location.transportKind = kind;
    slice = std::make_unique<CSlice>(location);
    identity.loader = &loader;
    identity.frameOffset = 0;
    identity.imageIndex = 0;
    // The control texts give no study ID, so this value shows that GetStudyId() answers from the
    // identity record.
    identity.studyId = L"from-record";
  }
  bool Init() { return slice->InitFromImageSection(identity); }
  // Gives access to the loader's own section, where tests look for keys that Init() wrote back.
  CBasicControlSection* Section() { return loader.FindSection(L"IMAGE#1#1"); }

  CBasicConfigFileLoader loader;
  SServerZavazuInfo location;
  SImageIdentity identity;
  // Declared last, so it is destroyed first, while the loader it was initialised from still
  // exists.
  std::unique_ptr<CSlice> slice;
};

// Each double backslash is one backslash in the text, which separates list values. There are three
// window centres but only two widths, to test the pairing.
const wchar_t* const kCt =
    L"Image ID=1.2.3.4\n"
    L"Image ID Number=7\n"
    L"Rows=512\nColumns=256\n"
    L"Bits Allocated=16\nBits Stored=12\nHigh Bit=11\nPixel Representation=1\n"
    L"Photometric Interpretation=MONOCHROME2\n"
    L"Rescale Intercept=-1024\nRescale Slope=1\n"
    L"Window Center=40\\400\\50\nWindow Width=400\\2000\n"
    L"Image Type=ORIGINAL\\PRIMARY\\AXIAL\n"
    L"Image File=images/ct%2Fone.raw\n"
    L"Units=HU\n";

TEST(SliceAttributes, ReadsIdentityFormatRescaleAndPresets) {
  Study study(kCt);
  ASSERT_TRUE(study.Init());
  CSlice& s = *study.slice;
  EXPECT_EQ(s.GetImageId(), L"1.2.3.4");
  EXPECT_EQ(s.GetImageIdNumber(), 7);
  EXPECT_EQ(s.GetStudyId(), L"from-record");
  // The text has no such key: Init() adds it, with the number from "Image ID Number".
  EXPECT_EQ(*study.Section()->GetData(L"Original Image ID Number"), L"7");
  const SSliceFormat& f = s.GetFormat();
  EXPECT_EQ(f.rows, 512);
  EXPECT_EQ(f.columns, 256);
  EXPECT_EQ(s.GetWidth(), 256);
  EXPECT_EQ(s.GetHeight(), 512);
  EXPECT_EQ(f.bytesPerSample, 2);
  EXPECT_EQ(f.bitsStored, 12);
  EXPECT_FALSE(f.isUnsigned);
  // These follow from 12 stored bits: 2^12 = 4096 values, mask 4095, sign bit 2^11 = 2048. The
  // extension -4096 has every bit above the mask set, so raw 4095 | -4096 gives -1.
  EXPECT_EQ(f.valueCount, 4096);
  EXPECT_EQ(f.valueMask, 4095);
  EXPECT_EQ(f.signBit, 2048);
  EXPECT_EQ(f.signExtension, -4096);
  EXPECT_EQ(f.smallest, -2048);
  EXPECT_EQ(f.largest, 2047);
  EXPECT_EQ(f.initial.bitsStored, 12);
  // Columns times bytes per sample times rows: a 12-bit sample still takes two whole bytes, which
  // makes 262144.
  EXPECT_EQ(f.frameBytes, 256 * 2 * 512);
  EXPECT_EQ(f.photometric, PHOTOMETRIC_MONOCHROME2);
  EXPECT_FALSE(s.IsInvertedGreyTable());
  EXPECT_TRUE(s.HasRescale());
  EXPECT_EQ(s.GetRescaleIntercept(), -1024.0);
  // The third centre, 50, has no matching width and is dropped.
  EXPECT_EQ(s.GetWindowCenters(), (std::vector<int>{40, 400}));
  EXPECT_EQ(s.GetWindowWidths(), (std::vector<int>{400, 2000}));
  EXPECT_TRUE(s.GetInfo().IsOriginalPrimary());
  EXPECT_EQ(s.GetDecodedImageFileText(), L"images/ct/one.raw");
  EXPECT_EQ(s.GetFrameNumber(), -1);
  EXPECT_EQ(s.GetImageKey(), L"1.2.3.4");
  EXPECT_FALSE(s.IsWaitingForDisplayMetadata());
  EXPECT_FALSE(s.ErrorLoadingSlice());
}

TEST(SliceAttributes, PixelFormats) {
  struct Case {
    const wchar_t* lines;
    int bitsAllocated, bitsStored, bytesPerSample;
    bool unsupported;
    const wchar_t* highBit;  // written back, or null
  };
  // MOD LUT Bits=12 raises 10 stored bits to 12 and writes High Bit 11, but leaves 8 stored bits
  // alone. At 24 the format is unsupported and the stored bits stay 12. For RGB the counts are per
  // pixel: three samples of 8 bits give 24 bits and 3 bytes.
  const Case cases[] = {
      {L"Bits Allocated=16\nBits Stored=10\nMOD LUT Bits=12\n", 16, 12, 2, false, L"11"},
      {L"Bits Allocated=16\nBits Stored=8\nMOD LUT Bits=12\n", 16, 8, 2, false, nullptr},
      {L"Bits Allocated=8\nBits Stored=8\n", 8, 8, 1, false, nullptr},
      {L"Bits Allocated=16\nBits Stored=16\n", 16, 16, 2, false, nullptr},
      {L"Bits Allocated=16\nBits Stored=12\nMOD LUT Bits=24\n", 16, 12, 2, true, nullptr},
      {L"Bits Allocated=32\nBits Stored=32\n", 32, 16, 3, true, nullptr},
      {L"Bits Allocated=12\nBits Stored=12\n", 12, 12, 2, true, nullptr},
      {L"Bits Allocated=8\nBits Stored=12\n", 8, 12, 1, true, nullptr},
      {L"Photometric Interpretation=RGB\nBits Allocated=8\nBits Stored=8\n", 24, 24, 3, false,
       nullptr},
  };
  for (const auto& c : cases) {
    Study study(std::wstring(L"Rows=4\nColumns=4\n") + c.lines);
    study.Init();
    const SSliceFormat& f = study.slice->GetFormat();
    EXPECT_EQ(f.bitsAllocated, c.bitsAllocated) << c.lines;
    EXPECT_EQ(f.bitsStored, c.bitsStored) << c.lines;
    EXPECT_EQ(f.bytesPerSample, c.bytesPerSample) << c.lines;
    EXPECT_EQ(study.slice->ErrorLoadingSlice(), c.unsupported) << c.lines;
    if (c.unsupported) {
      EXPECT_EQ(study.slice->GetLoadErrorText(), L"Unsupported pixel format");
    }
    auto high = study.Section()->GetData(L"High Bit");
    EXPECT_EQ(high.has_value(), c.highBit != nullptr) << c.lines;
    // EXPECT_EQ does not end the test, so both sides are checked again before the optional is
    // dereferenced.
    if (c.highBit && high) {
      EXPECT_EQ(*high, c.highBit);
    }
  }
}

TEST(SliceAttributes, MissingBitsWaitForTheHeader) {
  Study study(L"Rows=4\nColumns=4\nBits Allocated=16\n");
  study.Init();
  EXPECT_TRUE(study.slice->IsWaitingForDisplayMetadata());
  // The completeness mark ends the waiting even though both bit counts are absent here.
  Study complete(L"Rows=4\nColumns=4\nBASE_META_INFO_COMPLETE=1\n");
  complete.Init();
  EXPECT_FALSE(complete.slice->IsWaitingForDisplayMetadata());
}

TEST(SliceAttributes, PhotometricInterpretations) {
  struct Case {
    const wchar_t* value;
    int kind;
    int photometric;
    bool color, ybr, inverted, paletteColor;
  };
  // Lower-case "ybr_rct" is accepted, and an unknown name such as CMYK yields PHOTOMETRIC_NONE
  // without the colour flag. The two palette rows differ in both transport kind and letter case.
  const Case cases[] = {
      {L"YBR_FULL", TRANSPORT_HTTPS, PHOTOMETRIC_COLOR, true, true, false, false},
      {L"ybr_rct", TRANSPORT_HTTPS, PHOTOMETRIC_COLOR, true, true, false, false},
      {L"YBR_FULL_422", TRANSPORT_HTTPS, PHOTOMETRIC_COLOR_REFORMAT, true, true, false, false},
      {L"RGB", TRANSPORT_HTTPS, PHOTOMETRIC_COLOR, true, false, false, false},
      {L"MONOCHROME1", TRANSPORT_HTTPS, PHOTOMETRIC_MONOCHROME1, false, false, true, false},
      {L"PALETTE COLOR", TRANSPORT_TESSAL, PHOTOMETRIC_MONOCHROME2, false, false, false, true},
      {L"palette color", TRANSPORT_LOCAL_FILES, PHOTOMETRIC_NONE, false, false, false, false},
      {L"CMYK", TRANSPORT_HTTPS, PHOTOMETRIC_NONE, false, false, false, false},
  };
  for (const auto& c : cases) {
    Study study(std::wstring(L"Rows=2\nColumns=2\nBits Allocated=8\nBits Stored=8\n"
                             L"Photometric Interpretation=") + c.value + L"\n", c.kind);
    study.Init();
    const SSliceFormat& f = study.slice->GetFormat();
    EXPECT_EQ(f.photometric, c.photometric) << c.value;
    EXPECT_EQ(f.isColor != 0, c.color) << c.value;
    EXPECT_EQ(f.isYbr != 0, c.ybr) << c.value;
    EXPECT_EQ(study.slice->IsInvertedGreyTable(), c.inverted) << c.value;
    EXPECT_EQ(study.slice->IsPaletteColorEnabled(), c.paletteColor) << c.value;
  }
}

TEST(SliceAttributes, RescaleAndPresetNumbers) {
  struct Case {
    const wchar_t* lines;
    bool has;
    double slope, intercept;
  };
  // A slope of 0 is read as 1. A rescale then counts as present only if it changes values: 0 and 0
  // become slope 1, intercept 0, so there is none, while intercept -1024 alone is enough.
  const Case cases[] = {
      {L"Rescale Slope=0\nRescale Intercept=0\n", false, 1, 0},
      {L"Rescale Slope=0\nRescale Intercept=-1024\n", true, 1, -1024},
      {L"Rescale Slope=2\n", true, 2, 0},
      {L"", false, 1, 0},
      {L"Rescale Slope=1\nRescale Intercept=0\n", false, 1, 0},
  };
  for (const auto& c : cases) {
    Study study(std::wstring(L"Rows=1\nColumns=1\nBits Allocated=8\nBits Stored=8\n") + c.lines);
    study.Init();
    EXPECT_EQ(study.slice->HasRescale(), c.has) << c.lines;
    EXPECT_EQ(study.slice->GetRescaleSlope(), c.slope) << c.lines;
    EXPECT_EQ(study.slice->GetRescaleIntercept(), c.intercept) << c.lines;
  }
  Study presets(L"Window Center=1.5e2\\40.7\\-20\nWindow Width=1E3\\80\\x\n");
  presets.Init();
  // Exponents are understood and fractions are cut off, not rounded: 40.7 gives 40. The unreadable
  // width "x" becomes 0 and keeps its place, so all three pairs survive.
  EXPECT_EQ(presets.slice->GetWindowCenters(), (std::vector<int>{150, 40, -20}));
  EXPECT_EQ(presets.slice->GetWindowWidths(), (std::vector<int>{1000, 80, 0}));
}

TEST(SliceAttributes, FramesKeysAndLocations) {
  Study frame(L"Image ID=1.9\nImage File=data/img.fr12.j2k\n");
  frame.Init();
  // With no Frame Number key, the 12 comes from ".fr12." in the file name and is appended to the
  // image ID to form the key.
  EXPECT_EQ(frame.slice->GetFrameNumber(), 12);
  EXPECT_EQ(frame.slice->GetImageKey(), L"1.9.12");

  Study multi(L"Image ID=1.9.3\nNUMBER_OF_FRAMES=5\nFrame Number=3\nMF_ORIGINAL_SOP_UID=1.9\n",
              TRANSPORT_TESSAL);
  multi.Init();
  EXPECT_EQ(multi.slice->GetFrameNumber(), 3);
  // The image ID already ends in the frame number, so the key does not become 1.9.3.3.
  EXPECT_EQ(multi.slice->GetImageKey(), L"1.9.3");

  Study named(L"Rows=1\n");
  named.Init();
  // Without an Image ID the section name stands in for it.
  EXPECT_EQ(named.slice->GetImageId(), L"IMAGE#1#1");

  Study http(L"HTTP_PATH=pacs:443:S\nImage File= A%20B%25C%5Cd.dcm \n");
  http.Init();
  EXPECT_EQ(http.slice->GetLocationPath(), L"pacs:443:S");
  // Outer blanks are trimmed and escapes are decoded once: "%25C" becomes "%C" and is not read
  // again as an escape.
  EXPECT_EQ(http.slice->GetDecodedImageFileText(), L"A B%C\\d.dcm");

  // A local study with archive media: the slice switches to kind 1 and names its file by number.
  CBasicConfigFileLoader loader;
  loader.LoadControlStream(L"[General]\nStorage Media=media\n[IMAGE#1#1]\nRows=1\n", false);
  // The archive folder is found from this name: the study file's folder, /studies/one, joined with
  // the Storage Media value.
  loader.SetName(L"/studies/one/study.std");
  SServerZavazuInfo local;
  CSlice slice(local);
  SImageIdentity id;
  id.loader = &loader;
  id.frameOffset = 0;
  id.identity = 4;
  id.imageIndex = 0;
  slice.InitFromImageSection(id);
  EXPECT_EQ(slice.GetLocationInfo().transportKind, TRANSPORT_LOCAL_ARCHIVE);
  EXPECT_EQ(slice.GetLocationPath(), L"/studies/one/media");
  EXPECT_EQ(slice.GetImageFileText(), L"4 0");
}

TEST(SliceAttributes, OwnerKeysSopClassesDatesAndFilterStrength) {
  Study study(L"Sop Class=1.2.840.10008.5.1.4.1.1.7.2\nImage Time=12:30:15.123456\n"
              L"Image Date=2024-02-29\nImage Acquisition Time=nonsense\n"
              L"Spatial Filter Strength=9\nVOI LUT Function=sigmoid\n");
  study.Init();
  CSlice& s = *study.slice;
  s.SetImageNumber(4);
  // Both numbers are zero-based inside and one-based in the key: 2 becomes 3, and image number 4
  // becomes 5.
  EXPECT_EQ(s.GetImageOwnerKey(2), L"IMAGE#3#5");
  EXPECT_TRUE(s.IsSecondaryCapture());
  DateValue date;
  EXPECT_TRUE(s.GetImageTime(date));
  EXPECT_TRUE(s.GetImageDate(date));
  EXPECT_FALSE(s.GetAcquisitionTime(date));
  // The getter does not return the number as written: 9 gives 21 here, and 10 gives 0 for the CT
  // slice below.
  EXPECT_EQ(s.GetSpatialFilterStrength(), 21);
  EXPECT_EQ(s.GetVoiLutFunction(), 0);  // the names are compared exactly

  Study plain(L"Spatial Filter Strength=10\nVOI LUT Function=SIGMOID\n");
  plain.Init();
  plain.slice->SetModalityCode(MODALITY_CT);
  EXPECT_EQ(plain.slice->GetSpatialFilterStrength(), 0);
  EXPECT_EQ(plain.slice->GetVoiLutFunction(), 2);
  // This text has no Sop Class, so the UID is derived from the modality set after Init().
  EXPECT_EQ(plain.slice->GetSopClass(), ModalityToSopClassUid(MODALITY_CT, false));
  Study sc(L"Sop Class=1.2.840.10008.5.1.4.1.1.7.1\n");
  sc.Init();
  EXPECT_FALSE(sc.slice->IsSecondaryCapture());
}

TEST(SliceColors, NamedColourTable) {
  EXPECT_EQ(GetGraphicsColorCount(), 40);
  // Indices wrap at the table size: 45 modulo 40 is 5.
  EXPECT_EQ(GetGraphicsColor(45), GetGraphicsColor(5));
  EXPECT_EQ(FindGraphicsColorName(GetGraphicsColor(5)), L"Light Blue");
  // The trailing blank belongs to the stored name, so a lookup by name has to include it.
  EXPECT_EQ(FindGraphicsColorName(0xccffcc), L"Light Green ");
  EXPECT_EQ(FindGraphicsColorIndex(0x123456), -1);
  EXPECT_EQ(FindGraphicsColorName(0x123456), L"");
  EXPECT_EQ(FindGraphicsColorIndex(0x0000ff), 0);
  EXPECT_TRUE(SetCurrentGraphicsColorIndex(41));
  // The index is stored unwrapped and reduced only on reading: 41 stays 41 here, but selects
  // colour 1.
  EXPECT_EQ(GetCurrentGraphicsColorIndexAsStored(), 41);
  EXPECT_EQ(GetCurrentGraphicsColorIndex(), 1);
  EXPECT_EQ(GetCurrentGraphicsColor(), 0x5badffu);
  SetCurrentGraphicsColorIndex(0);
}

}  // namespace
