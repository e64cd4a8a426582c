// The item modules of a grayscale softcopy presentation state: displayed areas, VOI windows,
// colour tables, graphic layers and annotations with their text and graphic objects,
// dependent states, per-series items, the display shutter, the viewer's own graphic records
// and 3D anchors.
#pragma once

#include <string>

#include "viewer/dicom/graphic_annotation_modules.h"
#include "viewer/dicom/reference_modules.h"

// A text written with the LO representation whatever the dictionary says (the SUV type name,
// whose private entry is numeric).
class TDicomLongString final : public TZorDicomProperty<std::wstring> {
 public:
  explicit TDicomLongString(std::uint32_t tag, CDicomModule* owner = nullptr)
      : TZorDicomProperty(tag, owner) {}
  bool IsNullValue() const override { return m_value.empty(); }
  void SetNullValue(bool null) override {
    if (null) m_value.clear();
  }
  bool Import(CtnObject* object, unsigned long options) override;
  bool Export(CtnObject* object, unsigned long options) override;
  std::wstring ToString() const override { return m_value; }
};

struct SDisplayedAreaModule : public CDicomModule {
  SDisplayedAreaModule();
  SReferencedSOPSequence referencedImageSequence;
  TDicomFloatPoint topLeft;
  TDicomFloatPoint bottomRight;
  TDicomString presentationSizeMode;
  TDicomFloatPoint presentationPixelSpacing;
  TDicomFloatArray presentationPixelAspectRatio;
  TDicomFloat presentationPixelMagnificationRatio;
  TDicomString privateCreator;
  TDicomInt private1029, private1030, private1033;
  TDicomFloat private1032;
};

struct SSoftcopyVoiLutModule : public CDicomModule {
  SSoftcopyVoiLutModule();
  TDicomFloatArray windowWidth;
  TDicomFloatArray windowCenter;
  SReferencedSOPSequence referencedImageSequence;
  TDicomString explanation;
  TDicomString privateCreator;
  TDicomFloat private1023, private1024;
  TDicomIntArray private1035;
};

struct SPaletteModule : public CDicomModule {
  SPaletteModule();
  TDicomString privateCreator;
  TDicomString paletteDescription;
  SReferencedSOPSequence referencedImageSequence;
};

struct SDependentPSModule : public CDicomModule {
  SDependentPSModule();
  TDicomString identifier;   // (0075,1021)
  TDicomString dataFormat;   // (0075,1025)
  TDicomString role;         // (0075,1023)
  TDicomString name;         // (0075,1024)
};

struct SSequencePresentationStateModule : public CDicomModule {
  SSequencePresentationStateModule();
  TDicomString studyInstanceUid;
  TDicomString seriesInstanceUid;
  TDicomString privateCreator;
  TDicomString groupId;      // (0075,1018)
  TDicomInt displayValue;    // (0075,1092)
  TDicomIntArray pageFormat; // (0075,1019)
  TDicomInt activePage;      // (0075,101A)
};

struct SGraphicLayerModule : public CDicomModule, public IMappableObject<std::wstring> {
  SGraphicLayerModule();
  std::wstring GetKey() const override { return graphicLayer.Value(); }
  TDicomString graphicLayer;
  TDicomInt graphicLayerOrder;
  TDicomInt recommendedGrayscale;
  TDicomIntArray recommendedRgb;
  TDicomString description;
};

// The display shutter, written at the level of its object (or standing alone).
struct SShutterModule : public CDicomModuleProperty {
  explicit SShutterModule(CDicomModule* parent = nullptr);
  TDicomStringArray shutterShape;
  TDicomInt leftVerticalEdge, rightVerticalEdge, upperHorizontalEdge, lowerHorizontalEdge;
  TDicomString privateCreator;   // (0019,0010)
  TDicomString ellipticalMarker; // (0019,1001)
  TDicomFloatPoint circleCenter;
  TDicomFloat circleRadius;
  TDicomFloatPointArray polygonVertices;
  TDicomIntArray presentationValue;
};

// One of the viewer's own graphic records: its numbers and its record as control-file text.
struct SOwnedGraffityModule : public CDicomModule {
  SOwnedGraffityModule();
  TDicomString privateCreator;   // (0075,0010)
  TDicomInt number;              // (0075,1071)
  TDicomString seriesUid;        // (0020,000E)
  TDicomString sopInstanceUid;   // (0008,1155)
  TDicomBinary record;           // (0075,1016)
};

struct SOwnedGraffitySequence : public TSequenceVector<SOwnedGraffityModule> {
  explicit SOwnedGraffitySequence(CDicomModule* parent)
      : TSequenceVector(DcmTag(0x0075, 0x1069), parent) {}
};

// One 3D anchor or anchor measurement as control-file text.
struct SAnchorItemModule : public CDicomModule {
  SAnchorItemModule();
  TDicomBinary record;           // (0075,1016)
  TDicomInt active;              // (0075,1002)
};

struct S3dAnchors : public CDicomModuleProperty {
  explicit S3dAnchors(CDicomModule* parent = nullptr);
  TSequenceVector<SAnchorItemModule> anchors;        // (0075,10DE)
  TSequenceVector<SAnchorItemModule> measurements;   // (0075,10DF)
};
