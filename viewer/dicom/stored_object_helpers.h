// Blocks and helpers every stored object of the viewer shares: the creator block, the file
// font blocks of text annotations, and image references with their presentation state.
#pragma once

#include <string>

#include "viewer/dicom/reference_modules.h"

// The equipment and software that made an object.
struct SCreatorModule : public CDicomModuleProperty {
  explicit SCreatorModule(CDicomModule* parent = nullptr);
  TDicomDate instanceCreationDate;
  TDicomTime instanceCreationTime;
  TDicomString manufacturer;
  TDicomString stationName;
  TDicomString manufacturerModelName;
  TDicomString softwareVersions;
};

// The font of an annotation as the annotations describe it.
struct AnnotationFontDescription {
  const wchar_t* faceName = nullptr;
  int height = 0;  // its sign is ignored
  unsigned char bold = 0, italic = 0, underline = 0, strikeOut = 0;
  int color = 0;
};

struct SQB4400FontModule;

// The Windows form of a text annotation's font.
struct SWinFontModule : public CDicomModuleProperty {
  explicit SWinFontModule(CDicomModule* parent = nullptr);
  bool SetFromFontDescription(const AnnotationFontDescription* description);
  bool ConvertToQB4400(SQB4400FontModule* target) const;
  bool SetFromQB4400(const SQB4400FontModule* source);
  bool GetFaceName(std::wstring* text) const;
  TDicomString faceName;
  TDicomInt style;   // 1 bold, 2 italic, 4 underline, 8 strike-out
  TDicomInt height;  // screen pixels
  TDicomInt color;
};

// The workstation form of a text object's font.
struct SQB4400FontModule : public CDicomModuleProperty {
  explicit SQB4400FontModule(CDicomModule* parent = nullptr);
  bool SetFromFontDescription(const AnnotationFontDescription* description);
  TDicomString fontName;
  TDicomInt style;
  TDicomInt size;
};

// The screen's vertical logical pixels per inch, read at each call.
int ScreenDpiY();

std::wstring GetSoftwareVersion();
// Fills a creator block for an object made at the given date-time; true.
bool FillCreatorModule(SCreatorModule* creator, const SDateTime& created);
// A reference to an image (with its presentation state when one is given), added to the
// sequence; the item, or null when the sequence refused it.
SReferencedSOPModule* AddReferencedImage(SReferencedSOPSequence* sequence,
                                         const std::wstring& sopClassUid,
                                         const std::wstring& sopInstanceUid,
                                         const wchar_t* presentationStateUid, int frame);
