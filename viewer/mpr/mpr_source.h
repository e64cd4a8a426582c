// A loaded series as the MPR workspace opens it: its images with stored values through the
// cube's source face, the stack check of the print module's stack information, and the image
// type of its first image.
#pragma once

#include <memory>
#include <string>

#include "viewer/model/volume_source.h"
#include "viewer/mpr/mpr_workspace.h"

class CSequence;

// The stack check of a source: steps that go back, the regular test, per-slice slopes.
void CheckMprStack(const C3dSequenceSource& source, bool testRegular, S3dSeriesCheck& check);

class CMprSequenceSource : public IMprSourceSeries {
 public:
  // uid stands for the series' identifier when it has none (a folder read as a series).
  explicit CMprSequenceSource(const CSequence& series, const std::wstring& uid = {});

  int GetSliceCount() const override { return m_source.GetSliceCount(); }
  const I3dSourceSlice* GetSlice(int index) const override { return m_source.GetSlice(index); }
  const void* GetStudy() const override { return m_source.GetStudy(); }
  std::wstring GetSeriesUid() const override { return m_source.GetSeriesUid(); }
  int GetModality() const override { return m_source.GetModality(); }
  void CheckStack(bool testRegular, S3dSeriesCheck& check) const override {
    m_source.CheckStack(testRegular, check);
  }
  bool IsOriginalPrimary() const override { return m_originalPrimary; }
  // The first image's type as recorded ("ORIGINAL\PRIMARY\AXIAL"; empty when unknown).
  const std::wstring& ImageType() const { return m_imageType; }

 private:
  C3dSequenceSource m_source;
  bool m_originalPrimary = false;
  std::wstring m_imageType;
};
