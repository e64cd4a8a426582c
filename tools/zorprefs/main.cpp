// zorprefs: the user preferences as the viewer loads and stores them.
//
//   zorprefs show SOURCE                          the records, section by section
//   zorprefs set  SOURCE SECTION KEY VALUE        sets one field through its record, saves
//
// SOURCE: --file PATH (a local preferences file), or --server HOST:PORT [--ca FILE] (HTTPS;
// the login, user ":" password [":" institution], comes from the environment variable
// ZOR_LOGIN, never from the command line).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "viewer/commands/preference_sections.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_services.h"
#include "viewer/model/session_info.h"
#include "viewer/settings/scroll_options.h"
#include "viewer/settings/user_preferences.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zorprefs show (--file PATH | --server HOST:PORT [--ca FILE])\n"
               "       zorprefs set  (--file PATH | --server HOST:PORT [--ca FILE]) SECTION KEY "
               "VALUE\n(the login comes from ZOR_LOGIN)\n");
  return 2;
}

bool Connect(std::map<std::string, std::string>& opt, CUserPreferences& prefs) {
  SilentMode = true;
  SServerZavazuInfo info;
  info.memoryMode = 0;
  if (opt.count("--file")) {
    info.transportKind = TRANSPORT_LOCAL_FILES;
    CResStore::SetLoadCtrl(info);
    prefs.SetLocalFile(plat::Utf8ToWide(opt["--file"]));
    return true;
  }
  if (!opt.count("--server")) return false;
  STransportSettings settings;
  if (opt.count("--ca")) settings.caFile = opt["--ca"];
  SetTransportSettings(settings);
  InstallLibCurlCacheCreator();
  info.transportKind = TRANSPORT_HTTPS;
  info.server = plat::Utf8ToWide(opt["--server"]);
  info.majorVersion = 3;
  plat::GetEnv(L"ZOR_LOGIN", info.login);
  CResStore::SetLoadCtrl(info);
  return s_session_info.LoadFromServer();
}

// A section as its record writes it.
void Print(const std::wstring& name, IPreferenceSection& record) {
  CBasicControlSection section;
  record.Write(section);
  std::printf("[%s]\n", plat::WideToUtf8(name).c_str());
  std::vector<ControlNode> nodes;
  section.GetNodes(nodes);
  for (const ControlNode& node : nodes)
    std::printf("%s=%s\n", plat::WideToUtf8(node.GetKey()).c_str(),
                plat::WideToUtf8(node.GetValue()).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command != "show" && command != "set") return Usage();
  std::map<std::string, std::string> opt;
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && i + 1 < argc)
      opt[a] = argv[++i];
    else
      rest.push_back(a);
  }
  if (rest.size() != (command == "set" ? 3u : 0u)) return Usage();
  CUserPreferences prefs;
  if (!Connect(opt, prefs)) {
    std::fprintf(stderr, "zorprefs: the session could not be loaded\n");
    return 1;
  }
  InstallResourceServices();
  InstallPreferenceSections(prefs);
  if (!prefs.Load()) {
    std::fprintf(stderr, "zorprefs: %s\n", plat::WideToUtf8(prefs.LastError()).c_str());
    if (command == "show") return 1;  // a set starts from the start values
  }
  const std::vector<CUserPreferences::SSection> sections = prefs.GetSections();
  if (command == "show") {
    for (const CUserPreferences::SSection& s : sections)
      if (s.record) Print(s.name, *s.record);
    return 0;
  }
  const std::wstring name = plat::Utf8ToWide(rest[0]);
  for (const CUserPreferences::SSection& s : sections) {
    if (!s.record || !plat::EqualNoCase(s.name, name)) continue;
    // The field goes through the record's own reading of its section.
    CBasicControlSection section;
    s.record->Write(section);
    section.AddEntry(plat::Utf8ToWide(rest[1]), plat::Utf8ToWide(rest[2]));
    s.record->Read(section);
    if (!prefs.SaveAll()) {
      std::fprintf(stderr, "zorprefs: %s\n", plat::WideToUtf8(prefs.LastError()).c_str());
      return 1;
    }
    Print(s.name, *s.record);
    return 0;
  }
  std::fprintf(stderr, "zorprefs: no record owns the section \"%s\"\n", rest[0].c_str());
  return 1;
}
