// The helpers behind every place that writes displayed images to files: the save request, the
// file names and paths it gives, and the picture names of print pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum ImageFileFormat : int {
  IMAGE_FORMAT_BMP = 1,
  IMAGE_FORMAT_JPEG = 2,
  IMAGE_FORMAT_TIFF = 3,
  IMAGE_FORMAT_DICOM = 4,
  IMAGE_FORMAT_AVI = 5,
};

// "bmp", "jpg", "tif", "dcm", "avi"; null for another code.
const wchar_t* GetImageFormatExtension(int format);

// A picture writer: the caller renders 24-bit RGB rows (first row on top) and saves them.
class IImageWriter {
 public:
  virtual ~IImageWriter() = default;
  // 0 on success.
  virtual int Save(const std::uint8_t* rgb, int width, int height, const std::wstring& path) = 0;
};
// BMP (24-bit), JPEG (quality 90) or uncompressed TIFF; null for DICOM, AVI and other codes.
std::unique_ptr<IImageWriter> CreateImageWriter(int format);

// Removes the trailing run of characters that all occur in the set.
std::wstring TrimRightChars(const std::wstring& text, const std::wstring& characters);

struct SImageIndex {
  int seriesIndex = -1;
  int seriesNumber = 0;
  std::wstring seriesSuffix;
  int imageIndex = 0;
  int frame = 0;
  bool useName = false;
  std::wstring name;
};

// Which series indices the study has.
class ISaveSeriesSource {
 public:
  virtual ~ISaveSeriesSource() = default;
  virtual bool HasSeries(int seriesIndex) = 0;
};

class CSaveCtrl {
 public:
  CSaveCtrl();

  // Removes the first map entry with that code; true when one was removed.
  bool RemoveFormat(int format);

  std::wstring rootFolder;
  std::wstring subFolder;
  std::wstring header;
  int format = IMAGE_FORMAT_JPEG;
  bool createSubFolder = false;
  std::vector<SImageIndex> images;
  ISaveSeriesSource* series = nullptr;
  bool aviPerSeries = false;
  // Display text ("Bitmap (*.bmp)") and code, in code order.
  std::vector<std::pair<std::wstring, int>> formats;
};

class CImageNameListBase {
 public:
  virtual ~CImageNameListBase() = default;
  std::vector<std::wstring> paths;
  std::vector<std::wstring> names;
  std::vector<std::wstring> displayNames;
  // Ends with a separator.
  std::wstring folder;
};

// Names of count pictures of a print page: under path, or a new temporary picture of the
// per-user temporary folder.
class CImageNameList : public CImageNameListBase {
 public:
  CImageNameList(int count, int format, const std::wstring& label, const wchar_t* path);
};

// Names of the images of a save request. The header, series suffixes and own names are file
// name components (never separators); a sub-folder that would leave the root gives no names.
class CImageNameListSave : public CImageNameListBase {
 public:
  explicit CImageNameListSave(const CSaveCtrl& request);
};
