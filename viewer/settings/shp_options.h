// The per-modality switches of smart hanging protocols: twelve modality codes, each 0 (off) or
// on. One process-wide instance exists from program start.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

class CBasicControlSection;

class CSHPOptions {
 public:
  CSHPOptions();

  // The switch of a code; an unknown code is added with 0.
  int Get(const std::wstring& modality);
  void Set(const std::wstring& modality, int value);
  // Reads "CT", "MR", "XA", "US", "DX", "NM", "OT", "PT", "RF" and "CR" where the section has
  // them ("MG" and "PET/CT" keep their values).
  void Load(CBasicControlSection& section);
  // Recomputes the process-wide modality switch for the current study, then writes all twelve.
  void Save(CBasicControlSection& section);

  // The twelve codes in their order.
  static const wchar_t* const kCodes[12];

 private:
  std::mutex m_lock;
  std::map<std::wstring, int> m_switches;
};

CSHPOptions& GetSHPOptions();

// The modalities of the current study (a list separated by ","); installed by the application.
using CurrentStudyModalities = std::function<std::wstring()>;
void SetCurrentStudyModalities(CurrentStudyModalities provider);
