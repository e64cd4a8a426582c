// A save job's image header: the stream imported as a server header (Part 10 with its meta
// group's transfer syntax, else a bare data set), its nested pixel data (icons) compressed as
// fragments, and the fragments counted.
//
// Input: a DICOM stream, with or without the Part 10 preamble.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/export_dicom_file.h"
#include "viewer/dicom/media_compression.h"

namespace {

int CodecOf(int type) { return type == 12 ? 13 : 15; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  std::string syntax;
  CtnObject object = DicomImportHeader(data, size, &syntax);
  if (!object) return 0;
  CMediaCompression compression(&CodecOf);
  compression.SetType(size % 2 ? IMediaCompression::kJpegBaseline : IMediaCompression::kJpegLossless);
  compression.FinishObject(&object);
  DicomCountFragments(&object);
  DicomCloseObject(&object);
  return 0;
}
