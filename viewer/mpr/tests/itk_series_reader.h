// ITK's GDCM series reader over a folder of DICOM files, kept behind one source.
#pragma once

#include <string>

struct SItkVolume {
  int series = 0;  // series found in the folder
  int size[3] = {0, 0, 0};
  double spacing[3] = {0, 0, 0};
  double origin[3] = {0, 0, 0};
};

// False when ITK reads no volume.
bool ReadSeriesWithItk(const std::string& folder, SItkVolume& out);
