// ctlfile: local control files and server resources as the viewer reads and writes them.
//
//   ctlfile dump FILE                       the file's sections as the loader saves them
//   ctlfile save IN OUT [--utf16]           reads IN and saves it to OUT (UTF-8, or UTF-16LE)
//   ctlfile get  SERVER-OPTIONS --type T --name N [--profile P]      a server resource
//   ctlfile put  SERVER-OPTIONS --type T --name N [--profile P] FILE saves FILE as the resource
//   ctlfile session SERVER-OPTIONS          logs in and shows the session (never the password)
//   ctlfile list SOURCE --type N [--profile P] [--attributes A,B]    a resource list
//   ctlfile recommended SERVER-OPTIONS [--type N] --modality M [--series N] [--matching TEXT]
//           [--screen X,Y,C]                the recommended resources (type 8 by default)
//   ctlfile delete SOURCE --type N --name X [--profile P]            deletes a resource
//   ctlfile doctypes SERVER-OPTIONS         the server's document types
//   ctlfile lookup SERVER-OPTIONS (--accession A | --uid U | --ids A,B [--kind K]) [--priors]
//           [--status]                      the server's study ids, archive states and priors
//   ctlfile hp FILE --monitors N            loads a protocol, fits it to N monitors, prints it
//
// SOURCE: SERVER-OPTIONS, or --folder DIR for a local resource folder. Profiles by number: 0
// System, 1 Private, 2 Group, 4 System without shadowed entries, 5 any.
//
// SERVER-OPTIONS: --server HOST:PORT [--ca FILE] [--version MAJOR.MINOR] (HTTPS). The login
// (user ":" password [":" institution]) comes from the environment variable ZOR_LOGIN, never
// from the command line.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/hanging_protocol.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

// Returns 2, which keeps wrong usage apart from a failed operation, where the commands return 1.
int Usage() {
  std::fprintf(stderr,
               "usage: ctlfile dump FILE | save IN OUT [--utf16]\n"
               "       ctlfile get|put|session|list|recommended|delete|doctypes|lookup\n"
               "               --server HOST:PORT [--ca FILE] [--version M.N] | --folder DIR\n"
               "               [--type T --name N [--profile P]] [FILE]\n"
               "       ctlfile hp FILE --monitors N\n"
               "(the login comes from ZOR_LOGIN; see the source for each command's options)\n");
  return 2;
}

// Saves into memory first and writes by size, so the bytes reach stdout exactly as the loader
// produced them.
void Print(CConfigFileLoader& loader) {
  CControlMemFile out;
  loader.Save(&out, true);
  std::fwrite(out.Bytes().data(), 1, out.Bytes().size(), stdout);
}

// Prepares the transport and loads the session; every command that talks to a server depends on
// it. The settings and the creator for connections must be in place before LoadFromServer, the
// first step that needs them. Without --server it fails before touching anything.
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
  if (opt.count("--version")) {
    // Parts that cannot be read keep these values: "--version 3" gives 3.5, and "3.1" gives 3.1.
    unsigned major = 2, minor = 5;
    std::sscanf(opt["--version"].c_str(), "%u.%u", &major, &minor);
    info.majorVersion = static_cast<int>(major);
    info.minorVersion = static_cast<int>(minor);
  }
  // Sets the server and login that later calls of CResStore work with; main reads them back for
  // get and put.
  CResStore::SetLoadCtrl(info);
  SilentMode = true;
  return s_session_info.LoadFromServer();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::map<std::string, std::string> opt;
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // These three take no value and are stored as "1". Any other word starting with two dashes
    // takes the next word as its value, whatever that is, and a repeated option keeps the last
    // one. As the very last word it has no value and lands in `rest`, where dump, save, hp and put
    // then count one file too many.
    if (a == "--utf16" || a == "--priors" || a == "--status")
      opt[a] = "1";
    else if (a.rfind("--", 0) == 0 && i + 1 < argc)
      opt[a] = argv[++i];
    else
      rest.push_back(a);
  }
  // Both commands work on local files only and finish before any login.
  if (command == "dump" || command == "save") {
    if (rest.size() != (command == "dump" ? 1u : 2u)) return Usage();
    CConfigFileLoader loader;
    if (!loader.LoadControlFile(plat::Utf8ToWide(rest[0]), true, false)) {
      std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(loader.GetLastLoadError()).c_str());
      return 1;
    }
    if (command == "dump") {
      Print(loader);
      return 0;
    }
    CControlDiskFile file;
    // Open returns 0 on success, and Save runs only after that. Its flag means UTF-8, so it is the
    // opposite of --utf16.
    if (file.Open(plat::Utf8ToWide(rest[1]), L"wb") != 0 ||
        !loader.Save(&file, !opt.count("--utf16"))) {
      std::fprintf(stderr, "ctlfile: cannot write %s\n", rest[1].c_str());
      return 1;
    }
    return 0;
  }
  if (command == "hp") {
    if (rest.size() != 1 || !opt.count("--monitors")) return Usage();
    CConfigFileLoader file;
    if (!file.LoadControlFile(plat::Utf8ToWide(rest[0]), false, true)) {
      std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(file.GetLastLoadError()).c_str());
      return 1;
    }
    CHangingProtocol protocol;
    // The loader is passed as the resource file interface, which the protocol uses both for
    // loading and for saving.
    if (!protocol.Load(static_cast<Config::IResourceFile*>(&file))) {
      std::fprintf(stderr, "ctlfile: %s is no hanging protocol\n", rest[0].c_str());
      return 1;
    }
    protocol.FitToMonitorCount(std::atoi(opt["--monitors"].c_str()));
    // A fresh loader receives the fitted protocol, so the output holds only what the protocol
    // itself saves and nothing left over from the input.
    CConfigFileLoader out;
    protocol.Save(static_cast<Config::IResourceFile*>(&out));
    Print(out);
    return 0;
  }
  // Only these two commands can work on a local folder; the others need a server.
  const bool store = command == "list" || command == "delete";
  // Three outcomes: a local folder needs no login, an unknown command ends in the usage text
  // before any connection is made, and everything else must log in first.
  if (store && opt.count("--folder")) {
    SServerZavazuInfo local;
    local.transportKind = TRANSPORT_LOCAL_FILES;
    CResStore::SetLoadCtrl(local);
    CResStore::SetLocalResourceFolder(plat::Utf8ToWide(opt["--folder"]));
    SilentMode = true;
  } else if (command != "get" && command != "put" && command != "session" && !store &&
             command != "recommended" && command != "doctypes" && command != "lookup") {
    return Usage();
  } else if (!LogIn(opt)) {
    std::fprintf(stderr, "ctlfile: the session could not be loaded\n");
    return 1;
  }
  // The fallback applies only when the option is absent. A value that is no number becomes 0.
  auto number = [&opt](const char* key, int fallback) {
    return opt.count(key) ? std::atoi(opt[key].c_str()) : fallback;
  };
  // Prints one line for each entry, the escaped name first and the values joined by commas:
  // "name=a,b". An entry without values ends at the equals sign.
  auto printList = [](const std::vector<CResStore::SResData>& list) {
    for (const CResStore::SResData& e : list) {
      std::string line = plat::WideToUtf8(e.identity.escapedName) + "=";
      for (std::size_t i = 0; i < e.values.size(); ++i)
        line += (i ? "," : "") + plat::WideToUtf8(e.values[i]);
      std::printf("%s\n", line.c_str());
    }
  };
  if (command == "list") {
    if (!opt.count("--type")) return Usage();
    std::vector<CResStore::SResData> list;
    const std::wstring attributes = plat::Utf8ToWide(opt["--attributes"]);
    // Without --profile the list covers any profile, number 5.
    CResStore::LoadList(number("--type", 0),
                        opt.count("--attributes") ? attributes.c_str() : nullptr, list,
                        number("--profile", 5));
    printList(list);
    return 0;
  }
  if (command == "delete") {
    if (!opt.count("--type") || !opt.count("--name")) return Usage();
    // Unlike list, delete defaults to the private profile, number 1, so leaving the option out
    // does not reach into other profiles.
    if (!CResStore::DeleteResource(plat::Utf8ToWide(opt["--name"]), number("--type", 0),
                                   number("--profile", 1))) {
      std::fprintf(stderr, "ctlfile: the resource could not be deleted\n");
      return 1;
    }
    return 0;
  }
  if (command == "recommended") {
    if (!opt.count("--modality")) return Usage();
    int x = 0, y = 0, c = 0;
    // True only when all three numbers were read; "10,20" gives 2 and does not count as a screen.
    const bool screen =
        opt.count("--screen") && std::sscanf(opt["--screen"].c_str(), "%d,%d,%d", &x, &y, &c) == 3;
    // Three parts joined into one query: the series, the screen and the free matching text. A
    // missing --series counts as 0, and a missing --matching as empty text.
    const std::wstring query =
        CResStore::FormatSeriesMatchQuery(plat::Utf8ToWide(opt["--modality"]),
                                          number("--series", 0), L"", true) +
        CResStore::FormatStartupLayoutQuery(x, y, c, !screen) +
        CResStore::FormatMatchingString(plat::Utf8ToWide(opt["--matching"]));
    std::vector<CResStore::SResData> list;
    // An empty result prints nothing and still ends with exit code 0.
    CResStore::GetRecommended(number("--type", 8), query, list);
    printList(list);
    return 0;
  }
  if (command == "doctypes") {
    std::vector<std::wstring> types;
    if (!CResStore::GetDocTypes(types)) {
      std::fprintf(stderr, "ctlfile: no document types\n");
      return 1;
    }
    for (const std::wstring& t : types) std::printf("%s\n", plat::WideToUtf8(t).c_str());
    return 0;
  }
  if (command == "lookup") {
    std::vector<std::wstring> ids;
    // A plain translation from one number to study ids uses the two direct calls. As soon as
    // priors or states are wanted, or only --ids is given, the general request below is used.
    if (opt.count("--accession") && !opt.count("--priors") && !opt.count("--status")) {
      ids = CResStore::ZavazuionNumber2StudyId(plat::Utf8ToWide(opt["--accession"]));
    } else if (opt.count("--uid") && !opt.count("--priors") && !opt.count("--status")) {
      ids = CResStore::StudyInstanceUID2StudyId(plat::Utf8ToWide(opt["--uid"]));
    } else {
      CResStore::SGetPriorsParams params;
      params.reportFailures = false;
      // The kind and the text chosen next must follow the same order, accession before uid before
      // ids. If they differed, numbers would be sent under the wrong kind. --kind counts only for
      // --ids.
      params.idKind = opt.count("--accession") ? 1 : opt.count("--uid") ? 2 : number("--kind", 0);
      const std::wstring list = plat::Utf8ToWide(opt.count("--accession") ? opt["--accession"]
                                                 : opt.count("--uid")     ? opt["--uid"]
                                                                          : opt["--ids"]);
      // Splits at commas and drops empty parts. For "A,,B" the parts start at 0, 2 and 3; the
      // second is empty and skipped, and the next start, 5, lies past the size of 4 and ends the
      // loop. Empty text passes through once and adds nothing.
      for (std::size_t p = 0; p <= list.size();) {
        std::size_t e = list.find(L',', p);
        if (e == std::wstring::npos) e = list.size();
        if (e > p) params.ids.push_back(list.substr(p, e - p));
        p = e + 1;
      }
      params.wantPriors = opt.count("--priors") > 0;
      params.wantArchiveStatus = opt.count("--status") > 0;
      const bool found = CResStore::Acc2NCDPriors(params);
      // What came back is printed even if the request as a whole reports nothing found; only the
      // exit code tells the difference.
      for (const auto& s : params.studies)
        std::printf("study %s %d\n", plat::WideToUtf8(s.studyId).c_str(), s.archiveState);
      for (const auto& s : params.priors)
        std::printf("prior %s %d\n", plat::WideToUtf8(s.studyId).c_str(), s.archiveState);
      return found ? 0 : 1;
    }
    for (const std::wstring& id : ids) std::printf("%s\n", plat::WideToUtf8(id).c_str());
    // No study id at all counts as a failure, so a script can test the exit code.
    return ids.empty() ? 1 : 0;
  }
  if (command == "session") {
    std::printf(
        "AccountName=%s\nFullName=%s\nInstitution=%s\nQpacsID=%s\nSessionID=%s\n"
        "WebSessionID=%s\n",
        plat::WideToUtf8(s_session_info.GetAccountName()).c_str(),
        plat::WideToUtf8(s_session_info.GetFullName()).c_str(),
        plat::WideToUtf8(s_session_info.GetInstitution()).c_str(),
        plat::WideToUtf8(s_session_info.GetQpacsID()).c_str(),
        plat::WideToUtf8(s_session_info.GetSessionID()).c_str(),
        plat::WideToUtf8(s_session_info.GetWebSessionID()).c_str());
    return 0;
  }
  // Only get and put come this far.
  if (!opt.count("--type") || !opt.count("--name")) return Usage();
  // Passed on as text here, while list, delete and recommended turn the type into a number.
  const std::wstring type = plat::Utf8ToWide(opt["--type"]);
  const std::wstring name = plat::Utf8ToWide(opt["--name"]);
  const std::wstring profile = opt.count("--profile") ? plat::Utf8ToWide(opt["--profile"]) : L"";
  // Takes over the server and login that LogIn stored, so the loader works with the same session.
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  CConfigFileLoader loader(info);
  if (command == "get") {
    // The second argument of the request is false for reading and true for saving, as in the put
    // below.
    if (!loader.LoadControlFile(CResStore::FormatResourceRequest(type, false, profile, name), false,
                                false)) {
      std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(loader.GetLastLoadError()).c_str());
      return 1;
    }
    Print(loader);
    return 0;
  }
  if (rest.size() != 1) return Usage();
  // The file is read by a loader of its own, so the one for the server starts empty and holds just
  // what is to be saved.
  CConfigFileLoader local;
  if (!local.LoadControlFile(plat::Utf8ToWide(rest[0]), false, false)) {
    std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(local.GetLastLoadError()).c_str());
    return 1;
  }
  // Copies are added, so the two loaders do not share sections. The call names the base class to
  // use its version of GetSection, and an index without a section is skipped.
  for (int i = 0; i < local.GetSectionCount(); ++i)
    if (CBasicControlSection* s = local.CBasicConfigFileLoader::GetSection(i))
      loader.InternalAddSection(s->Copy());
  // Without --profile the resource is saved to profile 1, the private one. A get passes the empty
  // profile on as it is.
  if (!loader.Save(
          CResStore::FormatResourceRequest(type, true, profile.empty() ? L"1" : profile, name),
          false)) {
    std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(loader.GetLastLoadError()).c_str());
    return 1;
  }
  return 0;
}
