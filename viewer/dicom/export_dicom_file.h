// One image of a save job written as a DICOM Part 10 file: the server's header of the image,
// aligned with the viewer's values, with the loaded pixels (compressed when asked and the image
// allows it), in explicit VR little endian, or in implicit VR when the header came so with
// private elements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/dicom/media_compression.h"
#include "viewer/dicom/object_preparation.h"

struct SExportDicomImage {
  std::vector<std::uint8_t> header;  // the server's header, a Part 10 stream or a bare data set
  SObjectPreparationValues values;   // what the viewer holds of the image
  const std::uint8_t* pixels = nullptr;  // every frame, one after another
  std::uint64_t pixelSize = 0;
  int bitsAllocated = 16;  // of the slice's pixel buffer
  int frameCount = 1;      // frames of the image
  SMediaImageFacts facts;  // the compression's view of the image
  // The patient, study, series and image attributes of the data model (with the job's
  // write-model-attributes flag); none: nothing is written.
  std::function<void(CtnObject* object)> writeModelAttributes;
};

struct SExportDicomOptions {
  bool compress = false;
  bool convert = true;  // through the outside converter ("+te")
  bool writeModelAttributes = false;
  bool removePrivate = false;  // with writeModelAttributes
  // The compression of one file; none: files are written uncompressed.
  std::function<std::unique_ptr<IMediaCompression>()> createCompression;
  // The converter program (DCMTK's dcmconv) and its wait in milliseconds.
  std::string converter = "dcmconv";
  std::uint32_t converterWaitMs = 300000;
};

struct SExportDicomResult {
  std::uint64_t exportSize = 0;
  std::string transferSyntax;
  std::wstring sopClassUid;
};

// Writes target (owner read and write only). The working file is target, or target + "_"
// when the converter runs; no working file is left behind on failure. False with the
// reason in error (empty where the step has no text of its own: header, import, pixels).
bool CreateExportDicomFile(const SExportDicomImage& image, const SExportDicomOptions& options,
                           const std::wstring& target, SExportDicomResult* result,
                           std::wstring* error);

// Imports a header buffer (checked first): a Part 10 stream with the transfer syntax of its meta
// group, else a bare little-endian data set; null when it cannot be read.
CtnObject DicomImportHeader(const std::uint8_t* bytes, std::size_t length,
                            std::string* transferSyntax);
