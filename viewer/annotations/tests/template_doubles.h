// Test doubles of the template tests: an in-memory resource store with faults to order, and a
// recorder of the message boxes with the answer to give.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "viewer/annotations/annotation_strings.h"
#include "viewer/annotations/template_store.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/settings/app_settings.h"

namespace annotation_test {

// One recorder serves the whole test program, because Box is static and can reach its state only
// through Get. Messages and answer therefore carry over from one test to the next, and a test that
// counts messages has to call Clear first. The lock is there because boxes may be raised from
// several threads.
struct SMessages {
  std::mutex lock;
  std::vector<std::pair<std::wstring, unsigned int>> shown;
  int answer = 1;
  static SMessages& Get() {
    static SMessages m;
    return m;
  }
  static int Box(const std::wstring& text, unsigned int style) {
    SMessages& m = Get();
    std::lock_guard<std::mutex> hold(m.lock);
    m.shown.emplace_back(text, style);
    return m.answer;
  }
  // Copies the texts under the lock, so the caller can compare them while other threads go on
  // recording.
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::wstring> out;
    for (auto& s : shown) out.push_back(s.first);
    return out;
  }
  // Empties the messages only. The answer stays as last set, so a test that chose a different one
  // must set it back itself.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    shown.clear();
  }
};

// Messages recorded, the right to write common resources as given.
inline void RecordMessages(bool mayWriteCommon = true) {
  SetAnnotationMessageBox(&SMessages::Box);
  // Set on every call, so a fixture that calls this in SetUp restores the right after a test that
  // took it away.
  Config::GetApplication().GetDefaultPermissions().SetWriteToCommon(mayWriteCommon);
}

// Keeps files as text and parses them on each list or load, so what a save wrote is what the next
// refresh sees. One mutex guards files, order and request log; the fault controls are atomics, so
// a test can change them while other threads are listing.
class CMemoryStore : public IAnnotationTemplateStore {
 public:
  // Only LoadList looks at these; loading, saving and deleting work as usual under every fault.
  // STALL_THEN_FAIL just returns 0, and the wait itself comes from stallMs.
  enum EFault { NONE, THROW, GARBAGE, STALL_THEN_FAIL };

  std::atomic<int> fault{NONE};
  std::atomic<int> stallMs{0};
  std::atomic<int> listCalls{0};

  // Stores a template file by name (its "GENERAL" section names the modalities).
  void Put(const std::wstring& name, const std::wstring& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[name] = text;
    m_order.push_back(name);
  }
  bool Has(const std::wstring& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_files.count(name) != 0;
  }
  std::wstring File(const std::wstring& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_files.find(name);
    return it == m_files.end() ? L"" : it->second;
  }
  std::vector<std::wstring> Requests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }

  int LoadList(int type, const std::wstring& attributes, std::vector<SResData>& out,
               int scope) override {
    ++listCalls;
    {
      // Logged before the fault is applied, so a failing list request shows up too. The lock ends
      // with this block, which lets other threads use the store during the sleep below.
      std::lock_guard<std::mutex> hold(m_lock);
      m_requests.push_back(L"list " + std::to_wstring(type) + L" " + attributes + L" " +
                           std::to_wstring(scope));
    }
    if (stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs.load()));
    switch (fault.load()) {
      case THROW:
        throw std::runtime_error("store down");
      case STALL_THEN_FAIL:
        return 0;  // the transport gave up
      case GARBAGE:
        return ParseResourceList(L"<html>500 Internal Error</html>\n,,,\n", 3, type, scope, out);
      default:
        break;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const std::wstring& name : m_order) {
      auto it = m_files.find(name);
      // DeleteResource leaves the name in m_order, so a name without a file is a deleted one.
      if (it == m_files.end()) continue;
      CConfigFileLoader file;
      file.LoadControlStream(it->second, false);
      SResData r;
      r.name = r.escapedName = name;
      r.scope = scope;
      r.resourceType = type;
      // Fixed order Name, Modality, ProfileType, whatever attributes were asked for. A file
      // without a Modality gives an empty string.
      r.values = {name, file.GetValue(L"GENERAL", L"Modality").value_or(L""), L"System"};
      out.push_back(r);
      ++n;
    }
    return n;
  }
  bool DeleteResource(const std::wstring& name, int type, int scope) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back(L"delete " + name + L" " + std::to_wstring(type) + L" " +
                         std::to_wstring(scope));
    // Deleting a name that is not stored also succeeds.
    m_files.erase(name);
    return true;
  }
  std::wstring FormatRequest(int type, bool save, int scope, const std::wstring& name) override {
    return (save ? L"save " : L"load ") + std::to_wstring(type) + L" " + std::to_wstring(scope) +
           L" " + name;
  }
  std::unique_ptr<CConfigFileLoader> CreateLoader(int) override {
    return std::make_unique<CConfigFileLoader>();
  }
  bool LoadFile(CConfigFileLoader& loader, const std::wstring& request) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back(request);
    // Undoes FormatRequest. In "load 28 5 A" the scope starts at index 8, the next space is at 9
    // and the name at 10; later spaces belong to the name, so "CT A" survives. This holds for
    // types of at most two digits.
    const std::wstring name = request.substr(request.find(L' ', 8) + 1);
    auto it = m_files.find(name);
    return it != m_files.end() && loader.LoadControlStream(it->second, false);
  }
  bool SaveFile(CConfigFileLoader& loader, const std::wstring& request) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back(request);
    const std::wstring name = request.substr(request.find(L' ', 8) + 1);
    // Tested before the assignment below, which would create the entry. A replaced file keeps its
    // place in the list and a new one goes last.
    if (!m_files.count(name)) m_order.push_back(name);
    m_files[name] = loader.SaveToText();
    return true;
  }

 private:
  std::mutex m_lock;
  std::map<std::wstring, std::wstring> m_files;
  std::vector<std::wstring> m_order;
  std::vector<std::wstring> m_requests;
};

}  // namespace annotation_test
