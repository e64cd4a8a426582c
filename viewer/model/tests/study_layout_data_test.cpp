// Study layouts read from and written to layout files: every key's defaults and saved forms,
// the palette selection, legacy placeholders and the application's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/study_layout_data.h"

namespace {

// Parses the text in memory, so no test needs a file on disk. The caller owns the loader.
std::unique_ptr<CConfigFileLoader> FileOf(const std::wstring& text) {
  auto file = std::make_unique<CConfigFileLoader>();
  file->LoadControlMessage(text, false);
  return file;
}

// Loads a new layout from text and gives it to the caller. The loader dies when this returns, so
// the tests that use the layout afterwards also rely on it holding nothing that belongs to the
// loader. The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
// value; after a failed load the layout is still returned.
std::unique_ptr<CStudyLayoutData> Loaded(const std::wstring& text) {
  auto layout = std::make_unique<CStudyLayoutData>();
  auto file = FileOf(text);
  EXPECT_TRUE(layout->Load(file.get())) << plat::WideToUtf8(text);
  return layout;
}

// An absent key gives a marker text, so a comparison can tell it from a key that is present but
// empty, and a failure prints the marker instead of reading an empty optional.
std::wstring Value(CConfigFileLoader& file, const wchar_t* section, const wchar_t* key) {
  return file.GetValue(section, key).value_or(L"<missing>");
}

// An application face with settable answers.
struct FakeApplication : IStudyLayoutApplication {
  // These answers describe a plain setup: one monitor, no cardio grid, more than a single series.
  // A test changes just the answers it is about, and may do so after installation because the
  // overrides read the fields at each call.
  int monitors = 1;
  bool cardio = false;
  bool single = false;
  int protocolLevel = 0;
  std::wstring modality;
  int GetMonitorCount(const CStudyEnvelope*) override { return monitors; }
  bool IsCardioGrid(const CStudyEnvelope*) override { return cardio; }
  bool IsSingleSeries(const CStudyEnvelope*) override { return single; }
  int GetResourceProtocolLevel() override { return protocolLevel; }
  std::wstring GetStudyModality(const CStudyEnvelope*) override { return modality; }
};

// Installs its own fake for the length of a scope and puts the previous application back at the
// end, also when an ASSERT leaves the test early. The destructor body runs before app is
// destroyed, so the global pointer does not outlive the fake. Declare it ahead of the layouts that
// should see its answers, because a layout already asks for the monitor count while it is built.
struct InstalledApplication {
  FakeApplication app;
  IStudyLayoutApplication* previous;
  InstalledApplication() : previous(SetStudyLayoutApplication(&app)) {}
  ~InstalledApplication() { SetStudyLayoutApplication(previous); }
};

}  // namespace

// The section has to be there for the load to succeed, but each of its keys may be missing. No
// application is installed here, so the monitor and cardio values are those a layout takes on its
// own.
TEST(StudyLayoutData, AnEmptyGeneralSectionLoadsTheReadDefaults) {
  auto layout = Loaded(L"[General]\n");
  EXPECT_FLOAT_EQ(layout->m_version, 1.2f);
  EXPECT_EQ(layout->m_screenWidth, 0);
  EXPECT_EQ(layout->m_screenHeight, 0);
  EXPECT_EQ(layout->m_toolbarPosition, 2);
  EXPECT_TRUE(layout->m_overlay);
  EXPECT_TRUE(layout->m_representativeFrame);
  EXPECT_EQ(layout->m_seriesMatching, 2);
  EXPECT_EQ(layout->m_monitorColumns, 1);
  EXPECT_EQ(layout->m_monitorRows, 1);
  EXPECT_EQ(layout->m_lineThickness, 1);
  EXPECT_EQ(layout->m_cineRate, 10);
  EXPECT_EQ(layout->m_defaultPaletteType, 0);
  EXPECT_EQ(layout->m_colorScheme, L"Default");
  // Switches read without a default are off.
  EXPECT_FALSE(layout->m_interSeriesScrolling);
  EXPECT_FALSE(layout->m_passScToIntegrated);
  EXPECT_FALSE(layout->m_singleAuto);
  EXPECT_FALSE(layout->m_loadByLocation);
  // Sections read only when present keep the new layout's values.
  EXPECT_TRUE(layout->m_tomtecIcael);
  EXPECT_EQ(layout->m_tomtecUnit, L"cm");
  EXPECT_EQ(layout->m_echoTilingText, L"2X2");
  EXPECT_EQ(layout->m_overlayFont.faceName, L"Arial");
  EXPECT_EQ(layout->m_overlayFont.size, 16);
  EXPECT_EQ(layout->m_cardioGrid->cx, 2);
  // No file name was set, so it is built from the layout's name.
  EXPECT_EQ(layout->GetLayoutFileName(), layout->GetName() + L".lay");
  EXPECT_TRUE(layout->m_placeholders.empty());
}

// A missing General section and a null loader both make Load return false. The checks afterwards
// show that the failed calls left the values of a new layout in place.
TEST(StudyLayoutData, WithoutGeneralTheLoadFailsAndTheDefaultsStay) {
  CStudyLayoutData layout;
  auto file = FileOf(L"[Other]\nVersion=3\n");
  EXPECT_FALSE(layout.Load(file.get()));
  // The cast gives the null a loader type, so the call names its parameter type plainly. The
  // pointer is tested, not followed.
  EXPECT_FALSE(layout.Load(static_cast<CConfigFileLoader*>(nullptr)));
  EXPECT_EQ(layout.m_synchronization, 18);
  EXPECT_EQ(layout.m_seriesMatching, 2);
  EXPECT_FALSE(layout.Save(static_cast<CConfigFileLoader*>(nullptr)));
}

// How one key's text reads.
TEST(StudyLayoutData, KeyTextsReadAsTheirValueForms) {
  // One row of the table: the text of a whole file and a test on the layout read from it. The
  // check is a std::function, so each row can look at different fields, several at once where keys
  // influence each other.
  struct Case {
    std::wstring file;
    std::function<bool(const CStudyLayoutData&)> check;
  };
  // Unusable numbers fall back, sometimes as a group: MonitorConfig "0, 3" gives 1 by 1, and
  // Cardio Rows=0 also discards Columns=3, so cx stays 2. Params "7, 4" turns mode 7 into 0, keeps
  // 4 and fills the missing third value with 5. Fixed texts match whatever their case, but the
  // Dutch priors text is not known and gives 0. Number_of_Priors expands into several fields: "Two
  // year and Baseline" sets years 2 and a wanted return, while "All" clears the years even when
  // Priors_Years=3 is present.
  const std::vector<Case> cases = {
      {L"[General]\nVersion=0\n", [](auto& l) { return l.m_version == 1.2f; }},
      {L"[General]\nVersion=2.5\n", [](auto& l) { return l.m_version == 2.5f; }},
      {L"[General]\nName=Chest\n", [](auto& l) { return l.GetName() == L"Chest"; }},
      {L"[General]\nHanging Protocol=1\n", [](auto& l) { return l.m_seriesMatching == 1; }},
      {L"[General]\nHanging Protocol=By SERIES ID ALIAS\n", [](auto& l) { return l.m_seriesMatching == 1; }},
      {L"[General]\nHanging Protocol=series id number\n", [](auto& l) { return l.m_seriesMatching == 0; }},
      {L"[General]\nHanging Protocol=sequencial number\n", [](auto& l) { return l.m_seriesMatching == 2; }},
      {L"[General]\nOverlay=0\n", [](auto& l) { return !l.m_overlay; }},
      {L"[General]\nGrouping flag=7\n", [](auto& l) { return l.m_grouping; }},
      {L"[General]\nSynchronization=36\n", [](auto& l) { return l.m_synchronization == 36 && l.IsRegistrationSync(); }},
      {L"[General]\nSynchronization GWL=Yes\n", [](auto& l) { return l.m_syncWindowLevel; }},
      {L"[General]\nDisplayRepresentativeFrame=maybe\n", [](auto& l) { return l.m_representativeFrame; }},
      {L"[General]\nDisplayRepresentativeFrame=N\n", [](auto& l) { return !l.m_representativeFrame; }},
      {L"[General]\nDefault GLW type=2\n", [](auto& l) { return l.m_defaultPaletteType == 0; }},
      {L"[General]\nDefault GLW type=2\nDefault GLW=Bone\n", [](auto& l) { return l.m_defaultPaletteType == 0 && l.m_defaultPaletteName.escapedName == L"Bone"; }},
      {L"[General]\nDefault GLW type=1\n", [](auto& l) { return l.m_defaultPaletteType == 1 && l.m_currentPalette.kind == SPalette::MANUAL; }},
      {L"[General]\nMonitorConfig=0, 3\n", [](auto& l) { return l.m_monitorColumns == 1 && l.m_monitorRows == 1; }},
      {L"[General]\nMonitorConfig=2, 1\n", [](auto& l) { return l.m_monitorColumns == 2 && l.m_monitorRows == 1; }},
      {L"[General]\nToolBarPos=0\n", [](auto& l) { return l.m_toolbarPosition == 2; }},
      {L"[General]\nToolBarPos=3\n", [](auto& l) { return l.m_toolbarPosition == 3; }},
      {L"[General]\nCine Rate=25\n", [](auto& l) { return l.m_cineRate == 25; }},
      {L"[General]\nPatient Folder Color Scheme=Blue\n", [](auto& l) { return l.m_colorScheme == L"Default"; }},
      {L"[General]\nMainMenu=\n", [](auto& l) { return l.m_menus[0].IsNameEmpty(); }},
      {L"[General]\nMainMenu=Reading%%,Me,1\n", [](auto& l) { return l.m_menus[0].escapedName == L"Reading%%" && l.m_menus[0].scope == 1; }},
      {L"[General]\nApply Cardio=1\n[SINGLE_SERIES]\nApply=1\n", [](auto& l) { return l.GetCardioApply() && !l.m_singleApply && l.m_cardioGrid->cx == 2; }},
      {L"[General]\nApply Cardio=0\nCardio Columns=3\nCardio Rows=0\n[SINGLE_SERIES]\nApply=1\n", [](auto& l) { return !l.GetCardioApply() && l.m_singleApply && l.m_cardioGrid->cx == 2; }},
      {L"[General]\nApply Cardio=0\nCardio Columns=3\nCardio Rows=4\n", [](auto& l) { return l.m_cardioGrid->cx == 3 && l.m_cardioGrid->cy == 4; }},
      {L"[General]\n[Overlay]\nLine Thickness=0\n", [](auto& l) { return l.m_lineThickness == 1; }},
      {L"[General]\n[FSSC]\nParams=7, 4\n", [](auto& l) { return l.m_fastScParams.mode == 0 && l.m_fastScParams.second == 4 && l.m_fastScParams.third == 5; }},
      {L"[General]\n[Integration]\nHalvorn Priors Mode=previous AND baseline\n", [](auto& l) { return l.m_integratedPriorsMode == 2; }},
      {L"[General]\n[Integration]\nHalvorn Priors Mode=Vorige en basislijn\n", [](auto& l) { return l.m_integratedPriorsMode == 0; }},
      {L"[General]\n[Oqa]\nNumber_of_Priors=Latest\n", [](auto& l) { return l.m_priorsMode == 1 && l.m_priorNumberCheck == 1 && l.m_priorCounter == L"1"; }},
      {L"[General]\n[Oqa]\nNumber_of_Priors=Two year and Baseline\n", [](auto& l) { return l.m_priorsMode == 1 && l.m_priorsCheck == 1 && l.m_priorsYears == L"2" && l.m_wantReturn == 1; }},
      {L"[General]\n[Oqa]\nNumber_of_Priors=Flex Configuration\nPriors_Years=3\nWant_Return=1\n", [](auto& l) { return l.m_priorsMode == 1 && l.m_priorsYears == L"3" && l.m_wantReturn == 1; }},
      {L"[General]\n[Oqa]\nNumber_of_Priors=All\nPriors_Years=3\n", [](auto& l) { return l.m_priorsMode == 2 && l.m_priorsYears.empty(); }},
      {L"[General]\n[Tomtec Settings]\nMeasurementUnit=cm\n", [](auto& l) { return l.m_tomtecUnit == L"mm"; }},
      {L"[General]\n[Tomtec Settings]\nScreenTiling=7\nScreenTilingForCath=-1\n", [](auto& l) { return l.m_tomtecTiling == 7 && l.m_tomtecTilingText == L"4X4" && l.m_tomtecCathTiling == 0; }},
      {L"[General]\n[Sonavek Settings]\nScreenTiling=2\nNoOfPriors=4\n", [](auto& l) { return l.m_echoTilingText == L"3X1" && l.m_echoPriorsText == L"4"; }},
      {L"[General]\n[Cath Settings]\nEdge Enhancement setting for Arcbeam images=true\n", [](auto& l) { return l.m_edgeEnhancement; }},
  };
  // Each row gets a new layout, so nothing read for one case can carry over into the next. The
  // file text is printed on failure, since the lambda itself says nothing about which row it
  // belongs to.
  for (const Case& c : cases) {
    auto layout = Loaded(c.file);
    EXPECT_TRUE(c.check(*layout)) << plat::WideToUtf8(c.file);
  }
}

// Every key written by Save reads back into the same value, and its text has the saved form.
TEST(StudyLayoutData, EveryKeyRoundTripsInItsSavedForm) {
  // Many of the values set below differ from what an empty file gives, such as synchronization 36
  // instead of 18 or cine rate 30 instead of 10. A key that Save or Load forgets then shows up as
  // a default. A new setting should likewise be given an unusual value here and be checked again
  // after loading.
  CStudyLayoutData layout;
  layout.SetName(L"Round trip");
  layout.m_version = 2.0f;
  layout.m_seriesMatching = 1;
  layout.m_grouping = layout.m_crossReference = true;
  layout.m_synchronization = 36;
  layout.m_syncWindowLevel = layout.m_syncFieldOfView = layout.m_sizeSynchronization = true;
  layout.m_overlay = false;
  layout.m_screenWidth = 1920;
  layout.m_screenHeight = 1080;
  layout.m_gui = L"Expert";
  layout.m_toolbarPosition = 4;
  layout.m_cineToolbar = 1;
  layout.m_matchingString = L"CT*";
  layout.m_loadByLocation = layout.m_advancedPetCt = layout.m_scAtEnd = true;
  layout.m_interSeriesScrolling = true;
  layout.m_defaultPrintPage.SetName(L"Page A");
  layout.m_autoColorScheme = true;
  layout.m_renderMissingLocalizers = 1;
  layout.m_autoLesions = layout.m_registerPrior = layout.m_registerSyncPrior = true;
  layout.m_monitorColumns = 2;
  layout.m_monitorRows = 1;
  // The names contain "=", which also separates key from value in the file. Saving must therefore
  // escape it: "menu=0" is written as menu%003D0.
  for (int i = 0; i < 8; ++i) layout.m_menus[i].SetName((L"menu=" + std::to_wstring(i)).c_str());
  layout.m_minSeriesNumber = 3;
  layout.m_localizerHandling = 2;
  layout.m_representativeFrame = false;
  layout.m_middleImageNavigator = true;
  layout.m_globalStackOnStart = true;
  layout.m_cineRate = 30;
  layout.m_wrapToolbar = true;
  layout.m_singleAuto = false;
  layout.m_singleColumns = 2;
  layout.m_singleRows = 3;
  layout.m_singleActivePage = 1;
  layout.m_defaultWindow[0] = 10;
  layout.m_defaultWindow[1] = 20;
  layout.m_defaultWindow[2] = 300;
  layout.m_colorTables = {L"Hot", L"Rainbow"};
  layout.m_lineThickness = 3;
  layout.m_overlayFont.faceName = L"Courier";
  layout.m_overlayFont.size = 12;
  // The colour is written as decimal bytes with the lowest first, so 0x030201 becomes "1,2,3".
  // Three different bytes reveal a swapped order.
  layout.m_overlayFont.color = 0x030201;
  layout.m_useFastSc = true;
  layout.m_fastScMinImages = 20;
  layout.m_fastScParams = FsscParams{2, 4, 6};
  layout.m_integrationType = L"Halvorn";
  layout.m_passScToIntegrated = false;
  layout.m_integratedPriorsMode = 3;
  layout.m_focusIntegrated = true;
  // Four years and two priors fit none of the fixed texts, so the choice is saved as "Flex
  // Configuration" and the details have to come back from keys of their own.
  layout.m_priorsMode = 1;
  layout.m_priorsCheck = 1;
  layout.m_priorNumberCheck = 1;
  layout.m_wantReturn = 1;
  layout.m_priorsYears = L"4";
  layout.m_priorCounter = L"2";
  layout.m_edgeEnhancement = true;
  layout.m_tomtecDirectUpdate = true;
  // Only the number is set here. The matching text, 3X3 for 4, is worked out on loading and
  // checked on the layout that is read back.
  layout.m_tomtecTiling = 4;
  layout.m_tomtecIcael = layout.m_tomtecOriginalSize = layout.m_tomtecCathOriginalSize = false;
  layout.m_tomtecUnit = L"mm";
  layout.m_tomtecCathTiling = 1;
  layout.m_echoDirectUpdate = true;
  layout.m_echoTiling = 5;
  layout.m_echoRestrict = layout.m_echoNotifyPriors = false;
  layout.m_echoPriors = 6;

  CConfigFileLoader file;
  // An ASSERT, because everything that follows reads what this call wrote.
  ASSERT_TRUE(layout.Save(&file));
  struct Form {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* text;
  };
  // These are the raw texts in the file. A round trip alone would still pass if Save and Load
  // shared the same mistake, so the form other files rely on is pinned down here: switches as 1 or
  // 0, the version with six decimals, list entries keyed from 0, and the unit mm as "0".
  const Form forms[] = {
      {L"General", L"Version", L"2.000000"},
      {L"General", L"Name", L"Round trip"},
      {L"General", L"Hanging Protocol", L"1"},
      {L"General", L"Grouping flag", L"1"},
      {L"General", L"Synchronization", L"36"},
      {L"General", L"Overlay", L"0"},
      {L"General", L"MonitorConfig", L"2, 1"},
      {L"General", L"Screen Width", L"1920"},
      {L"General", L"MainMenu", L"menu%003D0"},
      {L"General", L"Shortcuts", L"menu%003D7"},
      {L"General", L"Default PP Template", L"Page A"},
      {L"General", L"Patient Folder Color Scheme", L"Default"},
      {L"General", L"Cine Rate", L"30"},
      {L"General", L"WrapToolBar", L"1"},
      {L"SINGLE_SERIES", L"Apply", L"0"},
      {L"SINGLE_SERIES", L"Columns", L"2"},
      {L"Default Window", L"Size", L"300"},
      {L"Color Tables", L"0", L"Hot"},
      {L"Color Tables", L"1", L"Rainbow"},
      {L"Overlay", L"Line Thickness", L"3"},
      {L"Overlay Font", L"FontType", L"Courier"},
      {L"Overlay Font", L"Color", L"1,2,3"},
      {L"FSSC", L"Params", L"2, 4, 6"},
      {L"Integration", L"Halvorn Priors Mode", L"Two year and Baseline"},
      {L"Oqa", L"Number_of_Priors", L"Flex Configuration"},
      {L"Tomtec Settings", L"MeasurementUnit", L"0"},
      {L"Sonavek Settings", L"NoOfPriors", L"6"},
  };
  for (const Form& f : forms)
    EXPECT_EQ(Value(file, f.section, f.key), f.text) << plat::WideToUtf8(f.key);
  // Keys without a reason to exist are left out altogether, not written empty: there are no
  // referenced names, and with no application installed nothing reports a cardio grid.
  EXPECT_FALSE(file.GetValue(L"General", L"Referenced HPs"));
  EXPECT_FALSE(file.GetValue(L"General", L"Apply Cardio"));
  EXPECT_FALSE(file.HasSection(L"Navigator"));

  // A second, new layout is used, so a value can only match by coming through the file or by being
  // the default already.
  CStudyLayoutData back;
  ASSERT_TRUE(back.Load(&file));
  EXPECT_EQ(back.GetName(), L"Round trip");
  EXPECT_FLOAT_EQ(back.m_version, 2.0f);
  EXPECT_EQ(back.m_seriesMatching, 1);
  EXPECT_TRUE(back.m_grouping && back.m_crossReference);
  EXPECT_EQ(back.m_synchronization, 36);
  EXPECT_TRUE(back.m_syncWindowLevel && back.m_syncFieldOfView && back.m_sizeSynchronization);
  EXPECT_FALSE(back.m_overlay);
  EXPECT_EQ(back.m_screenWidth, 1920);
  EXPECT_EQ(back.m_screenHeight, 1080);
  EXPECT_EQ(back.m_gui, L"Expert");
  EXPECT_EQ(back.m_toolbarPosition, 4);
  EXPECT_EQ(back.m_cineToolbar, 1);
  EXPECT_EQ(back.m_matchingString, L"CT*");
  EXPECT_TRUE(back.m_loadByLocation && back.m_advancedPetCt && back.m_scAtEnd && back.m_interSeriesScrolling);
  EXPECT_EQ(back.m_defaultPrintPage.name, L"Page A");
  EXPECT_TRUE(back.m_autoColorScheme);
  EXPECT_EQ(back.m_renderMissingLocalizers, 1);
  EXPECT_TRUE(back.m_autoLesions && back.m_registerPrior && back.m_registerSyncPrior);
  EXPECT_EQ(back.m_monitorColumns, 2);
  EXPECT_EQ(back.m_monitorRows, 1);
  // Whole menu entries are compared with the source. This would catch a name escaped a second time
  // on its way back, with the "%" of menu%003D0 itself replaced.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(back.m_menus[i] == layout.m_menus[i]) << i;
  EXPECT_EQ(back.m_minSeriesNumber, 3);
  EXPECT_EQ(back.m_localizerHandling, 2);
  EXPECT_FALSE(back.m_representativeFrame);
  EXPECT_TRUE(back.m_middleImageNavigator);
  EXPECT_TRUE(back.m_globalStackOnStart);
  EXPECT_EQ(back.m_cineRate, 30);
  EXPECT_TRUE(back.m_wrapToolbar);
  EXPECT_FALSE(back.m_singleAuto);
  EXPECT_EQ(back.m_singleColumns, 2);
  EXPECT_EQ(back.m_singleRows, 3);
  EXPECT_EQ(back.m_singleActivePage, 1);
  EXPECT_EQ(back.m_defaultWindow[0], 10);
  EXPECT_EQ(back.m_defaultWindow[1], 20);
  EXPECT_EQ(back.m_defaultWindow[2], 300);
  EXPECT_EQ(back.m_colorTables, layout.m_colorTables);
  EXPECT_EQ(back.m_lineThickness, 3);
  EXPECT_EQ(back.m_overlayFont.faceName, L"Courier");
  EXPECT_EQ(back.m_overlayFont.size, 12);
  EXPECT_EQ(back.m_overlayFont.color, 0x030201u);
  EXPECT_TRUE(back.m_useFastSc);
  EXPECT_EQ(back.m_fastScMinImages, 20);
  EXPECT_EQ(back.m_fastScParams.mode, 2);
  EXPECT_EQ(back.m_fastScParams.third, 6);
  EXPECT_EQ(back.m_integrationType, L"Halvorn");
  EXPECT_FALSE(back.m_passScToIntegrated);
  EXPECT_EQ(back.m_integratedPriorsMode, 3);
  EXPECT_TRUE(back.m_focusIntegrated);
  EXPECT_EQ(back.m_priorsMode, 1);
  EXPECT_EQ(back.m_priorsYears, L"4");
  EXPECT_EQ(back.m_priorCounter, L"2");
  EXPECT_EQ(back.m_wantReturn, 1);
  EXPECT_TRUE(back.m_edgeEnhancement);
  EXPECT_TRUE(back.m_tomtecDirectUpdate);
  EXPECT_EQ(back.m_tomtecTiling, 4);
  // The source layout never set this text; Load derives it from the saved number.
  EXPECT_EQ(back.m_tomtecTilingText, L"3X3");
  EXPECT_FALSE(back.m_tomtecIcael || back.m_tomtecOriginalSize || back.m_tomtecCathOriginalSize);
  EXPECT_EQ(back.m_tomtecUnit, L"mm");
  EXPECT_EQ(back.m_tomtecCathTilingText, L"2X1");
  EXPECT_TRUE(back.m_echoDirectUpdate);
  EXPECT_EQ(back.m_echoTilingText, L"4X2");
  EXPECT_FALSE(back.m_echoRestrict || back.m_echoNotifyPriors);
  EXPECT_EQ(back.m_echoPriors, 6);
}

TEST(StudyLayoutData, SaveFormsThatDependOnTheStateAndTheApplication) {
  InstalledApplication installed;
  // Cine rate -1 is not written; a stale referenced-protocol key is removed.
  CStudyLayoutData layout;
  // Save works on top of what the file already holds. With -1 the old Cine Rate=5 is left alone,
  // whereas the old Referenced HPs key is taken out because this layout has no referenced names.
  layout.m_cineRate = -1;
  auto file = FileOf(L"[General]\nReferenced HPs=Old,\nCine Rate=5\n");
  ASSERT_TRUE(layout.Save(file.get()));
  EXPECT_FALSE(file->GetValue(L"General", L"Referenced HPs"));
  EXPECT_EQ(Value(*file, L"General", L"Cine Rate"), L"5");
  // The cardio keys come with the application's cardio test; the single-series switch from it.
  installed.app.cardio = true;
  installed.app.single = true;
  installed.app.modality = L"XA";
  // A new layout is made after the answers are changed, because a layout takes some of its
  // starting values from the application while it is built.
  CStudyLayoutData cardio;
  CConfigFileLoader out;
  ASSERT_TRUE(cardio.Save(&out));
  EXPECT_EQ(Value(out, L"General", L"Apply Cardio"), L"0");
  // For modality XA the default grid is 1 by 1, not the 2 columns a layout has without an
  // application.
  EXPECT_EQ(Value(out, L"General", L"Cardio Columns"), L"1");
  EXPECT_EQ(Value(out, L"General", L"Cardio Rows"), L"1");
  EXPECT_EQ(Value(out, L"SINGLE_SERIES", L"Apply"), L"1");
  // Names of referenced protocols each end with ",".
  cardio.m_referencedNames = {L"Chest", L"Abdomen"};
  // Saving again into the same loader adds the key that the first save had no names for. The comma
  // ends each name instead of separating them, so one also follows the last.
  ASSERT_TRUE(cardio.Save(&out));
  EXPECT_EQ(Value(out, L"General", L"Referenced HPs"), L"Chest,Abdomen,");
}

// Twelve entries are the point of this test: sorted as text, key "10" would come before "2", and
// the list would return in a different order. Each entry carries its index in its name, and each
// palette also in its window, so a misplaced one is recognised.
TEST(StudyLayoutData, NumberedListsKeepTheirOrderPastTenEntries) {
  CStudyLayoutData layout;
  for (int i = 0; i < 12; ++i) layout.m_colorTables.push_back(L"table " + std::to_wstring(i));
  for (int i = 0; i < 12; ++i) {
    SPalette palette;
    palette.SetManual();
    // The two numbers are the low and high ends, not centre and width: palette 3 runs from 3 to
    // 103.
    palette.SetWindow(i, 100 + i);
    palette.SetName((L"W" + std::to_wstring(i)).c_str());
    layout.m_palettes.push_back(palette);
  }
  // The protocol level changes how the palette keys are written. Level 3 gives three-digit keys
  // starting with "000", level 0 does not, and both forms must load into the same order. The
  // source layout is older than the fake, so the level is evidently asked for when saving.
  for (int level : {0, 3}) {
    InstalledApplication installed;
    installed.app.protocolLevel = level;
    CConfigFileLoader file;
    ASSERT_TRUE(layout.Save(&file));
    EXPECT_EQ(file.GetValue(L"GL Window List", L"000").has_value(), level == 3);
    CStudyLayoutData back;
    ASSERT_TRUE(back.Load(&file));
    EXPECT_EQ(back.m_colorTables, layout.m_colorTables);
    ASSERT_EQ(back.m_palettes.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(back.m_palettes[i].GetName(), L"W" + std::to_wstring(i));
      EXPECT_DOUBLE_EQ(back.m_palettes[i].GetLow(), i);
    }
    // Loading the window list also fills the presets, one for each palette.
    EXPECT_EQ(back.m_windowLevelPresets.size(), 12u);
  }
}

TEST(StudyLayoutData, TheCurrentPaletteAgreesWithTheList) {
  // A default palette name found in the list gives the current palette its number.
  auto byName = Loaded(
      L"[General]\nDefault GLW type=3\nDefault GLW=Lung\n"
      L"[GL Window List]\n0=MANUAL,`Bone`,0,100\n");
  // The list holds only Bone, so the wanted Lung cannot be used. Type 3 is given up as well, which
  // keeps the type and the current palette in agreement.
  EXPECT_EQ(byName->m_defaultPaletteType, 0);  // not found: automatic, type 0
  EXPECT_EQ(byName->m_currentPalette.kind, SPalette::AUTOMATIC);

  CStudyLayoutData source;
  // The built-in palettes need no file. Their windows are stored as ends: -1350 to 350 is a width
  // of 1700 around -500.
  source.LoadDefaultCtPalettes();
  ASSERT_EQ(source.m_palettes.size(), 26u);
  EXPECT_EQ(source.m_palettes[1].GetName(), L"CT_AbdPel_LUNG");
  EXPECT_DOUBLE_EQ(source.m_palettes[1].GetLow(), -1350);
  EXPECT_DOUBLE_EQ(source.m_palettes[1].GetHigh(), 350);
  EXPECT_DOUBLE_EQ(source.m_palettes[4].GetLow(), 6);  // 40 - 68 / 2
  source.m_defaultPaletteType = 3;
  // The default is stored by identity and not by position, so Load has to search the list for it.
  // The position is checked only after loading.
  source.m_defaultPaletteName = *source.m_palettes[4].GetIdentity();
  CConfigFileLoader file;
  ASSERT_TRUE(source.Save(&file));
  // With this key gone, the current palette cannot be read directly and has to be found through
  // the default name and the window list.
  file.RemoveKey(L"General", L"GL window");
  CStudyLayoutData back;
  ASSERT_TRUE(back.Load(&file));
  EXPECT_EQ(back.m_defaultPaletteType, 3);
  // The number is the index in m_palettes counted from 0, the same 4 that was used to choose the
  // palette above.
  EXPECT_EQ(back.m_currentPaletteNumber, 4);
  EXPECT_EQ(back.m_currentPalette.GetName(), L"CT_Brain_TIS");
  EXPECT_DOUBLE_EQ(back.m_currentPalette.GetLow(), 6);

  // The list entry is copied into the current palette.
  back.m_palettes[4].SetWindow(1, 2);
  // The high end is still 40 + 68 / 2 = 74, although the list entry now ends at 2. Whoever edits
  // the list must update the current palette separately.
  EXPECT_DOUBLE_EQ(back.m_currentPalette.GetHigh(), 74);
}

// Section names are matched whatever their case, and the window number may follow with or without
// a space. "copy 2" sets the copy flag as well as the copy number. A name without a usable number
// still makes a placeholder, and an unrelated section makes none.
TEST(StudyLayoutData, LegacyPlaceholderSectionsGiveWindowAndCopyNumbers) {
  auto layout = Loaded(
      L"[General]\nHanging Protocol=series id alias\n"
      L"[pr window 3 copy 2]\nseries id alias=LOCALIZER\n"
      L"[PR WINDOW1]\nseries id alias=Axial\n"
      L"[PR WINDOW x]\n"
      L"[Other]\n");
  ASSERT_EQ(layout->m_placeholders.size(), 3u);
  std::vector<std::tuple<int, int, int, std::wstring>> got;
  for (const CSeriesPlaceholder& p : layout->m_placeholders)
    got.emplace_back(p.m_windowNumber, p.m_copyFlag, p.m_copyNumber, p.m_record.seriesKey);
  // Sorted by window number, the first part of the tuple, so the checks do not depend on the order
  // in which the sections were collected.
  std::sort(got.begin(), got.end());
  // "PR WINDOW x" has no number and no series key, so it ends up as window 0 with an empty key.
  EXPECT_EQ(got[0], std::make_tuple(0, 0, 0, std::wstring()));
  // The series key is turned into lower case on loading: Axial becomes axial.
  EXPECT_EQ(got[1], std::make_tuple(1, 0, 0, std::wstring(L"axial")));
  EXPECT_EQ(got[2], std::make_tuple(3, 1, 2, std::wstring(L"localizer")));
  // A copied placeholder holds its own copy of the section.
  CSeriesPlaceholder copy = layout->m_placeholders[0];
  // Copying must duplicate the section: the pointers differ while the names agree. A shared
  // section would let a change to one placeholder reach the other.
  ASSERT_TRUE(copy.m_record.section);
  EXPECT_NE(copy.m_record.section.get(), layout->m_placeholders[0].m_record.section.get());
  EXPECT_EQ(copy.m_record.section->GetName(), layout->m_placeholders[0].m_record.section->GetName());
  // Legacy sections are never written.
  CConfigFileLoader out;
  ASSERT_TRUE(layout->Save(&out));
  // Nothing is lost from the layout itself by this; the placeholders stay in memory and only the
  // old section form is absent from the saved file.
  EXPECT_TRUE(out.FindSections(L"PR WINDOW").empty());
}

TEST(StudyLayoutData, TheApplicationsAnswersAndSmallHelpers) {
  // Built with no application installed, so it must manage on fallbacks: one monitor, an empty
  // rectangle and a cardio grid 2 wide. It is used again after the inner scope, when the fake is
  // gone.
  CStudyLayoutData none;
  EXPECT_EQ(none.GetMonitorCount(), 1);
  EXPECT_EQ(none.GetMonitorRect(0).right, 0);
  EXPECT_EQ(none.GetDefaultCardioGrid().cx, 2);
  {
    InstalledApplication installed;
    installed.app.monitors = 3;
    installed.app.modality = L"XA";
    CStudyLayoutData layout;
    // The starting number of columns is the application's monitor count, read while the layout is
    // built.
    EXPECT_EQ(layout.m_monitorColumns, 3);
    EXPECT_EQ(layout.GetDefaultCardioGrid().cx, 1);
    EXPECT_EQ(layout.GetCardioGrid().cy, 1);
    layout.m_monitorColumns = 2;
    layout.m_spanWidth = 2500;
    layout.m_screenWidth = 1920;
    // 5000 / 1920 is about 2.6, so this also shows that the result is rounded to the nearest
    // number and not cut off to 2.
    EXPECT_EQ(layout.GetMonitorSpan(), 3);  // 2 * 2500 / 1920 rounded
    layout.m_screenWidth = 0;
    // A screen width of 0 would be a division by zero, so the span falls back to 1.
    EXPECT_EQ(layout.GetMonitorSpan(), 1);
    layout.m_monitorColumns = 1;
    layout.m_screenWidth = 100;
    // A single column gives 1 whatever the widths are; the formula would give 2500 / 100 = 25.
    EXPECT_EQ(layout.GetMonitorSpan(), 1);
  }
  struct Sync {
    int value;
    bool registration;
  };
  // The value is tested bit by bit. 0x20 and 0x04 must both be set, as 0x04 alone fails, and
  // either 0x10 or 0x01 on top turns the answer to false. 0x40 makes no difference, so 0x64 still
  // counts.
  for (const Sync& s : {Sync{0x24, true}, Sync{0x34, false}, Sync{0x04, false}, Sync{0x25, false}, Sync{0x64, true}}) {
    none.m_synchronization = s.value;
    EXPECT_EQ(none.IsRegistrationSync(), s.registration) << s.value;
  }
  // Empty pieces are dropped, both between two separators and after the last one. This is what
  // lets a list like "Chest,Abdomen," be read without an empty name at its end.
  EXPECT_EQ(SplitLayoutText(L"a,,b,", L","), (std::vector<std::wstring>{L"a", L"b"}));
  // The separator is matched as a whole text and not as a set of characters.
  EXPECT_EQ(SplitLayoutText(L"a::b", L"::"), (std::vector<std::wstring>{L"a", L"b"}));
  // An empty separator cannot split anything, so the text comes back as one piece.
  EXPECT_EQ(SplitLayoutText(L"whole", L""), (std::vector<std::wstring>{L"whole"}));
  EXPECT_TRUE(SplitLayoutText(L"", L",").empty());
  none.SetLayoutFileName(L"/tmp/x.lay");
  EXPECT_EQ(none.GetLayoutFileName(), L"/tmp/x.lay");
  // A name set explicitly is returned as it stands, without an added ending, but asking with true
  // gives an empty text.
  EXPECT_EQ(none.GetLayoutFileName(true), L"");
  // A copy holds its own copy of the loaded file.
  auto loaded = Loaded(L"[General]\nName=A\n");
  CStudyLayoutData copy = *loaded;
  EXPECT_EQ(copy.GetName(), L"A");
}

// Only the palettes and the current palette are taken from the file. GUI=Other is present but must
// not replace the value already in the layout.
TEST(StudyLayoutData, WindowPalettesAloneLeaveTheOtherSettings) {
  CStudyLayoutData layout;
  layout.m_gui = L"Kept";
  auto file = FileOf(L"[General]\nGUI=Other\nDefault GLW type=1\n[GL Window List]\n0=MANUAL,`Bone`,0,100\n");
  ASSERT_TRUE(layout.LoadWindowPalettes(file.get()));
  EXPECT_EQ(layout.m_gui, L"Kept");
  EXPECT_EQ(layout.m_palettes.size(), 1u);
  // Type 1 makes the current palette manual, just as a full load does.
  EXPECT_EQ(layout.m_currentPalette.kind, SPalette::MANUAL);
  auto bare = FileOf(L"[Other]\n");
  // With neither General nor a window list there is nothing to read, and the caller is told so by
  // false.
  EXPECT_FALSE(layout.LoadWindowPalettes(bare.get()));
}
