// References to images, frames and series: keyed items of referenced SOP instances, the
// referenced-SOP sequence that splits multi-frame references per frame and collapses them,
// and the referenced-series sequences.
#pragma once

#include <string>

#include "viewer/dicom/dicom_sequence.h"

struct SReferencedSOPModuleBase : public CDicomModule, public IMappableObject<std::wstring> {
  explicit SReferencedSOPModuleBase(const std::wstring& name = L"SReferencedSOPModuleBase");
  std::wstring GetKey() const override { return referencedSopInstanceUid.Value(); }
  bool IsValid() const override { return true; }
  // (0075,1092) when the private creator is exactly "Tarvix_Yq"; 0 otherwise.
  int GetPrivateReferenceValue() const;

  TDicomString referencedSopClassUid;
  TDicomString referencedSopInstanceUid;
  TDicomString studyInstanceUid;
  TDicomString privateCreator;
  TDicomInt privateReference;
  TDicomInt cellNumber;
};

struct SReferencedSOPModule : public SReferencedSOPModuleBase {
  SReferencedSOPModule();
  bool IsValid() const override;
  // "%s.%d" of the instance UID and the frame; empty without a UID.
  std::wstring GetFrameKey(std::int64_t frame) const;
  // The text before the last "." and the number after it; empty and -1 without a ".".
  std::wstring SplitFrameKey(std::int64_t* frame) const;

  TDicomIntArray referencedFrameNumber;
  TSequenceMap<std::wstring, SReferencedSOPModuleBase> referencedSopSequence;
  bool frameSplit = false;
};

class SReferencedSOPSequence : public TSequenceMap<std::wstring, SReferencedSOPModule> {
 public:
  SReferencedSOPSequence(std::uint32_t tag, CDicomModule* parent);
  bool AddItem(SReferencedSOPModule* item) override { return AddItemFrames(item, 0); }
  // An item with frame numbers becomes one item per frame (keyed by its frame key).
  virtual bool AddItemFrames(SReferencedSOPModule* item, int count);
  // Splits the item of the instance into count frames (0..count-1 when it has none).
  virtual bool AddFrames(const std::wstring& sopInstanceUid, int count);
  virtual bool CheckSplitItems() { return false; }
  // Per-frame items back into one item per instance with a sorted frame list.
  virtual bool CollapseFrames();
};

struct SReferencedSeriesModule : public CDicomModule, public IMappableObject<std::wstring> {
  SReferencedSeriesModule();
  std::wstring GetKey() const override { return seriesInstanceUid.Value(); }
  bool IsValid() const override { return !seriesInstanceUid.IsNull(); }
  TDicomString seriesInstanceUid;
  SReferencedSOPSequence referencedImageSequence;
};

struct SReferencedSeriesModuleSOP : public CDicomModule, public IMappableObject<std::wstring> {
  SReferencedSeriesModuleSOP();
  std::wstring GetKey() const override { return seriesInstanceUid.Value(); }
  bool IsValid() const override { return !seriesInstanceUid.IsNull(); }
  TDicomString seriesInstanceUid;
  SReferencedSOPSequence referencedSopSequence;
};

template <class TSeries>
class TReferencedSeriesSequence : public TCollapsibleSequenceMap<std::wstring, TSeries> {
 public:
  TReferencedSeriesSequence(std::uint32_t tag, CDicomModule* parent)
      : TCollapsibleSequenceMap<std::wstring, TSeries>(tag, parent) {}
  virtual bool ContainsSeries(const std::wstring& seriesUid) const {
    return this->ContainsKey(seriesUid);
  }
  virtual bool ContainsInstance(const std::wstring& seriesUid, const std::wstring& sopUid) const {
    const TSeries* series = this->FindItem(seriesUid);
    return series && References(*series).ContainsKey(sopUid);
  }
  virtual std::wstring FindSeriesOfInstance(const std::wstring& sopUid) const {
    std::vector<std::wstring> keys;
    this->GetKeys(keys);
    for (const auto& key : keys) {
      const TSeries* series = this->FindItem(key);
      if (series && References(*series).ContainsKey(sopUid)) return key;
    }
    return L"";
  }

 private:
  static const SReferencedSOPSequence& References(const SReferencedSeriesModule& s) {
    return s.referencedImageSequence;
  }
  static const SReferencedSOPSequence& References(const SReferencedSeriesModuleSOP& s) {
    return s.referencedSopSequence;
  }
};

using SReferencedSeriesSequence = TReferencedSeriesSequence<SReferencedSeriesModule>;
using SReferencedSeriesSequenceSOP = TReferencedSeriesSequence<SReferencedSeriesModuleSOP>;

// The series item of that UID, created when asked; null for a missing sequence or UID.
SReferencedSeriesModuleSOP* FindOrAddSeries(SReferencedSeriesSequenceSOP* sequence,
                                            const std::wstring& seriesUid, bool create);
