// Series attributes and view state: the "View" section, header attributes copied as headers
// arrive, the attenuation list beside the program, reformatted names and document marks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/folders.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/local_slice.h"
#include "viewer/model/modality.h"
#include "viewer/model/tests/series_test_support.h"

namespace {

using namespace series_test;

// Header attributes answered from a map, as the metadata loader's header store does.
struct Header {
  // Keyed by the attribute's name, spelled exactly as the series asks for it.
  std::map<std::wstring, std::wstring> values;
  // Static, so that it can be handed over as a plain function pointer, with the object travelling
  // in the context. A missing name gives an empty string, and find leaves the map as it is where
  // operator[] would add an entry.
  static std::wstring Lookup(void* context, const wchar_t* key) {
    auto* self = static_cast<Header*>(context);
    auto it = self->values.find(key);
    return it == self->values.end() ? std::wstring() : it->second;
  }
};

// Makes an envelope around a 2 x 2 slice of four 8-bit pixels whose header answers come from the
// map. The slice is given the address of the header and not a copy, so the header has to outlive
// the envelope.
std::unique_ptr<CImageEnvelope> SliceEnvelope(int index, Header& header) {
  SLocalImageCtrl ctrl;
  ctrl.columns = ctrl.rows = 2;
  ctrl.pixelKind = 4;
  ctrl.bits = 8;
  ctrl.isUnsigned = true;
  ctrl.pixels.Resize(4, false);
  auto slice = std::make_unique<CLocalSlice>(SServerZavazuInfo{});
  SImageIdentity id;
  id.imageIndex = index;
  slice->InitFromLocalImage(ctrl, id);
  slice->SetHeaderLookup(&Header::Lookup, &header);
  return std::make_unique<CImageEnvelope>(std::move(slice));
}

TEST(ModelSeriesAttributes, ViewStateFromTheViewSection) {
  CBasicConfigFileLoader data;
  ASSERT_TRUE(data.LoadControlStream(L"[View]\nPalette Center=40\nPalette Width=400\nZoom=3\n", false));
  CTestSeries series;
  // The series gets a pointer to the loader, which is therefore declared first and destroyed last.
  series.General().CreationRecord().controlData = &data;
  SPalette palette;
  double zoom = 0;
  series.LoadViewState(palette, zoom);
  // The width counts on each side of the centre: 40 - 400 = -360 and 40 + 400 = 440.
  EXPECT_EQ(palette.GetLow(), -360);
  EXPECT_EQ(palette.GetHigh(), 440);
  EXPECT_EQ(zoom, 3);
  // An MR series takes the automatic window and still the zoom.
  series.General().SeriesInfo().modalityCode = MODALITY_MR;
  series.LoadViewState(palette, zoom);
  EXPECT_EQ(palette.kind, SPalette::AUTOMATIC);
  EXPECT_EQ(zoom, 3);
  // The series section: index 0 only.
  CControlSection section;
  series.General().SeriesInfo().texts[L"series id alias"] = L"alias";
  series.WriteSeriesSection(&section, 1);
  EXPECT_EQ(section.GetCount(), 0);
  series.WriteSeriesSection(&section, 0);
  EXPECT_EQ(section.GetData(L"series id alias", L""), L"alias");
  // The default of -1 tells a written 0 from a missing key.
  EXPECT_EQ(section.GetIntData(L"MF", -1), 0);
}

// Two headers disagree on purpose, and the order of the OnMetaDataLoaded calls decides: the
// Laterality that arrives first stays, and a later one does not replace it.
TEST(ModelSeriesAttributes, HeadersFillTheSeries) {
  Header first, second;
  first.values = {{L"Diffusion b value", L"1000"}, {L"Attenuation Corrected Flag", L"0"},
                  {L"Laterality", L"L"}, {L"Contrast agent", L"Iodine"}};
  second.values = {{L"Attenuation Corrected Flag", L"1"}, {L"Laterality", L"R"}};
  CTestSeries series;
  CImageEnvelope* a = series.AddImage(SliceEnvelope(0, first), false);
  CImageEnvelope* b = series.AddImage(SliceEnvelope(1, second), false);
  series.OnMetaDataLoaded(a->GetSlice());
  series.OnMetaDataLoaded(b->GetSlice());
  EXPECT_EQ(a->GetSlice()->GetDiffusionBValue(), L"1000");
  EXPECT_EQ(series.General().GetSeriesInfo().Text(L"Laterality"), L"L") << "the first header's";
  EXPECT_EQ(series.General().GetSeriesInfo().Text(L"Contrast agent"), L"Iodine");
  EXPECT_FALSE(series.GetAttenuationFlag()) << "only the first image's flag counts";
  // A slice that is not the series' image at its index changes nothing.
  Header other;
  other.values = {{L"Contrast agent", L"Gadolinium"}};
  // It carries index 0 like the first image but is another object, so a matching index alone is
  // not enough for its header to be used.
  auto stray = SliceEnvelope(0, other);
  series.OnMetaDataLoaded(stray->GetSlice());
  EXPECT_EQ(series.General().GetSeriesInfo().Text(L"Contrast agent"), L"Iodine");

  // The attenuation list beside the program names series in any case.
  const std::filesystem::path list = plat::ProgramDir() / "AttenCorr.txt";
  series.General().SeriesInfo().texts[L"ncdseries"] = L"Series-AC-7";
  // Asked once before the file exists. The later true shows that this first answer is not kept for
  // good.
  EXPECT_FALSE(series.IsAttenuationCorrected());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next question. The lines end in CR LF and differ in case from the series' name, and the match
  // has to cope with both.
  std::ofstream(list) << "other\r\nSERIES-ac-7\r\n";
  EXPECT_TRUE(series.IsAttenuationCorrected());
  // Beside the program the list would otherwise still be there for later tests and runs.
  std::filesystem::remove(list);
}

// The steps run on one series and their marks add up, so the checks hold for this order of calls.
TEST(ModelSeriesAttributes, ReformattedNamesAndDocuments) {
  CTestSeries series;
  for (int i = 0; i < 2; ++i) series.Add(Frame(2, 2, 10));
  series.General().SeriesInfo().modalityCode = MODALITY_CT;
  series.NameAsReformatted();
  const std::wstring alias = series.General().GetSeriesInfo().Text(L"series id alias");
  // rfind with start position 0 can match at the very beginning alone, which makes this a prefix
  // test.
  EXPECT_EQ(alias.rfind(L"Reformatted ", 0), 0u) << plat::WideToUtf8(alias);
  EXPECT_TRUE(series.IsReconstructionLocalizer());
  EXPECT_TRUE(series.IsNotOriginalPrimary());
  // Replaces the alias set above instead of adding to it.
  series.NameAsRotatingPetMip();
  EXPECT_EQ(series.General().GetSeriesInfo().Text(L"series id alias"), L"Reformatted Rotating PET MIP");
  EXPECT_TRUE(series.IsRotatingMip());
  EXPECT_FALSE(series.IsNotDerivedOrClone());
  series.MarkImagesReformatted();
  EXPECT_TRUE(series.IsMprLocalizer());
  series.MarkDocumentsReformatted();
  EXPECT_TRUE(series.IsDocumentsReformatted());
  EXPECT_FALSE(series.IsPlainSeries());
  EXPECT_FALSE(series.IsSuvCapable());
}

}  // namespace
