// The DICOM attribute mapping: the process-wide registry of the functions that turn a key (a
// DICOM tag, group in the upper and element in the lower 16 bits, or a made-up key) into the
// display text of an image's attribute. The start-up reply's "mapping" section names some of
// them; the rest are built in. A key without a function gives the element's own text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "viewer/foundation/sync.h"

class CMetaData;

// (metadata or null, key, the caller's 1-based frame number or null) → text, empty when
// nothing applies.
using MappingFunction = std::wstring (*)(const CMetaData* metadata, std::uint32_t key,
                                         const int* frame);

// The start-up reply's "mapping" section, as its reader (the start-up request listener) holds
// it.
class IMappingSection {
 public:
  virtual int GetCount() const = 0;
  virtual std::wstring GetKeyText(int index) const = 0;
  // None when the entry names no function.
  virtual std::optional<std::wstring> GetFunctionName(int index) const = 0;

 protected:
  ~IMappingSection() = default;
};

// A COM failure code raised as an exception.
class CComErrorException : public std::runtime_error {
 public:
  explicit CComErrorException(HRESULT hr);
  HRESULT Error() const { return m_hr; }

 private:
  HRESULT m_hr;
};

class CMappingManager {
 public:
  // Created on the first call (thread-safe), destroyed at process exit.
  static CMappingManager* GetInstance();

  // Rebuilds the function map from the section and the built-in keys. An entry without a
  // function name is skipped with a trace; the built-in keys are still set, and
  // CComErrorException (E_FAIL) is thrown afterwards.
  void Initialize(const IMappingSection& section);
  // The key's function text (the element's own text for a key without function); empty
  // without metadata. A function configured under an unknown name throws std::runtime_error
  // "No Such Mapping Function.".
  std::wstring GetMappedValue(const CMetaData* metadata, std::uint32_t key, const int* frame);
  // The companion time key of a date key; false for other keys and dates without one.
  bool GetTimeKeyForDate(std::uint32_t dateKey, std::uint32_t& timeKey) const;
  // The keys that have a function, ascending.
  std::vector<std::uint32_t> GetMappedKeys();

  // The function of a configured name (exact case); MapUnknownFunction for any other name.
  static MappingFunction FunctionOfName(const std::wstring& name);
  // Blanks removed, then hexadecimal with an optional "0x"; 0xFFFFFFFF for any other text.
  static std::uint32_t ParseKeyText(const std::wstring& text);

 private:
  CMappingManager();

  CSync m_sync;
  std::map<std::uint32_t, MappingFunction> m_functions;
  std::map<std::uint32_t, std::uint32_t> m_dateToTime;
  std::uint32_t m_extraTimeKeys[2];
};

// The mapping functions, by the names the mapping section and the built-in keys give them.
namespace AttributeMapping {
std::wstring map_buildStringFilter(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring map_getNumericValue(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring map_isDocument(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring map_getSUVbw(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring map_setOverlayType(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapUnknownFunction(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapDate(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapTime(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapFrameRate(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapLossyCompression(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapCorrectionsApplied(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapPhotometricInterpretation(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapCountsSource(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapContrastAgentFlag(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapContrastAgentText(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapPixelSpacing(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring GetVOIAttribute(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring GetImageLaterality(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring MapViewCode(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring GetPatientOrientation(const CMetaData* m, std::uint32_t key, const int* frame);
std::wstring GetImageOrientation(const CMetaData* m, std::uint32_t key, const int* frame);
}  // namespace AttributeMapping
