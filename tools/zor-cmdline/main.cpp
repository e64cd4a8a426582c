// zor-cmdline: prints the settings that a viewer command line gives, one "name=value" a line.
// The login's value is never printed (only whether one was given).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/app/cmdline_parser.h"

#ifndef ZOR_VERSION_TEXT
// Converts the arguments to wide strings, runs them through the viewer's own parser and prints the
// settings record that the parser filled. Parsing has two steps, ParseArguments and then
// FinishParsing, and the record is read only after both. The Put overloads give text, numbers and
// flags one common line format. The macro here is a fallback for builds that define no version
// text.
#define ZOR_VERSION_TEXT "0.0"
#endif

namespace {

// The overload is picked by the argument's exact type. A plain int would convert equally well to
// long long or bool and be ambiguous, hence the casts at the calls below.
void Put(const char* name, const std::wstring& value) {
  std::printf("%s=%s\n", name, plat::WideToUtf8(value).c_str());
}
void Put(const char* name, long long value) { std::printf("%s=%lld\n", name, value); }
void Put(const char* name, bool value) { std::printf("%s=%s\n", name, value ? "true" : "false"); }

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the first argument; anywhere else it goes to the parser like any other
  // argument.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    // The macro is joined to its neighbours as adjacent literals, so it must expand to a quoted
    // string.
    std::printf("zor-cmdline " ZOR_VERSION_TEXT "\n");
    return 0;
  }
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Utf8ToWide(argv[i]));
  SCommandLineSettings s;
  CCommandLineServices services;
  CZorCmdLineParser parser(s, services);
  parser.ParseArguments(args);
  parser.FinishParsing(nullptr);

  const SLoadCtrlRecord& c = s.loadCtrl;
  Put("kind", static_cast<long long>(c.m_nKind));
  Put("server", c.m_sServer);
  Put("site", c.m_sSite);
  Put("web_suffix_cut", c.m_bWebSuffixCut);
  Put("image_servlet", c.m_sImageServlet);
  Put("resource_servlet", c.m_sResourceServlet);
  Put("test_servlet", c.m_sTestServlet);
  Put("get_pipe_servlet", c.m_sGetPipeServlet);
  Put("put_pipe_servlet", c.m_sPutPipeServlet);
  // Shows only whether a value is present. The explicit wstring matters: a bare wide-character
  // pointer would convert to bool and print "true" for both cases.
  Put("request_base", std::wstring(c.m_sRequestBase.empty() ? L"" : L"(set)"));
  Put("compression", static_cast<long long>(c.m_nCompression));
  Put("frame_size", static_cast<long long>(c.m_nFrameSize));
  Put("max_speed", static_cast<long long>(c.m_nMaxSpeed));
  // Major and minor are joined as text, so 3 and 10 print as 3.10 and not as a decimal number.
  Put("version", std::to_wstring(c.m_nVersionMajor) + L"." + std::to_wstring(c.m_nVersionMinor));
  Put("display", c.m_bDisplay);
  Put("cache_root", c.m_sCacheRoot);
  Put("current_study", c.m_sCurrentStudy);
  Put("login", std::wstring(c.m_sLogin.empty() ? L"" : L"(given)"));
  Put("encoded_args", c.m_bEncodedArgs);
  Put("web_security", static_cast<long long>(s.webSecurity));
  Put("stage_control", s.app.s_sStageControl);
  Put("requested_quality", static_cast<long long>(s.app.s_nRequestedQuality));
  Put("unfocused", s.app.s_bUnfocused);
  Put("blank", s.app.s_bBlankViewer);
  Put("load_quit", s.app.s_bLoadQuit);
  Put("compare_mode", s.app.s_bCompareMode);
  Put("check_archive", static_cast<long long>(s.app.s_nCheckArchive));
  Put("patients_folder", static_cast<long long>(s.app.s_nPatientsFolder));
  Put("date_format", s.app.s_sDateFormat);
  Put("plugin_owner", s.app.s_sPluginOwner);
  Put("plugin_port", static_cast<long long>(s.app.s_nPluginLinkPort));
  Put("auto_fetch", s.app.s_bAutoFetch);
  Put("layout_file", s.fields.m_sLayoutFile);
  Put("parent_thread", static_cast<long long>(s.fields.m_nParentThreadId));
  Put("parent_process", static_cast<long long>(s.fields.m_nParentProcessId));
  Put("keep_checkout_ms", static_cast<long long>(s.fields.m_nKeepCheckoutInterval));
  Put("app_mode", static_cast<long long>(s.fields.m_nAppMode));
  // Indexes start at 0 and follow the order in the list; with no study arguments no line appears.
  for (std::size_t i = 0; i < s.fields.m_studyArgs.size(); ++i)
    std::printf("study[%zu]=%s\n", i, plat::WideToUtf8(s.fields.m_studyArgs[i]).c_str());
  for (const auto& [label, description] : s.app.s_tagList)
    std::printf("tag=%s:%s\n", plat::WideToUtf8(label).c_str(), plat::WideToUtf8(description).c_str());
  return 0;
}
