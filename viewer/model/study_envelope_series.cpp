/*
 * Builds an envelope's image series from its study-file section and answers the envelope's
 * questions from the loaded record. ReadFromStudyFile collects the section's values into a
 * creation record and passes it to Load; the getters then read the series info behind General(),
 * so they have nothing to report before a load. AddImage places images by index afterwards.
 */
#include "viewer/model/study_envelope_series.h"

#include <cwchar>

#include "platform/base/format.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/general_sequence.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/modality.h"
#include "viewer/model/study_envelope.h"

CEnvelopeImageSeries::CEnvelopeImageSeries(const SServerZavazuInfo& server) : CSequence(server) {}

bool CEnvelopeImageSeries::ReadFromStudyFile(CControlFileModel& file, CStudyEnvelope& envelope,
                                             int seriesIndex, int counter) {
  // Section names count from one and indexes from zero: seriesIndex 0 reads "SERIES#1".
  CBasicControlSection* section = file.FindSection(plat::Format(L"%s#%d", L"SERIES", seriesIndex + 1));
  if (!section) return false;
  SSeriesCreationRecord record;
  for (int i = 0; i < section->GetCount(); ++i)
    if (auto key = section->GetKey(i)) record.keyValues[*key] = section->GetData(i).value_or(L"");
  record.hasKeyValues = true;
  record.info.texts = record.keyValues;
  record.info.seriesIndex = seriesIndex;
  record.info.seriesOrder = counter;
  record.info.multiFrame = section->GetBoolData(L"MF");
  record.info.modalityCode = StringToModality(section->GetData(L"Modality", L"").c_str());
  record.controlData = &file;
  record.owner = &envelope;
  record.studyId = envelope.GetStudyInstanceText();
  return Load(record);
}

int CEnvelopeImageSeries::GetSeriesIndex() const { return General().GetSeriesInfo().seriesIndex; }

int CEnvelopeImageSeries::GetSeriesNumber() const {
  // A missing or non-numeric text gives 0, so such series sort before those with positive numbers.
  return static_cast<int>(std::wcstol(General().GetSeriesInfo().Text(L"Series Number").c_str(), nullptr, 10));
}

std::wstring CEnvelopeImageSeries::GetUid() const { return General().GetSeriesInfo().Text(L"Series UID"); }

std::wstring CEnvelopeImageSeries::GetSecondUid() const {
  return General().GetSeriesInfo().Text(L"Series Study UID");
}

void CEnvelopeImageSeries::SetDisplayOrder(int order) { General().SeriesInfo().seriesOrder = order; }

CSlice* CEnvelopeImageSeries::AddImage(int index, bool addFlag) {
  (void)addFlag;
  if (index < 0) return nullptr;
  CImageEnvelope* added = nullptr;
  // An index inside the list replaces what is there. Index 4 in a series of two images first
  // appends null placeholders at 2 and 3, then the image at 4.
  if (index < GetCount()) {
    added = ReplaceImage(index, true);
  } else {
    while (GetCount() < index) CSequence::AddImage(nullptr, false);
    added = AppendImage(index);
  }
  return added ? added->GetSlice() : nullptr;
}
