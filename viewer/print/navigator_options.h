// The process-wide display options of the navigator (the thumbnail strip), kept in section
// "Navigator" of the user preferences.
#pragma once

#include "platform/ui/win.h"
#include "viewer/model/navigator_state.h"

class CControlSectionModel;

class CNavigatorOptions {
 public:
  int minThumbnails = 4;
  int maxThumbnails = 15;
  bool showZavazuionNumber = true;
  bool showStudyDateTime = false;
  bool showStudyDescription = false;
  bool stretchThumbnails = false;
  bool limitThumbnailStretch = true;
  bool wrapThumbnails = true;
  CNavigatorState navigatorState;
  plat::ui::win::COLORREF lineColor = 0xFFFFFF;
  int lineWidth = 1;
  bool secondaryCaptureThumbnail = false;
  bool downloadProgressIndicator = false;

  // Each key present replaces its option (a null section changes nothing); then the
  // navigator state reads its own keys.
  void Load(CControlSectionModel* section);
  // Writes every option, then the navigator state's keys.
  void Save(CControlSectionModel* section) const;

  static CNavigatorOptions& Instance();
};
