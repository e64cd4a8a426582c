/*
 * Ties the members of each presentation state item module to the DICOM tags they are read from and
 * written to. Each constructor hands every member its tag and the module as owner, so a module's
 * contents are fixed once it has been built. Modules with strings that may be missing then switch
 * off the writing of empty ones, and the two property modules attach themselves to a parent last.
 * The long string type at the top brings its own import and export instead of a tag list.
 */
#include "viewer/keyimages/ps_items.h"

namespace {

// Optional strings of the items are left out when empty.
void Optional(std::initializer_list<TDicomString*> strings) {
  // The strings are set through pointers to the live members, so this has to run in a constructor
  // body, after the members exist.
  for (TDicomString* s : strings) s->SetEmptyWritten(false);
}

}  // namespace

// A missing element is no failure: the result is true either way, and the value alone shows
// whether text was there.
bool TDicomLongString::Import(CtnObject* object, unsigned long) {
  bool found = false;
  const std::wstring text = ReadStringElement(object, m_tag, m_characterSet, &found);
  // An absent element clears the value, so a text from an earlier import does not linger.
  m_value = found ? text : L"";
  return true;
}

bool TDicomLongString::Export(CtnObject* object, unsigned long) {
  // An empty value writes no element and still counts as success.
  if (m_value.empty()) return true;
  return AddStringElement(object, m_tag, m_value, m_characterSet, VR_LO);
}

// The string at (0029,0010) names the owner of the block (0029,1000) to (0029,10FF), so the four
// private numbers can be attributed only beside it.
SDisplayedAreaModule::SDisplayedAreaModule()
    : CDicomModule(L"SDisplayedAreaModule"),
      referencedImageSequence(DcmTag(0x0008, 0x1140), this),
      topLeft(DcmTag(0x0070, 0x0052), this),
      bottomRight(DcmTag(0x0070, 0x0053), this),
      presentationSizeMode(DcmTag(0x0070, 0x0100), this),
      presentationPixelSpacing(DcmTag(0x0070, 0x0101), this),
      presentationPixelAspectRatio(DcmTag(0x0070, 0x0102), this),
      presentationPixelMagnificationRatio(DcmTag(0x0070, 0x0103), this),
      privateCreator(DcmTag(0x0029, 0x0010), this),
      private1029(DcmTag(0x0029, 0x1029), this),
      private1030(DcmTag(0x0029, 0x1030), this),
      private1033(DcmTag(0x0029, 0x1033), this),
      private1032(DcmTag(0x0029, 0x1032), this) {
  // With no creator set, the element is left out rather than written with no text.
  Optional({&privateCreator});
}

SSoftcopyVoiLutModule::SSoftcopyVoiLutModule()
    : CDicomModule(L"SSoftcopyVoiLutModule"),
      windowWidth(DcmTag(0x0028, 0x1051), this),
      windowCenter(DcmTag(0x0028, 0x1050), this),
      referencedImageSequence(DcmTag(0x0008, 0x1140), this),
      explanation(DcmTag(0x0028, 0x1055), this),
      privateCreator(DcmTag(0x0029, 0x0010), this),
      private1023(DcmTag(0x0029, 0x1023), this),
      private1024(DcmTag(0x0029, 0x1024), this),
      private1035(DcmTag(0x0029, 0x1035), this) {
  Optional({&explanation, &privateCreator});
}

SPaletteModule::SPaletteModule()
    : CDicomModule(L"SPaletteModule"),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      paletteDescription(DcmTag(0x0075, 0x10B5), this),
      referencedImageSequence(DcmTag(0x0008, 0x1140), this) {}

SDependentPSModule::SDependentPSModule()
    : CDicomModule(L"SDependentPSModule"),
      identifier(DcmTag(0x0075, 0x1021), this),
      dataFormat(DcmTag(0x0075, 0x1025), this),
      role(DcmTag(0x0075, 0x1023), this),
      name(DcmTag(0x0075, 0x1024), this) {}

SSequencePresentationStateModule::SSequencePresentationStateModule()
    : CDicomModule(L"SSequencePresentationStateModule"),
      studyInstanceUid(DcmTag(0x0020, 0x000D), this),
      seriesInstanceUid(DcmTag(0x0020, 0x000E), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      groupId(DcmTag(0x0075, 0x1018), this),
      displayValue(DcmTag(0x0075, 0x1092), this),
      pageFormat(DcmTag(0x0075, 0x1019), this),
      activePage(DcmTag(0x0075, 0x101A), this) {}

SGraphicLayerModule::SGraphicLayerModule()
    : CDicomModule(L"SGraphicLayerModule"),
      graphicLayer(DcmTag(0x0070, 0x0002), this),
      graphicLayerOrder(DcmTag(0x0070, 0x0062), this),
      recommendedGrayscale(DcmTag(0x0070, 0x0066), this),
      recommendedRgb(DcmTag(0x0070, 0x0067), this),
      description(DcmTag(0x0070, 0x0068), this) {
  Optional({&description});
}

// The base gets a null parent here, and the body does the attaching once all members are built.
SShutterModule::SShutterModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SShutterModule", DcmTag(0x0009, 0xFFF7), nullptr),
      shutterShape(DcmTag(0x0018, 0x1600), this),
      leftVerticalEdge(DcmTag(0x0018, 0x1602), this),
      rightVerticalEdge(DcmTag(0x0018, 0x1604), this),
      upperHorizontalEdge(DcmTag(0x0018, 0x1606), this),
      lowerHorizontalEdge(DcmTag(0x0018, 0x1608), this),
      privateCreator(DcmTag(0x0019, 0x0010), this),
      ellipticalMarker(DcmTag(0x0019, 0x1001), this),
      circleCenter(DcmTag(0x0018, 0x1610), this),
      circleRadius(DcmTag(0x0018, 0x1612), this),
      polygonVertices(DcmTag(0x0018, 0x1620), this),
      presentationValue(DcmTag(0x0018, 0x1622), this) {
  // StoreShutters sets this pair for an ellipse alone, so other shutters are written without
  // either string.
  Optional({&privateCreator, &ellipticalMarker});
  if (parent) parent->AddProperty(this, false);
}

SOwnedGraffityModule::SOwnedGraffityModule()
    : CDicomModule(L"SOwnedGraffityModule"),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      number(DcmTag(0x0075, 0x1071), this),
      seriesUid(DcmTag(0x0075, 0x10C0), this),
      sopInstanceUid(DcmTag(0x0075, 0x10C1), this),
      record(DcmTag(0x0075, 0x1016), this) {}

// The record has the same tag as the one in SOwnedGraffityModule; the sequence around the item
// tells the two apart.
SAnchorItemModule::SAnchorItemModule()
    : CDicomModule(L"SAnchorItemModule"),
      record(DcmTag(0x0075, 0x1016), this),
      active(DcmTag(0x0075, 0x1002), this) {}

// Anchors and measurements share one item type and differ only in the tag of their sequence.
S3dAnchors::S3dAnchors(CDicomModule* parent)
    : CDicomModuleProperty(L"S3dAnchors", DcmTag(0x0009, 0xFFF9), nullptr),
      anchors(DcmTag(0x0075, 0x10DE), this),
      measurements(DcmTag(0x0075, 0x10DF), this) {
  if (parent) parent->AddProperty(this, false);
}
