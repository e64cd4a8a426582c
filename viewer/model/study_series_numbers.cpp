/*
 * Finds the highest series number by asking the server, and the kind of a series by reading the
 * study file. The server query builds a request from the loader's connection settings, sends it
 * through the file cache and parses the reply as text. Failures along that way are collected in a
 * report and end as -1 instead of reaching the caller as exceptions. The file lookup is
 * independent of this and makes no request.
 */
#include "viewer/model/study_series_numbers.h"

#include <cstdlib>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/cache/file_cache.h"
#include "viewer/cache/request_url.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/model/image_model.h"
#include "viewer/model/res_store.h"
#include "viewer/model/resource_loader.h"

int GetMaxSeriesNumberFromServer(const std::wstring& studyId) {
  SServerZavazuInfo info = CResStore::GetLoadCtrl();
  CReportError report;
  int result = -1;
  CRequestUrl url;
  url.SetParam(L"Command", L"GetMaxSeriesNumber");
  url.SetParam(L"ncdstudy", studyId);
  // Built outside the try block because the failure report below also quotes these parameters.
  const std::wstring parameters = url.GetUrl();
  try {
    info.objectName = L"studylist" + info.sessionQuery + parameters;
    info.requestType = 24;
    info.requestName = L"studylist";
    // Kinds 2, 3 and 6 stay (a secure kind is never lowered); the others become 2; security
    // levels 1 and 2 raise the kind to 3.
    const int kind = info.transportKind;
    info.transportKind = kind == TRANSPORT_HTTP || kind == TRANSPORT_HTTPS ||
                                 kind == TRANSPORT_I5_ADAPTOR
                             ? kind
                             : TRANSPORT_HTTP;
    info.transportKind = SecureTransportKind(info.transportKind, GetWebSecurityLevel());
    CCacheHold hold(info);
    // Thrown so that a missing cache takes the same path through the report as a failed request.
    if (!hold.Get()) throw CRuntimeException(0, L"Cannot get file cache");
    std::vector<std::uint8_t> reply;
    hold.Get()->Request(L"", reply);
    // A reply that starts with a zero byte counts as empty and leaves the result at -1.
    if (!reply.empty() && reply[0] != 0) {
      // The reply's size is passed along because the bytes need not end in a zero.
      const std::wstring text =
          plat::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
      // Parsing stops at the first character that is not a digit, so "12 series" gives 12.
      result = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
    }
  } catch (CBaseException& e) {
    report.SetError(e);
    result = -1;
  } catch (...) {
    report.Error(0);
    result = -1;
  }
  report.AddContext(L"max_seq_number_from_server() failed. Parameters: %s.", parameters.c_str());
  // A reported error overrides whatever number was read.
  return report.HasError() ? -1 : result;
}

int GetSeriesObjectKind(CControlFileModel& file, int seriesIndex) {
  // The index counts from 0 but section names count from 1, so index 0 looks up "SERIES#1".
  CBasicControlSection* section = file.FindSection(plat::Format(L"%s#%d", L"SERIES", seriesIndex + 1));
  if (!section) return 0;
  const std::wstring type = section->GetData(L"Object Type", L"");
  if (type.empty()) return 0;
  return ObjectKindFromName(type.c_str());
}
