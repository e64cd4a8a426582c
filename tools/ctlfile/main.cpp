// ctlfile: local control files and server resources as the viewer reads and writes them.
//
//   ctlfile dump FILE                       the file's sections as the loader saves them
//   ctlfile save IN OUT [--utf16]           reads IN and saves it to OUT (UTF-8, or UTF-16LE)
//   ctlfile get  SERVER-OPTIONS --type T --name N [--profile P]      a server resource
//   ctlfile put  SERVER-OPTIONS --type T --name N [--profile P] FILE saves FILE as the resource
//   ctlfile session SERVER-OPTIONS          logs in and shows the session (never the password)
//
// SERVER-OPTIONS: --server HOST:PORT [--ca FILE] [--version MAJOR.MINOR] (HTTPS). The login
// (user ":" password [":" institution]) comes from the environment variable ZOR_LOGIN, never
// from the command line.
#include <cstdio>
#include <map>
#include <string>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/session_info.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ctlfile dump FILE | save IN OUT [--utf16]\n"
               "       ctlfile get|put|session --server HOST:PORT [--ca FILE] [--version M.N]\n"
               "               [--type T --name N [--profile P]] [FILE]\n"
               "(the login comes from ZOR_LOGIN)\n");
  return 2;
}

void Print(CConfigFileLoader& loader) {
  CControlMemFile out;
  loader.Save(&out, true);
  std::fwrite(out.Bytes().data(), 1, out.Bytes().size(), stdout);
}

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
    unsigned major = 2, minor = 5;
    std::sscanf(opt["--version"].c_str(), "%u.%u", &major, &minor);
    info.majorVersion = static_cast<int>(major);
    info.minorVersion = static_cast<int>(minor);
  }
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
    if (a == "--utf16")
      opt[a] = "1";
    else if (a.rfind("--", 0) == 0 && i + 1 < argc)
      opt[a] = argv[++i];
    else
      rest.push_back(a);
  }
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
    if (file.Open(plat::Utf8ToWide(rest[1]), L"wb") != 0 ||
        !loader.Save(&file, !opt.count("--utf16"))) {
      std::fprintf(stderr, "ctlfile: cannot write %s\n", rest[1].c_str());
      return 1;
    }
    return 0;
  }
  if (command != "get" && command != "put" && command != "session") return Usage();
  if (!LogIn(opt)) {
    std::fprintf(stderr, "ctlfile: the session could not be loaded\n");
    return 1;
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
  if (!opt.count("--type") || !opt.count("--name")) return Usage();
  const std::wstring type = plat::Utf8ToWide(opt["--type"]);
  const std::wstring name = plat::Utf8ToWide(opt["--name"]);
  const std::wstring profile = opt.count("--profile") ? plat::Utf8ToWide(opt["--profile"]) : L"";
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  CConfigFileLoader loader(info);
  if (command == "get") {
    if (!loader.LoadControlFile(CResStore::FormatResourceRequest(type, false, profile, name), false,
                                false)) {
      std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(loader.GetLastLoadError()).c_str());
      return 1;
    }
    Print(loader);
    return 0;
  }
  if (rest.size() != 1) return Usage();
  CConfigFileLoader local;
  if (!local.LoadControlFile(plat::Utf8ToWide(rest[0]), false, false)) {
    std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(local.GetLastLoadError()).c_str());
    return 1;
  }
  for (int i = 0; i < local.GetSectionCount(); ++i)
    if (CBasicControlSection* s = local.CBasicConfigFileLoader::GetSection(i))
      loader.InternalAddSection(s->Copy());
  if (!loader.Save(
          CResStore::FormatResourceRequest(type, true, profile.empty() ? L"1" : profile, name),
          false)) {
    std::fprintf(stderr, "ctlfile: %s\n", plat::WideToUtf8(loader.GetLastLoadError()).c_str());
    return 1;
  }
  return 0;
}
