// The resume record that tells a filter where an interrupted transfer may continue, and
// ResetAll, which resets every object of a map and empties it.
//
// A resume record is 12 bytes: bytes 0 and 1 must be non-zero, and at least one of byte 2,
// the first position value (bytes 4-7) and the second (bytes 8-11, both little-endian) must
// be non-zero for the record to count. The meaning of the single bytes belongs to the filters
// and pins that fill the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "tessal/base/resettable.h"
#include "tessal/base/zor_unknown.h"

namespace tsl {

struct SMediaType;

inline constexpr std::size_t kResumeRecordSize = 12;

// {EB724918-9676-42AC-AC19-F5ABD3B80A96}
extern const IID IID_IResumableFilter;

struct IResumableFilter : XUnknown {
  // Null clears the record; always 0.
  virtual HRESULT SetResumeRecord(const std::uint8_t* record) = 0;
  // 0 with the record copied (when out is given) while one is held, else 1.
  virtual HRESULT GetResumeRecord(std::uint8_t* out) = 0;
  // Supplied by each resumable filter: resume a pin from a record, and fill the resume record
  // of a media type that a pin offers.
  virtual HRESULT ResumePin(const std::uint8_t* record, IUnknown* pin) = 0;
  virtual HRESULT FillResumeRecord(SMediaType* mediaType, IUnknown* pin) = 0;

 protected:
  ~IResumableFilter() = default;
};

// The record holder; the containing filter supplies XUnknown and the last two operations.
class CResumable : public IResumableFilter {
 public:
  HRESULT SetResumeRecord(const std::uint8_t* record) override;
  HRESULT GetResumeRecord(std::uint8_t* out) override;

  virtual ~CResumable() = default;
  // IResumableFilter and IID_IUnknown give this face; else E_NOINTERFACE; E_POINTER for null.
  virtual HRESULT QueryResumableInterface(REFIID iid, void** out);

  // True when the record passes the test above.
  static bool IsValidRecord(const std::uint8_t* record);

 private:
  bool m_bValid = false;
  std::uint8_t m_record[kResumeRecordSize] = {};
};

// Drops the reference and resets the object when it is resettable.
void ResetAndRelease(IUnknown* object);

// Resets every object of the map (in key order), drops the map's references and empties it.
// The mapped type is a pointer to an IUnknown-derived interface holding one reference.
template <class Key, class Object, class Compare, class Alloc>
void ResetAll(std::map<Key, Object*, Compare, Alloc>& objects) {
  for (auto& entry : objects) {
    Object* object = entry.second;
    entry.second = nullptr;
    if (object) ResetAndRelease(object);
  }
  objects.clear();
}

}  // namespace tsl
