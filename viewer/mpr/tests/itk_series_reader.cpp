/*
 * Reads the first DICOM series of a folder through ITK and keeps its geometry, not its pixels.
 */
#include "viewer/mpr/tests/itk_series_reader.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImage.h>
#include <itkImageSeriesReader.h>

bool ReadSeriesWithItk(const std::string& folder, SItkVolume& out) {
  using Image = itk::Image<short, 3>;
  try {
    auto names = itk::GDCMSeriesFileNames::New();
    // Must precede the folder scan: files sharing a series UID but differing in, say, rows or
    // columns then count as separate series.
    names->SetUseSeriesDetails(true);
    names->SetDirectory(folder);
    const auto& uids = names->GetSeriesUIDs();
    out.series = int(uids.size());
    if (uids.empty()) return false;
    auto reader = itk::ImageSeriesReader<Image>::New();
    reader->SetImageIO(itk::GDCMImageIO::New());
    reader->SetFileNames(names->GetFileNames(uids.front()));
    // File reading happens here, so a failure throws before any geometry is copied, with
    // out.series already set.
    reader->Update();
    const Image* image = reader->GetOutput();
    const auto size = image->GetLargestPossibleRegion().GetSize();
    for (int i = 0; i < 3; ++i) {
      out.size[i] = int(size[unsigned(i)]);
      out.spacing[i] = image->GetSpacing()[unsigned(i)];
      out.origin[i] = image->GetOrigin()[unsigned(i)];
    }
    return true;
  } catch (const itk::ExceptionObject&) {
    return false;
  }
}
