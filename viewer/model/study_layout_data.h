// The layout settings of one study window: how series are matched to viewing positions, the
// synchronization and grouping switches, the monitor set-up the layout was made for, menus and
// toolbars, the window palettes offered and the current one, the series placeholders, the
// referenced hanging protocols, the overlay font, print templates and the integrations. One
// layout is one control file ("<name>.lay"), read by Load and written by Save.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/model/fssc_params.h"
#include "viewer/model/hanging_protocol.h"
#include "viewer/model/navigator_state.h"
#include "viewer/model/palette.h"

class CBasicControlSection;
class CConfigFileLoader;
class CStudyEnvelope;

// The overlay font's settings as a layout keeps them ("FontType", "FontSize", "Bold",
// "Italic", "Underline", "Strikeout", "Color"); the views make the font from them.
struct SLayoutFont {
  std::wstring faceName = L"Arial";
  int size = 16;
  bool bold = false, italic = false, underline = false, strikeout = false;
  unsigned int color = 0xFFFFFF;  // red + green × 256 + blue × 65536

  void Load(CBasicControlSection& section);
  void Save(CBasicControlSection& section) const;
};

// What a layout asks of the application and of the modules above the data model. Installed at
// start-up; without one a layout answers as a single-monitor viewer without a server.
class IStudyLayoutApplication {
 public:
  virtual ~IStudyLayoutApplication() = default;
  virtual int GetMonitorCount(const CStudyEnvelope* owner) { return (void)owner, 1; }
  virtual plat::ui::Rect GetMonitorRect(int index) { return (void)index, plat::ui::Rect{}; }
  virtual plat::ui::Size GetScreenSize() { return {}; }
  virtual bool IsCardioGrid(const CStudyEnvelope* owner) { return (void)owner, false; }
  // The application's cardio grid for the owner; false when it has none.
  virtual bool GetCardioGrid(const CStudyEnvelope* owner, plat::ui::Size& grid) {
    (void)owner, (void)grid;
    return false;
  }
  virtual bool IsSingleSeries(const CStudyEnvelope* owner) { return (void)owner, false; }
  // The resource protocol level of the data source; 0 for local data.
  virtual int GetResourceProtocolLevel() { return 0; }
  // The load context's named-resource flag: named palettes and print templates are read.
  virtual bool LoadsNamedResources() { return false; }
  // The owner's study modality ("XA", ...).
  virtual std::wstring GetStudyModality(const CStudyEnvelope* owner) { return (void)owner, L""; }
  // Reads a hanging protocol from one returned loader; false when it is not one.
  virtual bool ReadHangingProtocol(CHangingProtocol& protocol, CConfigFileLoader& loader);
  // Whether the resource store holds an application list of protocols.
  virtual bool HasApplicationProtocolList() { return false; }
  virtual void ClearApplicationProtocolList() {}
  // The owner writes its own state into a layout file (study envelopes).
  virtual void SaveOwnerState(CStudyEnvelope& owner, CConfigFileLoader& loader) {
    (void)owner, (void)loader;
  }
};
IStudyLayoutApplication* SetStudyLayoutApplication(IStudyLayoutApplication* application);
IStudyLayoutApplication* GetStudyLayoutApplication();

// The text split at every occurrence of the separator, empty pieces dropped; without a
// separator the whole text is the one piece.
std::vector<std::wstring> SplitLayoutText(const std::wstring& text, const std::wstring& separator);

class CStudyLayoutData : public Config::CSerializableResource {
 public:
  explicit CStudyLayoutData(CStudyEnvelope* owner = nullptr);
  ~CStudyLayoutData() override;
  CStudyLayoutData(const CStudyLayoutData&) = default;
  CStudyLayoutData& operator=(const CStudyLayoutData&) = default;

  // Reads the layout; false without a "General" section or with an illegal profile type (the
  // defaults stay then).
  virtual bool Load(CConfigFileLoader* loader);
  bool Load(Config::IResourceFile* loader) override;
  // Writes every section; false only for a null loader.
  virtual bool Save(CConfigFileLoader* loader);
  bool Save(Config::IResourceFile* loader) override;
  // Only the palette part of a layout; false without "General" or for an illegal profile type.
  virtual bool LoadWindowPalettes(CConfigFileLoader* loader);
  virtual plat::ui::Rect GetMonitorRect(int index) const;
  virtual bool IsCardioGrid() const;
  virtual plat::ui::Size GetCardioGrid() const;
  // 1 by 1 for an XA study, else 2 by 2.
  virtual plat::ui::Size GetDefaultCardioGrid() const;
  virtual int GetOwnerMonitorCount() const;
  virtual int GetMonitorCount() const;
  virtual int GetMonitorSpan() const;
  virtual bool IsSingleSeries() const;
  virtual void SaveOwnerState(CConfigFileLoader* loader);

  // Resets every member to its default, keeping the owner and the name.
  void ResetToDefaults();
  // The built-in CT window presets.
  void LoadDefaultCtPalettes();
  // "<name>.lay", the full path when one was given, or empty on request.
  void SetLayoutFileName(const std::wstring& path) { m_layoutFileName = path; }
  std::wstring GetLayoutFileName(bool empty = false) const;
  const CSeriesPlaceholder* FindPlaceholder(const CSequence* series) const;
  bool GetCardioApply() const { return m_applyCardio.value_or(false); }
  const CSequenceLayoutData* GetSequenceLayoutData(int seriesIndex) const;

  // One placeholder per "Placeholder" entry of the protocol; the protocol's navigator
  // placement replaces the layout's when it has a relative position or the keep-navigator flag
  // is clear.
  void BuildSeriesPlaceholders(const CHangingProtocol& protocol) {
    m_placeholders = protocol.m_placeholders;
    if (protocol.m_navigatorPlacement.m_hasRelative || !m_keepNavigator)
      m_navigatorPlacement = protocol.m_navigatorPlacement;
  }
  // True when "Synchronization" has bit 0x20 set, bit 0x10 clear and low nibble 4.
  bool IsRegistrationSync() const {
    return (m_synchronization & 0x20) && !(m_synchronization & 0x10) && (m_synchronization & 0xF) == 4;
  }
  // The start-up global-stack layout stored for a slot, or null.
  const CSequenceLayoutData* FindStartupGlobalStack(int slot) const {
    auto it = m_startupGlobalStacks.find(slot);
    return it == m_startupGlobalStacks.end() ? nullptr : &it->second;
  }

  // ---- the referenced hanging protocols and placeholders
  std::vector<CHangingProtocol> m_referencedProtocols;  // "Referenced HPs"
  std::vector<std::wstring> m_referencedNames;
  std::vector<Config::SResourceId> m_referencedResources;
  std::vector<CHangingProtocol> m_secondProtocols;
  std::vector<std::wstring> m_secondNames;
  std::vector<Config::SResourceId> m_secondResources;
  CHangingProtocol m_currentProtocol;
  std::vector<CSeriesPlaceholder> m_placeholders;
  CSequencePlaceholderRect m_navigatorPlacement;  // the navigator's placement ("Navigator")
  int m_navigatorOnStartup = 0;                   // "Navigator" "OnStartup"
  CNavigatorState m_navigatorState;
  bool m_navigatorHold = true;
  bool m_keepNavigator = true;  // the placeholders-present flag
  CStudyEnvelope* m_owner = nullptr;
  // Study slot -> the start-up global-stack layout of the slot; also the sequence layout data
  // by series index.
  std::map<int, CSequenceLayoutData> m_startupGlobalStacks;

  // ---- "General"
  int m_seriesMatching = 2;  // 0 series id number, 1 series id alias, 2 series order
  bool m_grouping = false;
  bool m_crossReference = false;  // "Cross reference flag"
  bool m_overlay = true;
  int m_synchronization = 18;  // "Synchronization"
  bool m_syncWindowLevel = false;
  bool m_syncFieldOfView = false;
  bool m_sizeSynchronization = false;  // "Size Synchronization"
  int m_monitorColumns = 1;
  int m_monitorRows = 1;
  int m_screenWidth = 0;
  int m_screenHeight = 0;
  int m_spanWidth = 0;  // the width the monitor span compares with the screen width
  bool m_wrapToolbar = false;
  int m_toolbarPosition = 2;
  int m_cineToolbar = 0;
  std::wstring m_matchingString;
  int m_defaultWindow[3] = {0, 0, 256};  // "Default Window" (X, Y, Size)
  std::vector<std::wstring> m_colorTables;
  bool m_colorTablesRead = false;
  std::vector<SPalette> m_palettes;  // "GL Window List" and "GLW Names"
  bool m_palettesRead = false;
  int m_defaultPaletteType = 0;
  Config::SResourceId m_defaultPaletteName;
  SPalette m_currentPalette{0, 255};
  int m_currentPaletteNumber = -1;  // its position in the palette list, -1 for none
  // The text forms the study envelope merges: the palettes and the current palette.
  std::vector<std::wstring> m_windowLevelPresets;
  std::wstring m_defaultWindowLevel;
  std::vector<Config::SResourceId> m_printTemplates, m_printTemplateSets;
  std::wstring m_gui;
  // Main menu, series pop-up, single-series pop-up, key-images pop-up, main toolbar,
  // measurement toolbar, labels toolbar, shortcuts.
  Config::SResourceId m_menus[8];
  bool m_singleApply = false;
  bool m_singleAuto = true;
  int m_singleColumns = 0, m_singleRows = 0, m_singleActivePage = 0;
  std::optional<bool> m_applyCardio;
  std::optional<plat::ui::Size> m_cardioGrid;
  std::wstring m_layoutFileName;
  bool m_modeFlag = true;
  SLayoutFont m_overlayFont;
  bool m_overlayFontRead = false;
  int m_lineThickness = 1;
  bool m_loadByLocation = false;  // "Load by location"
  bool m_interSeriesScrolling = true;
  bool m_scAtEnd = false;
  std::wstring m_colorScheme = L"Default";
  bool m_autoColorScheme = false;
  bool m_defaultColorScheme = true;
  bool m_globalStackOnStart = false;  // "Global Stack on start"
  int m_cineRate = 10;
  Config::SResourceId m_defaultPrintPage, m_defaultPrintScreen;
  bool m_useFastSc = false;
  int m_fastScMinImages = 10;
  FsscParams m_fastScParams{0, 3, 5};
  int m_minSeriesNumber = 0;
  bool m_advancedPetCt = false;
  int m_renderMissingLocalizers = 2;
  bool m_autoLesions = false, m_registerPrior = false, m_registerSyncPrior = false;
  std::wstring m_integrationType;
  bool m_passScToIntegrated = true;
  int m_integratedPriorsMode = 0;
  bool m_focusIntegrated = false;
  int m_priorsMode = 0;
  int m_priorsCheck = 0, m_priorNumberCheck = 0, m_wantReturn = 0;
  std::wstring m_priorsYears, m_priorCounter;
  int m_localizerHandling = 0;
  bool m_representativeFrame = true;
  bool m_middleImageNavigator = false;
  float m_version = 1.2f;
  bool m_edgeEnhancement = false;
  bool m_tomtecDirectUpdate = false, m_tomtecIcael = true, m_tomtecOriginalSize = true;
  std::wstring m_tomtecUnit = L"cm";
  int m_tomtecTiling = 2;
  std::wstring m_tomtecTilingText = L"2X2";
  bool m_tomtecCathOriginalSize = true;
  int m_tomtecCathTiling = 0;
  std::wstring m_tomtecCathTilingText = L"1X1";
  bool m_echoDirectUpdate = false, m_echoRestrict = true, m_echoNotifyPriors = true;
  int m_echoTiling = 3;
  std::wstring m_echoTilingText = L"2X2";
  int m_echoPriors = 1;
  std::wstring m_echoPriorsText = L"1";

 private:
  // The defaults without the application's answers.
  CStudyLayoutData(CStudyEnvelope* owner, int);
  void LoadGeneral(CConfigFileLoader& loader);
  void LoadProtocols(const std::vector<std::wstring>& names, std::vector<CHangingProtocol>& protocols,
                     std::vector<std::wstring>& protocolNames,
                     std::vector<Config::SResourceId>& resources);
  void LoadNamedPalettes(CConfigFileLoader& loader);
  void LoadSections(CConfigFileLoader& loader);
  void SelectPalette(CConfigFileLoader& loader);
  void AgreeWithList(SPalette& palette, int& number) const;
  void BuildPlaceholders(CConfigFileLoader& loader);
  void UpdatePaletteTexts();

  // The copy of the last loaded file; copied as a new copy.
  struct SKeptLoader {
    std::unique_ptr<CConfigFileLoader> loader;
    SKeptLoader();
    ~SKeptLoader();
    SKeptLoader(const SKeptLoader& other);
    SKeptLoader& operator=(const SKeptLoader& other);
  };
  SKeptLoader m_loader;
};
