/*
 * Binds the members of the annotation modules to their DICOM tags. Each constructor hands its
 * members the owning module and, except for the nested font modules, a tag; the text and graphic
 * objects then mark their strings as not written when empty. An annotation item holds both kinds
 * of object in sequences, and its tests look only at what those sequences and the image references
 * hold at the moment of the call.
 */
#include "viewer/dicom/graphic_annotation_modules.h"

#include <initializer_list>

namespace {

// Strings of the objects are left out when empty.
void NotWrittenEmpty(std::initializer_list<TDicomString*> strings) {
  for (TDicomString* s : strings) s->SetEmptyWritten(false);
}

}  // namespace

// In DICOM, element 0010 of an odd group names the creator of that group's elements 1000 to 10FF.
// So (0071,0010) covers (0071,1001), and a creator has to be filled together with the attributes
// of its block.
SGraphicObjectModule::SGraphicObjectModule()
    : CDicomModule(L"SGraphicObjectModule"),
      graphicAnnotationUnits(DcmTag(0x0070, 0x0005), this),
      graphicDimensions(DcmTag(0x0070, 0x0020), this),
      numberOfGraphicPoints(DcmTag(0x0070, 0x0021), this),
      graphicData(DcmTag(0x0070, 0x0022), this),
      graphicType(DcmTag(0x0070, 0x0023), this),
      graphicFilled(DcmTag(0x0070, 0x0024), this),
      qb4400Creator(DcmTag(0x0071, 0x0010), this),
      qb4400ModelType(DcmTag(0x0071, 0x1001), this),
      cardelleCreator(DcmTag(0x4105, 0x0010), this),
      measurementKind(DcmTag(0x4105, 0x1001), this),
      cardelleExportId(DcmTag(0x4105, 0x1010), this),
      label(DcmTag(0x4105, 0x1011), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      displayOnly(DcmTag(0x0075, 0x1005), this),
      ownedNumber(DcmTag(0x0075, 0x1010), this) {
  // The integers and the point array are not TDicomString and cannot be passed here. A string
  // added to the module needs its own entry if it is to be left out when empty.
  NotWrittenEmpty({&graphicAnnotationUnits, &graphicType, &graphicFilled, &qb4400Creator,
                   &qb4400ModelType, &cardelleCreator, &measurementKind, &label, &privateCreator,
                   &displayOnly});
}

bool SGraphicObjectModule::IsValid() const {
  // Tests the two strings alone; the points and their count play no part in the result.
  return !graphicType.IsNull() && !graphicAnnotationUnits.IsNull();
}

STextObjectModule::STextObjectModule()
    : CDicomModule(L"STextObjectModule"),
      boundingBoxUnits(DcmTag(0x0070, 0x0003), this),
      anchorPointUnits(DcmTag(0x0070, 0x0004), this),
      unformattedTextValue(DcmTag(0x0070, 0x0006), this),
      boundingBoxTopLeft(DcmTag(0x0070, 0x0010), this),
      boundingBoxBottomRight(DcmTag(0x0070, 0x0011), this),
      boundingBoxJustification(DcmTag(0x0070, 0x0012), this),
      anchorPoint(DcmTag(0x0070, 0x0014), this),
      anchorPointVisibility(DcmTag(0x0070, 0x0015), this),
      qb4400Creator(DcmTag(0x0071, 0x0010), this),
      qb4400ModelType(DcmTag(0x0071, 0x1001), this),
      qbFont(this),
      cardelleCreator(DcmTag(0x4105, 0x0010), this),
      measurementKind(DcmTag(0x4105, 0x1001), this),
      cardelleExportId(DcmTag(0x4105, 0x1010), this),
      label(DcmTag(0x4105, 0x1011), this),
      private1006(DcmTag(0x4105, 0x1006), this),
      private1005(DcmTag(0x4105, 0x1005), this),
      private1008(DcmTag(0x4105, 0x1008), this),
      private1009(DcmTag(0x4105, 0x1009), this),
      private100A(DcmTag(0x4105, 0x100A), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      displayOnly(DcmTag(0x0075, 0x1005), this),
      ownedNumber(DcmTag(0x0075, 0x1010), this),
      winFont(this) {
  // Also reaches into the nested font modules for their name strings, which is possible because
  // every member is constructed before this body runs.
  NotWrittenEmpty({&boundingBoxUnits, &anchorPointUnits, &unformattedTextValue,
                   &boundingBoxJustification, &anchorPointVisibility, &qb4400Creator,
                   &qb4400ModelType, &cardelleCreator, &measurementKind, &label, &private1006,
                   &private1008, &privateCreator, &displayOnly, &qbFont.fontName,
                   &winFont.faceName});
}

SGraphicAnnotationSequenceModule::SGraphicAnnotationSequenceModule()
    : CDicomModule(L"SGraphicAnnotationSequenceModule"),
      graphicLayer(DcmTag(0x0070, 0x0002), this),
      referencedImageSequence(DcmTag(0x0008, 0x1140), this),
      textObjects(DcmTag(0x0070, 0x0008), this),
      graphicObjects(DcmTag(0x0070, 0x0009), this) {}

bool SGraphicAnnotationSequenceModule::IsValid() const {
  // One item in either sequence is enough; a layer or image references alone do not make the
  // annotation valid.
  return textObjects.GetItemCount() > 0 || graphicObjects.GetItemCount() > 0;
}

bool SGraphicAnnotationSequenceModule::AppliesToAllImages() const {
  // A sequence that is present but has no items counts the same as an absent one.
  return referencedImageSequence.IsNull() || referencedImageSequence.GetItemCount() == 0;
}
