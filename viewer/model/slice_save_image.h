// A loaded slice as an image of the export's save job: its loading and change events, its
// pixels and description (the slice's format), its thumbnail; the header comes from a
// download the owner supplies (the header loader's one-image form, or a test's).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "viewer/dicom/save_sequence.h"

class CSlice;

class CSliceSaveImage : public ISaveJobImage {
 public:
  using HeaderDownload = std::function<bool(CSlice& slice, const std::wstring& path, std::wstring* error)>;
  // first, second: the numbers the export names the file by.
  CSliceSaveImage(CSlice* slice, HeaderDownload download, int first, int second);
  ~CSliceSaveImage() override;

  void GetPositionNumbers(int* first, int* second) const override;
  bool HasSlice() const override { return m_slice != nullptr; }
  // Loads at the slice's full level; false without a slice.
  bool StartLoading(std::function<void()> onChanged) override;
  void StopLoading() override;
  bool IsFullyLoaded() const override;
  std::uint64_t LoadProgress() const override;
  bool DownloadHeader(const std::wstring& path, std::wstring* error) override;
  bool GetExportImage(SExportDicomImage* image) override;
  bool WriteThumbnail(const std::wstring& path, bool* noPixels) override;

 private:
  static void Changed(void* context, CSlice* slice, bool loaded);

  CSlice* m_slice;
  HeaderDownload m_download;
  int m_first, m_second;
  std::mutex m_lock;
  std::function<void()> m_onChanged;
  bool m_listening = false;
  std::vector<std::uint8_t> m_pixels;
};
