// The settings records of the user preferences that live beside the other settings: each reads
// and writes one section of the "Default.UserPreferences" control file (one key per field) and
// has one process-wide instance. The records owned by higher modules (colour settings,
// navigator options) reach the preferences through IPreferenceSection (user_preferences.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CControlSectionModel;

// A record that reads and writes one section of the preferences.
class IPreferenceSection {
 public:
  virtual ~IPreferenceSection() = default;
  virtual void Read(CControlSectionModel& section) = 0;
  virtual void Write(CControlSectionModel& section) = 0;
  // After a save that wrote the section: whether the store worked.
  virtual void AfterStore(bool stored) { (void)stored; }
};

// Section "Auto Launch Bookmark Setting".
class CAutoLaunchOptions : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;

  int bookmarkOnOpen = 2;  // 0 most recent, 1 my current, 2 none
  bool saveInSingleClick = false;
  bool hideWarning = false;

  static CAutoLaunchOptions& Instance();
};

// Section "Cine". Without the section automatic cine stays off; a section without
// "Auto Cine Play" turns it on.
class CCineConfig : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;
  void SetProgressiveStreaming(bool on) { progressiveStreaming = on; }

  bool autoCinePlay = false;
  bool progressiveStreaming = true;

  static CCineConfig& Instance();
};

// The notes window state kept in the "Misc" section: its placement keys, kept as they were
// read, and the visible flag "ExamNotesWndVisible" with a mark that keeps it from being written.
class CExamNotesWndState {
 public:
  // Keys of the placement; read when present, written when held.
  static const wchar_t* const kPlacementKeys[2];

  // An absent "ExamNotesWndVisible" clears the flag and the mark.
  void Read(CControlSectionModel& section);
  void Write(CControlSectionModel& section) const;
  bool operator==(const CExamNotesWndState& other) const;
  bool operator!=(const CExamNotesWndState& other) const { return !(*this == other); }

  bool visible = false;
  bool noWrite = false;  // the visible flag is not written while set
  std::map<std::wstring, std::wstring> placement;
};

// Section "Misc".
class CMiscOptions : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;

  bool hideProgressBar = true;
  bool useVoiLut = true;
  bool voiLutChoiceMade = false;
  bool hidePetCtWarning = false;
  bool checkoutMessageOnce = false;
  bool autoKeyImages = false;
  std::wstring proportionalWL;  // "%s:%d;" per modality, ascending modality code
  CExamNotesWndState notesState;
  bool petWhiteDisplay = true;
  bool petWhiteRead = false;
  bool setDefaultSuvUnit = false;
  int suvUnit = 0;  // 1 Kbq/ml, 2 g/ml, 3 cm2/ml, 4 g/ml*

  static CMiscOptions& Instance();
};

// Where the "Misc" values that the slices hold go when the section is read (the proportional
// window table and the PET white display); installed by the module that owns the slices.
struct SMiscOptionsHooks {
  std::function<void(const std::wstring&)> proportionalWL;
  std::function<void(bool)> petWhiteDisplay;
};
void SetMiscOptionsHooks(SMiscOptionsHooks hooks);

// Section "VUZ".
class CXEDPreferences : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;

  bool disablePopup = false;
  bool disableMismatchPopup = false;

  static CXEDPreferences& Instance();
};

// Section "Study Category Indication": the frames of the current, prior and baseline study.
class CStudyCategoryIndication : public IPreferenceSection {
 public:
  enum ECategory { CURRENT, PRIOR, BASELINE, CATEGORY_COUNT };
  struct SEntry {
    bool drawFrame = false;
    bool doubleLine = false;
    std::uint32_t color = 0;  // COLORREF
    int lineType = 0;         // 0 solid, 1 dash, 2 dot
    int lineWidth = 1;
  };

  CStudyCategoryIndication();
  // A width above 1 makes the line solid.
  void Read(CControlSectionModel& section) override;
  // All fifteen keys.
  void Write(CControlSectionModel& section) override;
  // "Current Study", "Prior Study", "Baseline Study".
  static const wchar_t* CategoryName(int category);

  SEntry entries[CATEGORY_COUNT];

  static CStudyCategoryIndication& Instance();
};

// Section "Viewed Images Indicat".
class CViewedIndicatOptions : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;

  bool showWarning = false;
  bool showIndication = false;

  static CViewedIndicatOptions& Instance();
};

// A section whose keys belong to a record of another module: the keys and their texts are
// kept as read, in order, and written back as they are.
class CKeptSection : public IPreferenceSection {
 public:
  void Read(CControlSectionModel& section) override;
  void Write(CControlSectionModel& section) override;
  std::wstring Get(const std::wstring& key, const std::wstring& def = L"") const;
  void Set(const std::wstring& key, const std::wstring& value);

  std::vector<std::pair<std::wstring, std::wstring>> values;
};

// Section "3d Anchors": the 3D anchor defaults, which the anchor property panel interprets.
class C3dAnchorOptions : public CKeptSection {
 public:
  static C3dAnchorOptions& Instance();
};

// Section "LabelSpineOptions": the spine-labelling defaults ("Type", "Step", "Label",
// "Direction", "Propagate2Saggital", "Propagate2Axial", "ShowInterVertebraLine").
class CLabelSpineDlgOptions : public CKeptSection {
 public:
  static CLabelSpineDlgOptions& Instance();
};
