/*
 * Binds the presentation-state attributes to their DICOM tags and extends the generic CDicomModule
 * reading and writing. The constructors hand each member its owning module, and import and export
 * then run through the base class with one extra step each: unclaimed private elements on reading,
 * an empty birth date on writing. The flag query searches the inherited property map under its
 * lock.
 */
#include "viewer/keyimages/presentation_state_module.h"

SPresCreatorModule::SPresCreatorModule(CDicomModule* parent)
    : SCreatorModule(nullptr),
      presentationCreationDate(DcmTag(0x0070, 0x0082), this),
      presentationCreationTime(DcmTag(0x0070, 0x0083), this),
      contentCreatorName(DcmTag(0x0070, 0x0084), this) {
  // The base was given a null parent, so the block joins the real one here, once its own three
  // members are built.
  if (parent) parent->AddProperty(this, false);
}

// Members are built in the header's declaration order, whatever the order of this list, and the
// CDicomModule part is complete before the first of them receives this.
SPresentationStateModule::SPresentationStateModule()
    : CDicomModule(L"SPresentationStateModule"),
      metaHeader(this),
      identification(this),
      creator(this),
      patient(this),
      study(this),
      series(this),
      instanceNumber(DcmTag(0x0020, 0x0013), this),
      contentLabel(DcmTag(0x0070, 0x0080), this),
      contentDescription(DcmTag(0x0070, 0x0081), this),
      presentationLutShape(DcmTag(0x2050, 0x0020), this),
      imageHorizontalFlip(DcmTag(0x0070, 0x0041), this),
      imageRotation(DcmTag(0x0070, 0x0042), this),
      rescaleSlope(DcmTag(0x0028, 0x1053), this),
      rescaleIntercept(DcmTag(0x0028, 0x1052), this),
      rescaleType(DcmTag(0x0028, 0x1054), this),
      signedPixelFlag(DcmTag(0x0029, 0x1031), this),
      displayListMarker(DcmTag(0x0071, 0x1010), this),
      secondCreator(DcmTag(0x0903, 0x0010), this),
      creatorBlockValue(DcmTag(0x0903, 0x1020), this),
      shutter(this),
      dependentStates(DcmTag(0x0075, 0x1020), this),
      graphicLayers(DcmTag(0x0070, 0x0060), this),
      referencedStudies(DcmTag(0x0008, 0x1110), this),
      referencedSeries(DcmTag(0x0008, 0x1115), this),
      displayedAreas(DcmTag(0x0070, 0x005A), this),
      annotations(DcmTag(0x0070, 0x0001), this),
      voiLuts(DcmTag(0x0028, 0x3110), this),
      palettes(DcmTag(0x0075, 0x10B6), this),
      seriesStates(DcmTag(0x0075, 0x1017), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      objectCount(DcmTag(0x0075, 0x1002), this),
      kind(DcmTag(0x0075, 0x1015), this),
      ommText(DcmTag(0x0075, 0x101B), this),
      suvType(DcmTag(0x0075, 0x1011), this),
      controlFileText(DcmTag(0x0075, 0x1016), this),
      ownedGraphics(this),
      anchors(this) {
  // The file meta block is written by the encoder; private and conditional strings of the
  // object are left out when they hold nothing.
  metaHeader.transferSyntaxUid.SetEmptyWritten(false);
  for (TDicomString* s : {&rescaleType, &presentationLutShape, &imageHorizontalFlip, &secondCreator,
                          &creatorBlockValue, &displayListMarker, &privateCreator, &kind, &ommText,
                          &contentDescription})
    s->SetEmptyWritten(false);
}

bool SPresentationStateModule::Import(CtnObject* object, unsigned long options) {
  const bool ok = CDicomModule::Import(object, options);
  // Runs even when the base import failed; the returned value reports the base import alone.
  ImportUnknownElements(object, options, 0x0029);
  return ok;
}

bool SPresentationStateModule::Export(CtnObject* object, unsigned long options) {
  if (!CDicomModule::Export(object, options)) return false;
  TDicomDate& birth = patient.patientBirthDate;
  // DICOM wants the birth date element present even when its value is unknown, so it goes out with
  // no content; failing to add it fails the export.
  if (birth.IsNull() && birth.IsEmptyWritten())
    return AddStringElement(object, birth.GetTag(), L"", L"", VR_DA);
  return true;
}

bool SPresentationStateModule::HasPrivateYesFlag() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (const auto& [tag, property] : m_properties) {
    // Tags carry the group in their upper 16 bits; stopping here relies on m_properties iterating
    // in ascending tag order.
    if ((tag >> 16) > 0x0029) break;
    // The high byte of a private element is the block reserved by its creator and may vary, so
    // 0x00291060 and 0x00291160 both match while 0x00291031 does not.
    if ((tag >> 16) != 0x0029 || (tag & 0xFF) != 0x60) continue;
    const auto* text = dynamic_cast<const TDicomString*>(property);
    if (text && text->Value() == L"Y") return true;
  }
  return false;
}
