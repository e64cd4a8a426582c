/*
 * Prepares study-file sections that are not series. Key-image notes are grouped by creation date,
 * owner, title and study text, and groups of several become one joined section; repositories and
 * server names are handed to a registry. The functions keep no state, and the merge returns plain
 * pointers into both its input and the owned vector, so the caller must keep both alive while
 * using the result.
 */
#include "viewer/model/study_file_sections.h"

#include <map>
#include <set>
#include <tuple>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"

namespace {

// The map key of a group. The date is compared first, so groups come out oldest first.
struct SIdentity {
  double date;
  std::wstring owner;
  std::wstring title;
  std::wstring study;
  bool operator<(const SIdentity& o) const {
    return std::tie(date, owner, title, study) < std::tie(o.date, o.owner, o.title, o.study);
  }
};

// Fills out before it tests the values; the caller must not use out when the answer is false.
bool IdentityOf(CBasicControlSection& section, const std::wstring& studyText, SIdentity& out) {
  const std::wstring created = section.GetData(L"CreationDate", L"");
  const DateValue date = ParseDateTime(created.c_str());
  out.owner = section.GetData(L"Owner", L"");
  out.title = section.GetData(L"Title", L"");
  out.study = studyText;
  out.date = date.date;
  return date.status == DateStatus::valid && !out.owner.empty() && !out.title.empty() &&
         !out.study.empty();
}

}  // namespace

std::vector<CBasicControlSection*> MergeKeyObjectSections(
    const std::vector<CBasicControlSection*>& sections, const std::wstring& studyText,
    std::vector<std::unique_ptr<CControlSection>>& owned) {
  std::vector<CBasicControlSection*> out;
  std::map<SIdentity, std::vector<CBasicControlSection*>> groups;
  for (CBasicControlSection* section : sections) {
    if (!section) continue;
    SIdentity id;
    if (IdentityOf(*section, studyText, id))
      groups[id].push_back(section);
    else
      out.push_back(section);
  }
  for (auto& [id, members] : groups) {
    if (members.size() == 1) {
      out.push_back(members.front());
      continue;
    }
    // The union of the members' non-empty keys, in the sections' key order.
    std::set<std::wstring, ControlKeyLess> keys;
    for (CBasicControlSection* m : members) {
      std::vector<std::wstring> k;
      m->GetKeyVector(k);
      for (const std::wstring& key : k)
        if (!key.empty()) keys.insert(key);
    }
    auto merged = std::make_unique<CControlSection>(members.front()->GetName());
    for (const std::wstring& key : keys) {
      std::wstring value;
      // A separator is written even for a member without the key, so positions keep matching the
      // members: "A", nothing, "C" becomes "A||C".
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) value += L'|';
        value += members[i]->GetData(key, L"");
      }
      merged->AddEntry(key, value);
    }
    // Moving the unique_ptr into owned leaves the section in place, so this pointer stays good.
    out.push_back(merged.get());
    owned.push_back(std::move(merged));
  }
  return out;
}

void ParseRepositories(CControlFileModel& file, IPriorStudiesRegistry& registry) {
  CBasicControlSection* enterprise = file.FindSection(L"ENTERPRISE");
  if (!enterprise) return;
  const int count = enterprise->GetIntData(L"REPOSITORY_COUNT");
  // A gap in the numbering or an incomplete section is skipped without ending the loop.
  for (int n = 1; n <= count; ++n) {
    CBasicControlSection* repository = file.FindSection(plat::Format(L"%s%d", L"REPOSITORY#", n));
    if (!repository || !repository->NodeExsist(L"STATUS") ||
        !repository->NodeExsist(L"REPOSITORY_ID"))
      continue;
    registry.AddRepository(repository->GetData(L"REPOSITORY_ID", L""),
                           repository->GetData(L"STATUS", L""));
  }
}

void ParseAssociatedServers(CControlFileModel& file, IPriorStudiesRegistry& registry) {
  // Registered before the section is looked for, so it is listed even when the file names no
  // servers.
  registry.AddServer(CResStore::GetLoadCtrl());
  CBasicControlSection* servers = file.FindSection(L"Associated Servers");
  if (!servers) return;
  std::vector<ControlNode> nodes;
  servers->GetNodes(nodes);
  for (const ControlNode& node : nodes) {
    if (node.GetValue().empty()) continue;
    // Each name goes on a new copy, which leaves the load-control record itself unchanged.
    SServerZavazuInfo server = CResStore::GetLoadCtrl();
    server.server = node.GetValue();
    registry.AddServer(server);
  }
}
