// Aligning a server's DICOM object of an image with what the viewer holds of it before the
// object is written or shown: the viewer's private 7FD1 elements go, decoded colour is
// labelled RGB, planar configuration and icon pixel data are made consistent, and the
// patient, study, series and image values the viewer shows replace those in the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/dicom/dicom_elements.h"

// The viewer's values of one image, as its model holds them. Absent parts end the
// preparation early (with the steps before done).
struct SObjectPreparationValues {
  bool hasSlice = false;
  int colourKind = 0;          // 2: colour decoded by the viewer
  int bitsPerPixel = 0;        // of the slice's pixel buffer
  std::optional<std::wstring> displayPhotometric;  // the display record's attribute
  std::wstring modality;       // the image's modality as text

  bool hasStudyContext = false;  // study with its information, patient and study records
  struct {
    std::wstring name, id, history, comments;
    SDateTime birth{0.0, SDateTime::INVALID};
    std::optional<std::wstring> sex, size, weight;
  } patient;
  struct {
    SDateTime dateTime{0.0, SDateTime::INVALID};
    std::wstring accession, description, institution, referringPhysician, studyUid;
  } study;
  bool fullSeries = false;
  struct {
    SDateTime dateTime{0.0, SDateTime::INVALID};
    std::wstring description, contrast, bodyPart, fieldOfView, number, uid, laterality,
        frameOfReference;
  } series;
  bool hasImageAttributes = false;
  std::wstring imagePosition, originalImageNumber;
  std::wstring bValueText;
};

// The operations on CTN objects the series code works through; one per process, never
// destroyed. Forwards to the element functions.
class CZorBllGlobalFunctionsInterface {
 public:
  virtual bool RemoveElement(CtnObject* object, std::uint32_t tag) = 0;
  virtual std::int64_t GetElementInt(CtnObject* object, std::uint32_t tag, std::int64_t def) = 0;
  virtual std::wstring GetElementString(CtnObject* object, std::uint32_t tag) = 0;
  virtual bool ReplaceElementString(CtnObject* object, std::uint32_t tag, const std::wstring& text,
                                    const std::wstring& characterSet, bool onlyIfPresent) = 0;
  virtual bool ReplaceElementNumber(CtnObject* object, std::uint32_t tag, std::int64_t value,
                                    unsigned long options) = 0;
  virtual bool HasSequence(CtnObject* object, std::uint32_t tag) = 0;
  // The 8-bit text of an element; none when absent.
  virtual std::optional<std::string> GetElementText(CtnObject* object, std::uint32_t tag) = 0;

 protected:
  ~CZorBllGlobalFunctionsInterface() = default;
};
CZorBllGlobalFunctionsInterface& GetBllGlobalFunctions();

// OB or OW (CTN's codes) for an image's pixel data from its bits per pixel and the stream's
// option word.
int ChoosePixelDataVR(int bitsPerPixel, unsigned long options);

void FillPatientElements(const SObjectPreparationValues& values, CtnObject* object,
                         CZorBllGlobalFunctionsInterface& functions, bool keepTextAttributes);
// keepTextAttributes: the object is shown under its own character set, so its texts stay.
void PrepareDicomObject(const SObjectPreparationValues& values, CtnObject* object,
                        unsigned long options, bool keepTextAttributes);
// (0002,0010) as a UI value of at most 64 characters.
bool SetTransferSyntaxUid(CtnObject* object, const std::string& uid);
