// The in-memory form of one grayscale softcopy presentation-state object as the viewer writes
// and reads it: the standard attributes, the display items and the private display list.
#pragma once

#include "viewer/dicom/report_modules.h"
#include "viewer/keyimages/ps_items.h"

inline constexpr const wchar_t* kGspsSopClassUid = L"1.2.840.10008.5.1.4.1.1.11.1";
inline constexpr const wchar_t* kViewerPrivateCreator = L"Tarvix_Yq";
inline constexpr const wchar_t* kUserGraphicLayer = L"CWS_USER_LAYER";

// The creator block with the presentation's own creation date, time and creator.
struct SPresCreatorModule : public SCreatorModule {
  explicit SPresCreatorModule(CDicomModule* parent = nullptr);
  TDicomDate presentationCreationDate;
  TDicomTime presentationCreationTime;
  TDicomString contentCreatorName;
};

struct SPresentationStateModule : public CDicomModule {
  SPresentationStateModule();
  CDicomModule* CreateInstance() const override { return new SPresentationStateModule; }

  // The members' import, then the unclaimed elements of group 0029.
  bool Import(CtnObject* object, unsigned long options) override;
  // The members' export; a birth date marked to be written empty is written empty.
  bool Export(CtnObject* object, unsigned long options) override;
  // At least one graphic layer.
  bool IsValid() const override { return graphicLayers.GetItemCount() > 0; }
  // A group 0029 string whose element's low byte is 0x60 equals "Y".
  bool HasPrivateYesFlag() const;

  SMetaHeader metaHeader;
  SIdentificationModule identification;
  SPresCreatorModule creator;
  SPatientIdentificationModule patient;
  SGeneralStudyModule study;
  SGeneralSeriesModule series;
  TDicomInt instanceNumber;
  TDicomString contentLabel;
  TDicomString contentDescription;
  TDicomString presentationLutShape;
  TDicomString imageHorizontalFlip;
  TDicomInt imageRotation;
  TDicomFloat rescaleSlope;
  TDicomFloat rescaleIntercept;
  TDicomString rescaleType;
  TDicomInt signedPixelFlag;
  TDicomString displayListMarker;
  TDicomString secondCreator;
  TDicomString creatorBlockValue;
  SShutterModule shutter;
  TSequenceVector<SDependentPSModule> dependentStates;
  TSequenceMap<std::wstring, SGraphicLayerModule> graphicLayers;
  SReferencedSOPSequence referencedStudies;
  SReferencedSeriesSequence referencedSeries;
  TCollapsibleSequenceVector<SDisplayedAreaModule> displayedAreas;
  TCollapsibleSequenceVector<SGraphicAnnotationSequenceModule> annotations;
  TCollapsibleSequenceVector<SSoftcopyVoiLutModule> voiLuts;
  TCollapsibleSequenceVector<SPaletteModule> palettes;
  TSequenceVector<SSequencePresentationStateModule> seriesStates;
  TDicomString privateCreator;
  TDicomInt objectCount;
  TDicomString kind;
  TDicomString ommText;
  TDicomLongString suvType;
  TDicomBinary controlFileText;
  SOwnedGraffitySequence ownedGraphics;
  S3dAnchors anchors;
};
