// One displayed image written as a DICOM Part 10 file: the server's header of the image,
// aligned with the viewer's values, with the pixels the viewer holds in place of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/dicom/object_preparation.h"

struct SImageDicomPixels {
  std::vector<std::uint8_t> bytes;  // every frame, one after another
  int bitsPerPixel = 16;            // of the slice's pixel buffer
};

// Reads the header file, prepares it, puts the pixels in, drops private elements when asked
// and writes path (explicit little endian, owner read and write only). False with the
// reason in error; no partial output is left.
bool WriteImageDicomFile(const std::wstring& headerPath, const SObjectPreparationValues& values,
                         const SImageDicomPixels& pixels, bool dropPrivate,
                         const std::wstring& path, std::wstring* error);
