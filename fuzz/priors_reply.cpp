// The priors manager's readers of server replies: the reply of one command (chosen by the first
// byte) through the manager's request path and its parser: priors lists with XDS reports and
// remote repositories, notes (either line end), orders, ECG lists, "getpriors" ids, remote
// patient history, archive states and canned notes; then the reading operations, snapshots and
// the copies of what was filed.
//
// Input: one selector byte, then the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/priors/model/priors_mngr.h"

namespace {

class CReplyTransport : public IPriorsTransport {
 public:
  std::vector<std::uint8_t> Request(const SServerZavazuInfo&, const std::string&) override {
    return reply;
  }
  bool RequestStream(const SServerZavazuInfo&, IFileCache::SAsyncRequestListener*) override {
    return false;
  }
  std::vector<std::uint8_t> reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > zorfuzz::kMaxInput) return 0;
  SilentMode = true;
  CReplyTransport transport;
  transport.reply.assign(data + 1, data + size);
  CPriorsMngr manager;
  manager.SetTransport(&transport);
  manager.SetNotePermissions(true, true);
  manager.SetZeroImageFilter({(data[0] & 0x10) != 0, (data[0] & 0x20) != 0, (data[0] & 0x40) != 0});
  SServerZavazuInfo server;
  server.transportKind = TRANSPORT_HTTPS;
  server.server = L"fuzz:1";
  manager.AddServer(server);
  PriorList priors;
  switch (data[0] & 7) {
    case 0: {
      manager.GetPriors(L"S", L"P", L"S", priors);
      manager.GetXdsReports(L"S", priors);
      manager.GetAnatomicRelatedPriors(L"S", L"P", L"S", priors);
      break;
    }
    case 1: {
      NoteList notes;
      manager.GetNotes(L"S", L"P", L"I", server, &notes);
      for (const NotePtr& n : notes) (void)n->GetHeading();
      break;
    }
    case 2: {
      OrderList orders;
      manager.GetOrders(L"S", L"P", L"I", server, &orders);
      for (const OrderPtr& o : orders) (void)o->GetProcedureDateTime();
      break;
    }
    case 3: {
      manager.GetEcgs(L"M", priors);
      CPriorsMngr::CKemoECGSnapShot s;
      manager.TakeKemoSnapshot(s, true);
      (void)manager.GetEcgWarnings();
      break;
    }
    case 4: {
      std::vector<std::wstring> ids;
      std::wstring error;
      manager.GetPriorsByZavazuion(data[0] >> 6, L"V", true, 2, server, error, ids);
      break;
    }
    case 5: {
      std::wstring text;
      plat::TryUtf8ToWide(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), text);
      manager.ParseRemotePriorsReply(text);
      for (int status = 0; status < 4; ++status) (void)manager.GetRepositoryIds(status);
      break;
    }
    case 6:
      (void)manager.UpdateArchiveStatus(L"P", L"S", (data[0] & 8) != 0);
      break;
    default:
      (void)manager.LoadCannedNotes(server);
      break;
  }
  manager.GetPriors(L"S", L"P", L"S", priors);
  CPriorsMngr::CPriorsSnapshot snapshot;
  std::vector<std::wstring> interest;
  for (const PriorPtr& p : priors) {
    interest.push_back(p->GetServerStudyId());
    (void)manager.ClonePriorInStudy(p->GetServerStudyId(), L"S");
    (void)manager.FindPrior(p->GetServerStudyId());
  }
  manager.TakeSnapshot(snapshot, interest, false);
  return 0;
}
