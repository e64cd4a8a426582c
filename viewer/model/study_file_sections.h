// Study-file sections the study envelope reads apart from its series: key-image note sections
// merged by identity, the enterprise repositories and the associated servers. The prior-studies
// manager, which keeps the repositories and servers, sits above the data model and is reached
// through IPriorStudiesRegistry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"

class CControlFileModel;
class CBasicControlSection;
class CControlSection;

class IPriorStudiesRegistry {
 public:
  virtual ~IPriorStudiesRegistry() = default;
  virtual void AddRepository(const std::wstring& repositoryId, const std::wstring& status) = 0;
  // A server the manager already lists is ignored by it.
  virtual void AddServer(const SServerZavazuInfo& server) = 0;
};

// Sections without a valid identity ("CreationDate" as a US date and time, "Owner", "Title"
// and the study text, all present) pass on in their order; the others by identity, in key
// order: a group of two or more becomes one new section (named like its first) whose values
// are the members' values joined by "|" over the union of their non-empty keys. New sections
// go to owned.
std::vector<CBasicControlSection*> MergeKeyObjectSections(
    const std::vector<CBasicControlSection*>& sections, const std::wstring& studyText,
    std::vector<std::unique_ptr<CControlSection>>& owned);

// "REPOSITORY#n" for n up to "REPOSITORY_COUNT" of "ENTERPRISE": those with "STATUS" and
// "REPOSITORY_ID".
void ParseRepositories(CControlFileModel& file, IPriorStudiesRegistry& registry);
// The viewer's own server, then every non-empty value of "Associated Servers" as a server
// name on a copy of the load-control record.
void ParseAssociatedServers(CControlFileModel& file, IPriorStudiesRegistry& registry);
