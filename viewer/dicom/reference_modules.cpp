/*
 * Binds the elements of referenced-SOP and referenced-series items to their tags and does the
 * per-frame bookkeeping of the SOP sequence. An item that lists frame numbers is replaced by one
 * item per frame, whose instance UID becomes the map key "uid.frame"; collapsing reverses this and
 * restores a single item with a sorted frame list. The frameSplit flag links the two directions,
 * because a frame key looks just like an ordinary UID.
 */
#include "viewer/dicom/reference_modules.h"

#include <algorithm>
#include <map>

#include "platform/base/format.h"

SReferencedSOPModuleBase::SReferencedSOPModuleBase(const std::wstring& name)
    : CDicomModule(name),
      referencedSopClassUid(DcmTag(0x0008, 0x1150), this),
      referencedSopInstanceUid(DcmTag(0x0008, 0x1155), this),
      studyInstanceUid(DcmTag(0x0020, 0x000D), this),
      privateCreator(DcmTag(0x0075, 0x0010), this),
      privateReference(DcmTag(0x0075, 0x1092), this),
      cellNumber(DcmTag(0x0075, 0x10A1), this) {
  // Written only when set.
  studyInstanceUid.SetEmptyWritten(false);
  privateCreator.SetEmptyWritten(false);
}

// A stored 0 and a missing value both come back as 0, so a caller cannot tell them apart.
int SReferencedSOPModuleBase::GetPrivateReferenceValue() const {
  if (privateCreator.Value() != L"Tarvix_Yq" || privateReference.IsNull()) return 0;
  return privateReference.Value();
}

SReferencedSOPModule::SReferencedSOPModule()
    : SReferencedSOPModuleBase(L"SReferencedSOPModule"),
      referencedFrameNumber(DcmTag(0x0008, 0x1160), this),
      referencedSopSequence(DcmTag(0x0008, 0x1199), this) {}

bool SReferencedSOPModule::IsValid() const {
  return !referencedSopClassUid.IsNull() && !referencedSopInstanceUid.IsNull();
}

std::wstring SReferencedSOPModule::GetFrameKey(std::int64_t frame) const {
  if (referencedSopInstanceUid.IsNull()) return L"";
  return referencedSopInstanceUid.Value() + L"." + std::to_wstring(frame);
}

std::wstring SReferencedSOPModule::SplitFrameKey(std::int64_t* frame) const {
  const std::wstring& uid = referencedSopInstanceUid.Value();
  const std::size_t dot = uid.rfind(L'.');
  if (dot == std::wstring::npos) {
    if (frame) *frame = -1;
    return L"";
  }
  if (frame) *frame = std::wcstoll(uid.c_str() + dot + 1, nullptr, 10);
  return uid.substr(0, dot);
}

SReferencedSOPSequence::SReferencedSOPSequence(std::uint32_t tag, CDicomModule* parent)
    : TSequenceMap<std::wstring, SReferencedSOPModule>(tag, parent) {}

// Takes over the item: it is either stored itself or, when it lists frames, replaced by copies and
// deleted, so the caller must not use the pointer afterwards.
bool SReferencedSOPSequence::AddItemFrames(SReferencedSOPModule* item, int) {
  if (!item) return false;
  // AddFrames already holds this lock when it calls here, which is why the mutex must be
  // recursive.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (item->referencedFrameNumber.IsNull() || item->referencedFrameNumber.Value().empty())
    return TSequenceMap::AddItem(item);
  for (std::int64_t frame : item->referencedFrameNumber.Value()) {
    auto* one = new SReferencedSOPModule;
    // GetKey returns the instance UID, so writing the frame key there gives each frame its own
    // place in the map.
    one->referencedSopInstanceUid.Set(item->GetFrameKey(frame));
    one->frameSplit = true;
    auto copy = [](const auto& from, auto& to) {
      if (from.IsNull())
        to.SetNull(true);
      else
        to.Set(from.Value());
    };
    copy(item->referencedSopClassUid, one->referencedSopClassUid);
    copy(item->privateCreator, one->privateCreator);
    copy(item->cellNumber, one->cellNumber);
    copy(item->privateReference, one->privateReference);
    TSequenceMap::AddItem(one);
  }
  delete item;
  return true;
}

bool SReferencedSOPSequence::AddFrames(const std::wstring& sopInstanceUid, int count) {
  if (sopInstanceUid.empty() || count == 0) return false;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  SReferencedSOPModule* item = FindItem(sopInstanceUid);
  if (!item) return false;
  // Frames already listed take precedence over count; otherwise a count of 3 gives frames 0, 1 and
  // 2.
  if (item->referencedFrameNumber.Value().empty())
    for (int f = 0; f < count; ++f) item->referencedFrameNumber.Append(f);
  // The item has to leave the map before AddItemFrames deletes it, or the map would keep a
  // dangling pointer.
  DetachItem(sopInstanceUid);
  return AddItemFrames(item, count);
}

bool SReferencedSOPSequence::CollapseFrames() {
  std::vector<std::wstring> keys;
  GetKeys(keys);
  std::map<std::wstring, SReferencedSOPModule*> first;  // base UID -> the group's first item
  std::vector<std::pair<std::wstring, SReferencedSOPModule*>> rekey;  // old key, item
  std::vector<std::wstring> remove;
  for (const std::wstring& key : keys) {
    SReferencedSOPModule* item = FindItem(key);
    if (!item || !item->frameSplit) continue;
    std::int64_t frame = -1;
    const std::wstring base = item->SplitFrameKey(&frame);
    // The map still files the item under its old key after this, so the key is remembered for the
    // steps below.
    item->referencedSopInstanceUid.Set(base);
    auto it = first.find(base);
    if (it == first.end()) {
      first.emplace(base, item);
      item->frameSplit = false;
      item->referencedFrameNumber.Append(frame);
      rekey.emplace_back(key, item);
    } else if (!it->second->referencedFrameNumber.Contains(frame)) {
      it->second->referencedFrameNumber.Append(frame);
      remove.push_back(key);
    }
  }
  // Keys are text, in which "1.2.10" comes before "1.2.2", so frames need not have arrived in
  // numeric order.
  for (auto& [base, item] : first) item->referencedFrameNumber.Sort();
  for (const std::wstring& key : remove) RemoveItem(key);
  for (auto& [oldKey, item] : rekey) {
    DetachItem(oldKey);
    // The base version is called on purpose: the item lists frames again, and the overriding
    // AddItem would split it once more.
    TSequenceMap::AddItem(item);
  }
  return true;
}

SReferencedSeriesModule::SReferencedSeriesModule()
    : CDicomModule(L"SReferencedSeriesModule"),
      seriesInstanceUid(DcmTag(0x0020, 0x000E), this),
      referencedImageSequence(DcmTag(0x0008, 0x1140), this) {}

SReferencedSeriesModuleSOP::SReferencedSeriesModuleSOP()
    : CDicomModule(L"SReferencedSeriesModuleSOP"),
      seriesInstanceUid(DcmTag(0x0020, 0x000E), this),
      referencedSopSequence(DcmTag(0x0008, 0x1199), this) {}

SReferencedSeriesModuleSOP* FindOrAddSeries(SReferencedSeriesSequenceSOP* sequence,
                                            const std::wstring& seriesUid, bool create) {
  if (!sequence || seriesUid.empty()) return nullptr;
  if (SReferencedSeriesModuleSOP* found = sequence->FindItem(seriesUid)) return found;
  if (!create) return nullptr;
  auto* item = new SReferencedSeriesModuleSOP;
  item->seriesInstanceUid.Set(seriesUid);
  if (!sequence->AddItem(item)) return nullptr;
  return sequence->FindItem(seriesUid);
}
