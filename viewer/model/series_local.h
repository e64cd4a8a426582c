// A series read from a folder of DICOM files as a local study: the files' headers become the
// image sections of the series' control data, and each frame keeps the stored values of its
// uncompressed pixel data, so the series can window and measure without the image cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/model/image_envelope.h"
#include "viewer/model/sequence.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

class CBasicConfigFileLoader;

// The envelope of an image the viewer holds itself: a slice for its attributes and geometry
// and the frame's stored values (rows from the top).
class CLocalImageEnvelope : public CImageEnvelope {
 public:
  CLocalImageEnvelope(std::unique_ptr<CImageModel> image, int width, int height,
                      std::vector<std::int32_t> values, double spacing);
  bool IsRealImage() const override { return GetImage() != nullptr; }
  bool HasPixelData() const override { return !m_values.empty(); }
  int GetImageWidth() const override { return m_width; }
  int GetImageHeight() const override { return m_height; }
  std::int64_t GetPixelMemorySize() const override;
  void ReleasePixelMemory() override;
  bool IsReady(int level) const override;
  int GetQualityLevel() const override { return HasPixelData() ? 4 : 0; }
  bool GetRegionRange(const plat::ui::Rect* region, double& minimum, double& maximum) override;
  bool MergeDistribution(const plat::ui::Rect* region, SSeriesPixelDistribution& out) override;
  void ApplyPalette(const SPalette& palette) override;
  SPalette GetImagePalette() const override { return m_palette; }
  std::unique_ptr<IRegionFrame> MakeRegionFrame() override;
  const std::vector<std::int32_t>& Values() const { return m_values; }

 private:
  int m_width;
  int m_height;
  std::vector<std::int32_t> m_values;
  double m_spacing;
  SPalette m_palette{0, 255};
};

// A series whose frames are local image envelopes over the files' pixel data.
class CLocalFolderSequence : public CSequence {
 public:
  explicit CLocalFolderSequence(std::vector<std::vector<std::int32_t>> values = {},
                                std::vector<std::pair<int, int>> sizes = {});

 protected:
  std::unique_ptr<CImageEnvelope> MakeImageEnvelope(std::unique_ptr<CSlice> slice, int index) override;

 private:
  std::vector<std::vector<std::int32_t>> m_values;
  std::vector<std::pair<int, int>> m_sizes;
};

// A local study of one folder: it owns its series and their control data.
class CLocalFolderStudy : public CStudyEnvelope, public CStudyEnvelopeModel {
 public:
  CLocalFolderStudy();
  ~CLocalFolderStudy() override;

  // Reads the files (in the given order) as one series; null when none is a DICOM image.
  // The message names the files that could not be read.
  CSequence* LoadSeries(const std::vector<std::wstring>& files, std::wstring* message = nullptr);
  // The same over the bytes of the files.
  CSequence* LoadSeriesFromMemory(const std::vector<std::string>& images);

  std::wstring GetStudyId() const override { return m_studyId; }
  int GetSeriesCount() const override { return static_cast<int>(m_series.size()); }
  CSequence* GetSeries(int index) const override;
  const std::vector<CSeriesPlaceholder>& GetLayoutPlaceholders() const override { return m_placeholders; }
  void SetLayoutPlaceholders(const std::vector<CSeriesPlaceholder>& p) override { m_placeholders = p; }
  bool GetStudyInfoId(std::wstring& out) const override;

 private:
  std::wstring m_studyId;
  std::vector<std::unique_ptr<CBasicConfigFileLoader>> m_controls;
  std::vector<std::unique_ptr<CSequence>> m_series;
  std::vector<CSeriesPlaceholder> m_placeholders;
};

// The DICOM files of a folder (every regular file), sorted by name.
std::vector<std::wstring> ListFolderFiles(const std::wstring& folder);
