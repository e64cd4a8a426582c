// The graphic annotations of a presentation state as DICOM modules: one Graphic Annotation
// Sequence item with its text and graphic objects and the viewer's private attributes on each
// object (the QB4400 model type, the measurement kind, label and export ids).
#pragma once

#include "viewer/dicom/dicom_sequence.h"
#include "viewer/dicom/reference_modules.h"
#include "viewer/dicom/stored_object_helpers.h"

struct SGraphicObjectModule : public CDicomModule {
  SGraphicObjectModule();
  CDicomModule* CreateInstance() const override { return new SGraphicObjectModule; }
  // Graphic Type and Graphic Annotation Units are both present.
  bool IsValid() const override;
  TDicomString graphicAnnotationUnits;   // (0070,0005)
  TDicomInt graphicDimensions;           // (0070,0020)
  TDicomInt numberOfGraphicPoints;       // (0070,0021)
  TDicomFloatPointArray graphicData;     // (0070,0022), x then y
  TDicomString graphicType;              // (0070,0023)
  TDicomString graphicFilled;            // (0070,0024)
  TDicomString qb4400Creator;            // (0071,0010)
  TDicomString qb4400ModelType;          // (0071,1001)
  TDicomString cardelleCreator;          // (4105,0010)
  TDicomString measurementKind;          // (4105,1001)
  TDicomInt cardelleExportId;            // (4105,1010)
  TDicomString label;                    // (4105,1011)
  TDicomString privateCreator;           // (0075,0010)
  TDicomString displayOnly;              // (0075,1005)
  TDicomInt ownedNumber;                 // (0075,1010), the export id
};

struct STextObjectModule : public CDicomModule {
  STextObjectModule();
  CDicomModule* CreateInstance() const override { return new STextObjectModule; }
  // Some member is present.
  bool IsValid() const override { return !IsNull(); }
  TDicomString boundingBoxUnits;          // (0070,0003)
  TDicomString anchorPointUnits;          // (0070,0004)
  TDicomString unformattedTextValue;      // (0070,0006)
  TDicomFloatPoint boundingBoxTopLeft;    // (0070,0010)
  TDicomFloatPoint boundingBoxBottomRight;  // (0070,0011)
  TDicomString boundingBoxJustification;  // (0070,0012)
  TDicomFloatPoint anchorPoint;           // (0070,0014)
  TDicomString anchorPointVisibility;     // (0070,0015)
  TDicomString qb4400Creator;             // (0071,0010)
  TDicomString qb4400ModelType;           // (0071,1001)
  SQB4400FontModule qbFont;               // (0071,1020)-(0071,1022)
  TDicomString cardelleCreator;           // (4105,0010)
  TDicomString measurementKind;           // (4105,1001)
  TDicomInt cardelleExportId;             // (4105,1010)
  TDicomString label;                     // (4105,1011)
  TDicomString private1006;               // (4105,1006)
  TDicomIntArray private1005;             // (4105,1005)
  TDicomString private1008;               // (4105,1008)
  TDicomDate private1009;                 // (4105,1009)
  TDicomTime private100A;                 // (4105,100A)
  TDicomString privateCreator;            // (0075,0010)
  TDicomString displayOnly;               // (0075,1005)
  TDicomInt ownedNumber;                  // (0075,1010), the export id
  SWinFontModule winFont;                 // (0075,1060)-(0075,1063)
};

using STextObjectSequence = TSequenceVector<STextObjectModule>;
using SGraphicObjectSequence = TSequenceVector<SGraphicObjectModule>;

struct SGraphicAnnotationSequenceModule : public CDicomModule {
  SGraphicAnnotationSequenceModule();
  CDicomModule* CreateInstance() const override { return new SGraphicAnnotationSequenceModule; }
  // A text or graphic object is held.
  bool IsValid() const override;
  // No referenced images: the annotation applies to every image of the state.
  bool AppliesToAllImages() const;
  TDicomString graphicLayer;                       // (0070,0002)
  SReferencedSOPSequence referencedImageSequence;  // (0008,1140)
  STextObjectSequence textObjects;                 // (0070,0008)
  SGraphicObjectSequence graphicObjects;           // (0070,0009)
};
