// priors: a patient's history as the viewer reads it, and the edits the viewer sends.
//
//   priors history SERVER-OPTIONS --study ID [--patient KEY] [--remote [--zlib]]
//       the studies (newest first) with their notes and orders; --remote also asks the
//       enterprise archive for the remote history and prints its repositories
//   priors note-add SERVER-OPTIONS --study ID --prior ID --type N --text TEXT
//   priors note-hide SERVER-OPTIONS --study ID --prior ID --note ID
//   priors order-detach SERVER-OPTIONS --study ID --prior ID --order ID
//   priors online SERVER-OPTIONS --study ID --prior ID
//   priors documents --server HOST --port PORT --key KEY [--ecg]
//       a document server's list for the key (a study's STUDY_ID, or with --ecg a PATIENT_ID)
//
// SERVER-OPTIONS: --server HOST:PORT [--ca FILE] (HTTPS). The login comes from ZOR_LOGIN, the
// document server's "LOGIN:PASSWORD" from ZOR_DOCUMENT_LOGIN. Nothing printed carries a session
// id or a password.
#include <cstdio>
#include <map>
#include <string>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/date_time.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/priors/model/document_mngr.h"
#include "viewer/priors/model/priors_mngr.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: priors history --server HOST:PORT [--ca FILE] --study ID [--patient KEY]\n"
               "                      [--remote [--zlib]]\n"
               "       priors note-add|note-hide|order-detach|online --server HOST:PORT [--ca FILE]\n"
               "              --study ID --prior ID [--type N --text TEXT] [--note ID] [--order ID]\n"
               "       priors documents --server HOST --port PORT --key KEY [--ecg]\n"
               "(the login comes from ZOR_LOGIN, a document server's from ZOR_DOCUMENT_LOGIN)\n");
  return 2;
}

std::string U8(const std::wstring& text) { return plat::WideToUtf8(text); }

// Gives "-" for a date that is not valid or can't be split into parts, so that the tab-separated
// columns keep their places. Month and day are padded: 5 March 2024 reads 2024-03-05.
std::string DateText(const DateValue& value) {
  plat::TimeParts parts;
  if (value.status != DateStatus::valid || !PartsFromDate(value.date, parts)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", parts.year, parts.month, parts.day);
  return text;
}

// Prepares everything the session request relies on and then sends it: first the transport
// settings and the cache creator, then the server entry, and LoadFromServer last. False means
// either that --server is missing or that the session did not load.
bool LogIn(std::map<std::string, std::string>& opt) {
  if (!opt.count("--server")) return false;
  STransportSettings settings;
  if (opt.count("--ca")) settings.caFile = opt["--ca"];
  SetTransportSettings(settings);
  InstallLibCurlCacheCreator();
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTPS;
  info.server = plat::Utf8ToWide(opt["--server"]);
  plat::GetEnv(L"ZOR_LOGIN", info.login);
  info.memoryMode = 0;
  CResStore::SetLoadCtrl(info);
  SilentMode = true;
  return s_session_info.LoadFromServer();
}

// The remote-history reply: its <PatientHistory> block goes to the manager.
struct SHistoryListener : IFileCache::SAsyncRequestListener {
  explicit SHistoryListener(CPriorsMngr& m) : SAsyncRequestListener(4096), manager(m) {}
  // The reply arrives in pieces and a tag may be split between two of them, so the pieces are only
  // collected here and searched once the reply is complete.
  bool OnData(int count) override {
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
    return true;
  }
  void OnComplete() override {
    // Cuts out what lies between the tags. The opening tag is 16 characters long: with a at 10 and
    // b at 40 the block starts at 26 and is 40 - 10 - 16 = 14 long. If a tag is missing or they
    // come in the wrong order, nothing is parsed.
    const std::size_t a = text.find("<PatientHistory>"), b = text.find("</PatientHistory>");
    if (a != std::string::npos && b != std::string::npos && b > a)
      result = manager.ParseRemotePriorsReply(plat::Utf8ToWide(text.substr(a + 16, b - a - 16)));
  }
  CPriorsMngr& manager;
  std::string text;
  // Stays -1 until a whole block has been parsed; main takes a negative value as no remote
  // history.
  int result = -1;
};

void PrintHistory(CPriorsMngr& manager, const std::wstring& study) {
  PriorList priors;
  manager.GetPriors(study, L"", study, priors);
  for (const PriorPtr& p : priors) {
    std::wstring state;
    p->GetArchiveStatusText(state);
    std::printf("study %s\t%s\t%s\t%s\tarchive %d %s\n", U8(p->GetServerStudyId()).c_str(),
                DateText(p->GetStudyDate()).c_str(), U8(p->GetModality()).c_str(),
                U8(p->GetStudyId()).c_str(), p->GetArchiveStatus(), U8(state).c_str());
    // Declared inside the loop, as orders is, so each prior starts with an empty list.
    NoteList notes;
    manager.GetNotesForPrior(*p, &notes);
    for (const NotePtr& n : notes)
      std::printf("  note %s\ttype %d\t%s\t%s\t%s\n", U8(n->GetNoteId()).c_str(), n->GetType(),
                  DateText(n->GetCreated()).c_str(), U8(n->GetCreator()).c_str(),
                  U8(n->GetBody()).c_str());
    OrderList orders;
    manager.GetOrdersForPrior(*p, &orders);
    for (const OrderPtr& o : orders)
      std::printf("  order %s\t%s\t%s\n", U8(o->GetServerOrderId()).c_str(),
                  DateText(o->GetProcedureDateTime()).c_str(), U8(o->GetProcedureDescription()).c_str());
  }
  PriorList ecgs;
  // The patient id is taken from the first prior, so without priors no ECG is asked for. The guard
  // is needed because front() on an empty list is undefined. Warnings and XDS reports are still
  // printed.
  if (!priors.empty()) manager.GetEcgs(priors.front()->GetPatientId(), ecgs);
  for (const PriorPtr& e : ecgs)
    std::printf("ecg %s\t%s\n", DateText(e->GetStudyDate()).c_str(), U8(e->GetStatus()).c_str());
  for (const std::wstring& w : manager.GetEcgWarnings()) std::printf("ecg warning %s\n", U8(w).c_str());
  PriorList xds;
  manager.GetXdsReports(study, xds);
  for (const PriorPtr& x : xds)
    std::printf("xds %s\t%s\n", DateText(x->GetStudyDate()).c_str(), U8(x->GetStudyId()).c_str());
}

// Works without LogIn: the document server has its own address, port and login. Here --server is
// the host alone, with the port in its own option.
int Documents(std::map<std::string, std::string>& opt) {
  if (!opt.count("--server") || !opt.count("--port") || !opt.count("--key")) return Usage();
  CDMSDocumentMngr reports;
  CECGDocumentMngr ecg;
  // Both managers exist and the reference picks one. The cast gives the two branches a common base
  // type, without which the conditional would not compile.
  CDocumentMngr& mngr = opt.count("--ecg") ? static_cast<CDocumentMngr&>(ecg) : reports;
  std::wstring login;
  plat::GetEnv(L"ZOR_DOCUMENT_LOGIN", login);
  // Splits at the first colon, so "user:a:b" gives the login "user" and the password "a:b".
  // Without a colon, substr takes the whole text as the login and the password is empty.
  const std::size_t colon = login.find(L':');
  mngr.SetServerSettings(plat::Utf8ToWide(opt["--server"]), plat::Utf8ToWide(opt["--port"]),
                         login.substr(0, colon),
                         colon == std::wstring::npos ? L"" : login.substr(colon + 1));
  DocList docs;
  mngr.GetDocuments(plat::Utf8ToWide(opt["--key"]), &docs);
  // An empty list alone doesn't show a failure, since a key may have no documents; the manager's
  // own flag tells the two apart.
  if (!mngr.LastFetchSucceeded()) {
    std::fprintf(stderr, "priors: %s\n", U8(mngr.GetStatusMessage()).c_str());
    return 1;
  }
  for (const DocPtr& d : docs)
    std::printf("document %s\t%s\t%s\t%s\n", U8(d->GetDocId()).c_str(), DateText(d->GetDate()).c_str(),
                U8(d->GetType()).c_str(), U8(d->GetTitle()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> opt;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // These three take no value and only their presence is tested later. Any other name with two
    // dashes takes the next argument as its value, and a repeated option keeps the last one.
    if (a == "--remote" || a == "--zlib" || a == "--ecg")
      opt[a] = "1";
    else if (a.rfind("--", 0) == 0 && i + 1 < argc)
      opt[a] = argv[++i];
    else
      return Usage();
  }
  // Handled before the checks on --study and before LogIn, neither of which applies to a document
  // server.
  if (command == "documents") return Documents(opt);
  if (command != "history" && command != "note-add" && command != "note-hide" &&
      command != "order-detach" && command != "online")
    return Usage();
  // The command and its ids are checked before LogIn, so a call without them ends without
  // contacting the server.
  if (!opt.count("--study") || (command != "history" && !opt.count("--prior"))) return Usage();
  if (!LogIn(opt)) {
    std::fprintf(stderr, "priors: the session could not be loaded\n");
    return 1;
  }
  CPriorsMngr& manager = CPriorsMngr::GetInstance();
  // GetLoadCtrl returns the server entry that LogIn stored, so this has to follow a successful
  // login.
  manager.AddServer(CResStore::GetLoadCtrl());
  manager.SetNotePermissions(true, true);
  const std::wstring study = plat::Utf8ToWide(opt["--study"]);
  if (command == "history") {
    if (opt.count("--remote")) {
      SHistoryListener inner(manager);
      // zipped passes the reply on to inner and holds only its address, so inner is declared first
      // and outlives it.
      IFileCache::SAsyncZippedRequestListener zipped(&inner);
      zipped.compressed = opt.count("--zlib") > 0;
      CPriorsMngr::sPriorRequestParameters request;
      request.studyId = study;
      request.key = study;
      request.listener = &zipped;
      manager.RequestRemotePriors(request);
      // Read directly after the request, which therefore has to be complete when
      // RequestRemotePriors returns.
      if (inner.result < 0) {
        std::fprintf(stderr, "priors: no remote history\n");
        return 1;
      }
    }
    PrintHistory(manager, study);
    // Asks for status 0 to 3 one after the other, so the repositories are printed grouped by
    // status.
    if (opt.count("--remote"))
      for (int status = 0; status < 4; ++status)
        for (const SRepositoryEntry& r : manager.GetRepositoryIds(status))
          std::printf("repository %s\tstatus %d\texams %d\n", U8(r.id).c_str(), r.status, r.examCount);
    return 0;
  }

  PriorList priors;
  // The list itself is not used again; the call has the manager get the study's priors before
  // FindPriorInStudy looks for one of them.
  manager.GetPriors(study, L"", study, priors);
  PriorPtr prior = manager.FindPriorInStudy(plat::Utf8ToWide(opt["--prior"]), study);
  if (!prior) {
    std::fprintf(stderr, "priors: no such prior\n");
    return 1;
  }
  // Becomes true only through a successful edit, so a note or order id that matches nothing also
  // ends in the failure message.
  bool ok = false;
  if (command == "note-add") {
    if (!opt.count("--type") || !opt.count("--text")) return Usage();
    // A type that is no number is sent as 0.
    ok = manager.AddNote(*prior, std::atoi(opt["--type"].c_str()), plat::Utf8ToWide(opt["--text"]));
  } else if (command == "note-hide") {
    NoteList notes;
    manager.GetNotesForPrior(*prior, &notes);
    for (const NotePtr& n : notes)
      if (n->GetNoteId() == plat::Utf8ToWide(opt["--note"])) ok = manager.HideNote(*prior, *n);
  } else if (command == "order-detach") {
    OrderList orders;
    manager.GetOrdersForPrior(*prior, &orders);
    for (const OrderPtr& o : orders)
      if (o->GetServerOrderId() == plat::Utf8ToWide(opt["--order"])) ok = manager.DetachOrder(*prior, *o);
  } else {
    // The command was checked against the list above, so only "online" can arrive here.
    ok = manager.BringOnline(*prior);
  }
  if (!ok) {
    std::fprintf(stderr, "priors: the server command failed\n");
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
