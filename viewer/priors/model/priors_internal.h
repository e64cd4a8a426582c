// What the manager's sources share: records that hold their reply file, texts, limits.
#pragma once

#include <memory>
#include <string>

#include "viewer/model/config_file_loader.h"
#include "viewer/model/prior_study.h"

// A prior-study record made from a reply section: it keeps the reply (its fields are read from
// the section) for as long as it lives.
class CHeldPrior : public CPriorStudy {
 public:
  std::shared_ptr<CConfigFileLoader> reply;
  CBasicControlSection* section = nullptr;
};

namespace priors_internal {

constexpr unsigned kLockTimeoutMs = 60000;

// A record that keeps its reply alive.
template <class T>
std::shared_ptr<T> Hold(std::unique_ptr<T> record, std::shared_ptr<CConfigFileLoader> reply) {
  return std::shared_ptr<T>(record.release(), [reply](T* p) { delete p; });
}

// A prior record over section `name` of the reply; null when the section is missing.
std::shared_ptr<CPriorStudy> MakePrior(const std::shared_ptr<CConfigFileLoader>& reply,
                                       const SServerZavazuInfo& server, int index, int kind);

std::wstring LoadText(unsigned id);
std::wstring Trim(const std::wstring& text);
// A counted number of sections, bounded by the sections the file has.
int SectionLimit(CConfigFileLoader& file, int count);

}  // namespace priors_internal
