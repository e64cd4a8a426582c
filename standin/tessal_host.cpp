#include "standin/tessal_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/com/activation.h"
#include "platform/media/share_mount.h"
#include "platform/net/http_server.h"
#include "standin/archive.h"
#include "standin/config.h"
#include "standin/error.h"
#include "tessal/base/com_helpers.h"
#include "tessal/channels/http_server_channel.h"
#include "tessal/dicomparser/parser_component.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/network_source.h"
#include "tessal/graph/resolvers.h"
#include "tessal/server/tessal_config.h"
#include "tessal/streamserver/tessalhost.h"

namespace standin {

namespace {

constexpr DWORD kConnectionInvalid = 1229;  // ERROR_CONNECTION_INVALID

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Widens char by char without decoding, so it suits plain ASCII such as UIDs, addresses and share
// names.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The archive information retriever over the stand-in's index: a study's images as paths
// "<share>\<relative path>" on the node, which the share table maps to the archive folder.
std::shared_ptr<const Archive> g_retrieverArchive;
// The class factory is a plain function with no argument for the archive, so Start leaves it in
// the global above and CreateRetriever picks it up, both under this lock.
std::mutex g_retrieverLock;

class ArchiveRetriever final : public tsl::IRkInfoRetriever {
 public:
  // The count starts at zero; the creator must call AddRef before anything can call Release.
  explicit ArchiveRetriever(std::shared_ptr<const Archive> archive) : m_archive(std::move(archive)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == tsl::IID_IRkInfoRetriever) {
      *out = static_cast<tsl::IRkInfoRetriever*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  // The four automation methods exist only to fill the interface; QueryInterface does not offer
  // them under an id of their own.
  HRESULT GetTypeInfoCount(unsigned*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned, unsigned, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, wchar_t**, unsigned, unsigned, std::int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(std::int32_t, REFIID, unsigned, std::uint16_t, void*, void*, void*,
                 unsigned*) override {
    return E_NOTIMPL;
  }
  // The index is already in memory, so Connect and SetUp have nothing to open and just report
  // result 0.
  HRESULT Connect(wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, void*,
                  tsl::RkErrorCallback, std::int32_t* result) override {
    if (result) *result = 0;
    return S_OK;
  }
  HRESULT SetUp(std::int32_t* result) override {
    if (result) *result = 0;
    return S_OK;
  }
  // Despite the name it works synchronously: path is called once per image, in series order,
  // before the method returns. The strings passed to it are temporaries that end with each call,
  // so the callback must copy what it keeps. An unknown study is reported through error and result
  // as 2, while the HRESULT stays S_OK.
  HRESULT getFilePathAsyncEx(const wchar_t* study, tsl::RkPathCallback path, void* context,
                             tsl::RkErrorCallback error, std::int32_t* result) override {
    if (result) *result = 0;
    if (!study || !path) return E_POINTER;
    const std::string uid = Narrow(study);
    const StudyRecord* record = m_archive->FindStudy(uid);
    // The record's own UID must match exactly, so a record that FindStudy returns for some other
    // spelling counts as not found.
    if (!record || record->uid != uid) {
      if (error) error(2, L"Study not found", context);
      if (result) *result = 2;
      return S_OK;
    }
    const std::wstring studyUid = Wide(record->uid);
    for (const SeriesRecord& series : record->series)
      for (const ImageRecord& image : series.images) {
        // Index paths use forward slashes and the share path needs backslashes: "a/b.dcm" becomes
        // the share name followed by "\a\b.dcm".
        std::string relative = image.file;
        for (char& c : relative)
          if (c == '/') c = '\\';
        const std::wstring file = Wide(std::string(TessalHost::kShareName) + "\\" + relative);
        path(studyUid.c_str(), Wide(image.sopInstanceUid).c_str(), file.c_str(), L"", L"Disk",
             image.frames, context);
      }
    return S_OK;
  }

 private:
  static std::string Narrow(const wchar_t* w) {
    std::string out;
    for (; *w; ++w) out += static_cast<char>(*w);
    return out;
  }
  std::shared_ptr<const Archive> m_archive;
  std::atomic<ULONG> m_refs{0};
};

HRESULT CreateRetriever(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return E_NOINTERFACE;
  // Taking a copy under the lock keeps the archive alive for this object even if Stop clears the
  // global right after.
  std::shared_ptr<const Archive> archive;
  {
    std::lock_guard<std::mutex> g(g_retrieverLock);
    archive = g_retrieverArchive;
  }
  if (!archive) return E_FAIL;
  auto* r = new (std::nothrow) ArchiveRetriever(std::move(archive));
  if (!r) return E_OUTOFMEMORY;
  // This reference holds the object during the query. On success the count goes 1, 2, 1 and the
  // caller owns the last one; on failure it goes 1, 0 and Release deletes the object.
  r->AddRef();
  const HRESULT hr = r->QueryInterface(iid, out);
  r->Release();
  return hr;
}

}  // namespace

// The front end's request context over an exchange: the body is served from memory, the
// response goes out through the exchange's writer (chunked unless a Content-Length is set).
class TessalHost::Context final : public plat::HttpRequestContext {
 public:
  // Sorts the request headers into the front end's numbered slots, matched without regard to case,
  // and a list of the others. The exchange is kept by reference and must outlive the context.
  explicit Context(TessalExchange& e) : m_e(e) {
    for (const auto& [name, value] : e.headers) {
      int index = -1;
      for (int i = 0; i < plat::kKnownRequestHeaderCount; ++i)
        if (EqualNoCase(name, plat::KnownRequestHeaderName(i))) index = i;
      if (index < 0) {
        m_others.emplace_back(name, value);
        continue;
      }
      std::string& known = m_known[static_cast<size_t>(index)];
      // A repeated header is folded into one value, "a" and "b" giving "a, b". Cookie lines are
      // joined with a semicolon instead, because that is what separates cookie pairs.
      if (!known.empty()) known += index == kCookieIndex ? "; " : ", ";
      known += value;
    }
  }

  std::string Method() const override { return m_e.method; }
  std::string Target() const override { return m_e.target; }
  std::string KnownHeader(int index) const override {
    if (index < 0 || index >= plat::kKnownRequestHeaderCount) return {};
    return m_known[static_cast<size_t>(index)];
  }
  std::vector<std::pair<std::string, std::string>> OtherHeaders() const override {
    return m_others;
  }
  // Hands out the body piece by piece from m_read on. A body of 10 bytes read with a 4-byte buffer
  // gives 4, 4 and 2 bytes, then ERROR_HANDLE_EOF; an empty body gives that at once.
  DWORD ReadBody(void* buffer, size_t count, size_t* got) override {
    if (got) *got = 0;
    if (!got || (!buffer && count)) return ERROR_INVALID_PARAMETER;
    if (IsCancelled()) return kConnectionInvalid;
    if (m_read >= m_e.body.size()) return ERROR_HANDLE_EOF;
    const size_t n = std::min(count, m_e.body.size() - m_read);
    if (n) std::memcpy(buffer, m_e.body.data() + m_read, n);
    m_read += n;
    *got = n;
    return ERROR_SUCCESS;
  }
  void Clear() override {
    m_pending.clear();
    if (!m_headSent) m_headers.clear();
  }
  void DisableBuffering() override { m_buffered = false; }
  DWORD SetHeader(const std::string& name, const std::string& value, bool replace) override {
    // A line break would end the header line early and turn the rest of the value into a line of
    // its own. Once the head is sent, a change could no longer reach the client.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || m_headSent)
      return ERROR_INVALID_PARAMETER;
    if (replace)
      for (auto it = m_headers.begin(); it != m_headers.end();)
        it = EqualNoCase(it->first, name) ? m_headers.erase(it) : it + 1;
    m_headers.emplace_back(name, value);
    return ERROR_SUCCESS;
  }
  // Frames the data, then either keeps it in m_pending or sends it at once, depending on
  // m_buffered. The byte count covers the data alone, not the chunk framing, since Finish compares
  // it with the Content-Length.
  DWORD WriteChunk(const void* data, size_t count) override {
    if (!data && count) return ERROR_INVALID_PARAMETER;
    if (m_failed || IsCancelled()) return kConnectionInvalid;
    // This must return before any framing: in chunked coding a chunk of length zero marks the end
    // of the body.
    if (count == 0) return ERROR_SUCCESS;
    PrepareHead();
    m_bodyBytes += count;
    if (m_chunked) m_pending += ChunkLine(count);
    m_pending.append(static_cast<const char*>(data), count);
    if (m_chunked) m_pending += "\r\n";
    if (m_buffered) return ERROR_SUCCESS;
    return Send(TakeUnsent()) ? ERROR_SUCCESS : kConnectionInvalid;
  }
  // Sends the head even when no body has been written yet, so the client can see the response
  // begin.
  DWORD Flush() override {
    if (m_failed || IsCancelled()) return kConnectionInvalid;
    PrepareHead();
    const std::string unsent = TakeUnsent();
    if (unsent.empty()) return ERROR_SUCCESS;
    return Send(unsent) ? ERROR_SUCCESS : kConnectionInvalid;
  }
  // Can be called from another thread and more than once; only the first call reaches the
  // exchange's cancel. Stop calls this while holding lock_, so cancel must not call back into a
  // host method that takes lock_, or it would deadlock.
  DWORD CancelIo() override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_cancelled) return ERROR_SUCCESS;
      m_cancelled = true;
    }
    // The flag was set under m_lock, so a thread in WaitCancelled either sees it before sleeping
    // or is woken here.
    m_changed.notify_all();
    if (m_e.cancel) m_e.cancel();
    return ERROR_SUCCESS;
  }
  bool WaitCancelled(unsigned ms) override {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_cancelled; });
  }

  // Ends the response. True when the connection may serve another request.
  bool Finish() {
    if (m_failed || IsCancelled()) return false;
    // A response with no body has not built its head yet, so it is built here.
    PrepareHead();
    std::string unsent = TakeUnsent();
    if (m_chunked) unsent += "0\r\n\r\n";
    if (!Send(unsent)) return false;
    // After a wrong length the client could not tell where the next response starts. With 100
    // bytes declared and 60 written, the connection must not be used again.
    if (!m_chunked && m_bodyBytes != m_declaredLength) return false;
    return m_e.keepAlive;
  }
  uint64_t BodyBytes() const { return m_bodyBytes; }

 private:
  static constexpr int kCookieIndex = 25;

  bool IsCancelled() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cancelled;
  }
  // The chunk size goes out in hexadecimal: 26 bytes give the line "1a".
  static std::string ChunkLine(size_t count) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", count);
    return line;
  }
  // Builds the head once, from the headers set so far, and thereby fixes how the body is framed:
  // by length if a Content-Length was set, otherwise in chunks.
  void PrepareHead() {
    if (m_headPrepared) return;
    m_headPrepared = true;
    std::string head = "HTTP/1.1 200 OK\r\nServer: pacs-standin\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : m_headers) {
      // Framing and connection reuse are decided below, so the server's own values are dropped;
      // two conflicting statements would confuse the client.
      if (EqualNoCase(name, "Transfer-Encoding") || EqualNoCase(name, "Connection")) continue;
      if (EqualNoCase(name, "Content-Length")) {
        if (hasLength) continue;
        hasLength = true;
        m_declaredLength = std::strtoull(value.c_str(), nullptr, 10);
      }
      head += name + ": " + value + "\r\n";
    }
    m_chunked = !hasLength;
    if (m_chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!m_e.keepAlive) head += "Connection: close\r\n";
    m_head = head + "\r\n";
  }
  // Returns the head the first time, followed by the pending body bytes, and empties both. The
  // head counts as sent once taken; if the write then fails, m_failed stops all later output.
  std::string TakeUnsent() {
    std::string out;
    if (!m_headSent) {
      out = std::move(m_head);
      m_headSent = true;
    }
    out += m_pending;
    m_pending.clear();
    return out;
  }
  bool Send(const std::string& bytes) {
    if (bytes.empty()) return true;
    if (!m_e.write || !m_e.write(bytes)) m_failed = true;
    return !m_failed;
  }

  TessalExchange& m_e;
  std::array<std::string, plat::kKnownRequestHeaderCount> m_known;
  std::vector<std::pair<std::string, std::string>> m_others;
  size_t m_read = 0;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_head, m_pending;
  bool m_buffered = true, m_headPrepared = false, m_headSent = false, m_chunked = true;
  bool m_failed = false;
  uint64_t m_declaredLength = 0, m_bodyBytes = 0;
  // Guards m_cancelled alone. The response state has no lock, so calls that build or send the
  // response must not overlap.
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_cancelled = false;
};

// A tcpPort_ of -1 means no raw TCP listener; zero or more asks for one.
TessalHost::TessalHost(const Config& config, std::shared_ptr<const Archive> archive)
    : bind_(config.bind),
      hooks_(config.tessalTestHooks),
      testLog_(config.tessalTestLog),
      tcpPort_(config.tessalPort ? *config.tessalPort : -1),
      archive_(std::move(archive)) {}

TessalHost::~TessalHost() {
  Stop();
  if (!folder_.empty()) {
    // The error code overload is used because a destructor must not throw; a folder that cannot be
    // removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

// Does nothing if the server already runs, and throws Error when a step fails. The share
// configuration, Conf::Application and the retriever's archive are shared by the whole process, so
// two hosts running at once would overwrite each other's settings.
void TessalHost::Start() {
  if (server_) return;
  std::error_code ec;
  folder_ = std::filesystem::temp_directory_path() / ("pacs-standin-tessal-" + RandomHex(8));
  std::filesystem::create_directories(folder_, ec);
  if (ec) throw Error("cannot make the streaming server's folder " + folder_.string());
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  // The archive folder as the share the load tokens name.
  plat::ShareConfig shares = plat::GetShareConfig();
  shares.tableFile = folder_ / "shares.conf";
  shares.mayMount = false;
  {
    std::ofstream table(shares.tableFile);
    table << "\\\\" << kStorageAddress << "\\" << kShareName << " = "
          << std::filesystem::absolute(archive_->Root()).string() << "\n";
    if (!table) throw Error("cannot write " + shares.tableFile.string());
  }
  plat::SetShareConfig(shares);

  // The server's own configuration: one node (this machine, one Rk entry), the raw TCP
  // listener when configured; without it the server is reached only through the listeners
  // of the stand-in.
  Conf& conf = Conf::Application;
  conf.OnReset();
  Conf::SNode node;
  node.m_sName = L"standin";
  node.m_sIPAddress = Wide(kStorageAddress);
  Conf::SRkConfig rk;
  rk.m_sRkArchiveName = Wide(kShareName);
  rk.m_nConnectionPoolSize = 1;
  rk.m_nConnectionPreMake = 0;
  node.m_vRkConfigs.push_back(rk);
  node.m_bServesRk = true;
  conf.m_vNodes = {node};
  conf.m_vNetworkEndpoints.clear();
  if (tcpPort_ >= 0) {
    Conf::SNetworkEndpoint point;
    point.m_sTessalhostIP = Wide(bind_);
    point.m_nTessalGraphPort = static_cast<uint16_t>(tcpPort_);
    conf.m_vNetworkEndpoints.push_back(point);
  }
  conf.m_bUseHttpClientChannel.store(tcpPort_ < 0);
  const std::wstring file = (folder_ / "TessalConfig.ini").wstring();
  if (!conf.Save(file.c_str()) || !conf.Load(file.c_str()))
    throw Error("cannot write the streaming server's TessalConfig.ini");
  // Set again after Load, so the value holds whatever the trip through the file did to it.
  conf.m_bUseHttpClientChannel.store(tcpPort_ < 0);

  {
    std::lock_guard<std::mutex> g(g_retrieverLock);
    // Must come before Initialize, since CreateRetriever fails with E_FAIL while no archive is
    // set.
    g_retrieverArchive = archive_;
  }
  plat::com::RegisterClass(tsl::CLSID_RkInfoRetriever, &CreateRetriever);
  tsl::TslRegisterStreamServerClasses();
  tsl::TslRegisterResolverClasses();
  RegisterObjectParserClasses();
  tsl::TslRegisterFilterClasses();
  tsl::TslRegisterChannelClasses();
  tsl::TslRegisterPipelineRulesClass();
  server_ = new tsl::CTessalhost;
  server_->NonDelegatingAddRef();
  const HRESULT hr = static_cast<tsl::ITessalhost*>(server_)->Initialize();
  // Any code other than S_OK, even a success code, counts as a failed start. The pointer goes back
  // to null so that Serve and Stop see no server.
  if (hr != S_OK) {
    static_cast<tsl::ITessalhost*>(server_)->Reset();
    server_->NonDelegatingRelease();
    server_ = nullptr;
    throw Error("the streaming server did not start (" + std::to_string(hr) + ")");
  }
}

// The order matters: stopped_ first, so that Launch and Serve take no new work, then Reset and the
// cancelling, which let running requests end, then the joins, and only then the release of the
// server those requests use. It must not be called from a job, because that thread would have to
// join itself.
void TessalHost::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (server_) static_cast<tsl::ITessalhost*>(server_)->Reset();
  {
    std::lock_guard<std::mutex> g(lock_);
    // Holding lock_ keeps each context alive here, because Serve must take the same lock to remove
    // its context before destroying it.
    for (Context* c : live_) c->CancelIo();
  }
  std::list<Job> jobs;
  std::deque<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The lists are moved out so that the joins run without lock_; a finishing job needs that lock
    // and would otherwise block forever.
    jobs.swap(jobs_);
    waiting.swap(waiting_);
  }
  waiting.clear();  // their connections close
  for (Job& j : jobs)
    if (j.thread.joinable()) j.thread.join();
  if (server_) {
    server_->NonDelegatingRelease();
    server_ = nullptr;
    plat::com::RegisterClass(tsl::CLSID_RkInfoRetriever, nullptr);
    std::lock_guard<std::mutex> g(g_retrieverLock);
    g_retrieverArchive.reset();
  }
}

// Starts the job on a thread, or queues it when kMaxRunning are busy. True means accepted, not
// started; false comes only after Stop.
bool TessalHost::Launch(std::function<void()> job) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return false;
  // Finished threads are joined here, on the next launch. The join is short because done is set as
  // a thread's last step.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  if (running_ >= kMaxRunning) {
    waiting_.push_back(std::move(job));
    return true;
  }
  ++running_;
  jobs_.emplace_back();
  // A list element keeps its address when others are added or erased, and even when Stop swaps the
  // list, so the thread can safely hold this pointer.
  Job* slot = &jobs_.back();
  slot->thread = std::thread([this, slot, job = std::move(job)]() mutable {
    for (;;) {
      job();
      // Destroys the finished job, and what it holds, before lock_ is taken, so that no destructor
      // runs under the lock.
      job = nullptr;
      std::lock_guard<std::mutex> done(lock_);
      // A thread that takes over a waiting job leaves running_ unchanged; the count falls only
      // when a thread ends.
      if (stopped_ || waiting_.empty()) {
        --running_;
        slot->done = true;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
  });
  return true;
}

// Returns the first match, as a pointer into the exchange that is valid only while its headers
// stay unchanged.
static const std::string* FindHeader(const TessalExchange& e, std::string_view name) {
  for (const auto& [n, v] : e.headers)
    if (EqualNoCase(n, name)) return &v;
  return nullptr;
}

void TessalHost::LogBody(const TessalExchange& exchange) {
  if (testLog_.empty()) return;
  // One line per request: its headers but the cookies (of which only the names and the number
  // of lines), then its body lines with load tokens (from the '?' of an ADD line on) masked.
  std::string text = exchange.method + " {";
  std::string cookies;
  int cookieLines = 0;
  for (const auto& [name, value] : exchange.headers) {
    if (EqualNoCase(name, "Cookie")) {
      ++cookieLines;
      // Keeps only the names: "a=1; b=2" is cut at the semicolon, then at each equals sign, and
      // the leading space goes, which leaves "a,b".
      for (size_t at = 0; at < value.size();) {
        const size_t end = std::min(value.find(';', at), value.size());
        std::string part = value.substr(at, end - at);
        part = part.substr(0, part.find('='));
        part.erase(0, part.find_first_not_of(' '));
        if (!part.empty()) cookies += (cookies.empty() ? "" : ",") + part;
        at = end + 1;
      }
      continue;
    }
    text += name + ": " + value + "; ";
  }
  text += "} cookies: " + cookies + " (" + std::to_string(cookieLines) + " lines) body:";
  std::string line;
  auto flush = [&] {
    if (line.empty()) return;
    if (line[0] == 'A' && line.find('?') != std::string::npos) line = line.substr(0, line.find('?')) + "***";
    text += " " + line + " |";
    line.clear();
  };
  for (char c : exchange.body) {
    if (c == '\n' || c == '\r')
      flush();
    else if (c == '\0')
      line += "\\0";
    else
      line += c;
  }
  flush();
  // The hook lock also covers the file, so lines from requests served at the same time do not mix.
  std::lock_guard<std::mutex> g(hookLock_);
  std::ofstream(testLog_, std::ios::app) << text << "\n";
}

// Returns true when it has set up the whole answer, and false to leave the request to the
// streaming server. A Control request changes the settings that later requests meet.
bool TessalHost::ServeHook(Context& context, TessalExchange& e) {
  const std::string host(server_->HostName().begin(), server_->HostName().end());
  if (FindHeader(e, "Control")) {
    // The body is one "key=value": "rate=512" sets rateKBps_ to 512. Without an equals sign the
    // whole body is the key and the value is 0.
    const size_t eq = e.body.find('=');
    const std::string key = e.body.substr(0, eq);
    const int64_t value = eq == std::string::npos ? 0 : std::strtoll(e.body.c_str() + eq + 1, nullptr, 10);
    std::lock_guard<std::mutex> g(hookLock_);
    if (key == "error") nextError_ = static_cast<int>(value);
    if (key == "graph") nextGraph_ = static_cast<int>(value);
    if (key == "samples") samples_ = std::clamp<int64_t>(value, 0, 100000);
    if (key == "size") sampleSize_ = std::clamp<int64_t>(value, 0, 4 << 20);
    if (key == "rate") rateKBps_ = std::max<int64_t>(value, 0);
    context.SetHeader("Content-Length", "0", true);
    return true;
  }
  if (!FindHeader(e, "SpeedTest")) {
    LogBody(e);
    int error = 0, graph = 0;
    {
      std::lock_guard<std::mutex> g(hookLock_);
      // The swap takes each value and resets it to 0 in one step, so an armed error or graph
      // number meets just one request.
      std::swap(error, nextError_);
      std::swap(graph, nextGraph_);
    }
    const std::string* session = FindHeader(e, "TessalSession");
    if (error == 0 && graph != 0 && session && session->find(':') != std::string::npos) {
      // Another graph number than the request's.
      context.SetHeader("TessalhostHost", host, true);
      context.SetHeader("TessalSession",
                        session->substr(0, session->rfind(':') + 1) + std::to_string(graph), true);
      context.SetHeader("Content-Length", "0", true);
      return true;
    }
    if (error == 0) return false;
    context.SetHeader("TessalhostHost", host, true);
    context.SetHeader("ErrorNo", std::to_string(error), true);
    context.SetHeader("ErrorMsg", "test error", true);
    context.SetHeader("Content-Length", "0", true);
    return true;
  }
  int64_t n = 0, size = 0, rate = 0;
  {
    std::lock_guard<std::mutex> g(hookLock_);
    n = samples_, size = sampleSize_, rate = rateKBps_;
  }
  if (n == 0 || size == 0) return false;  // the server's own speed test
  if (e.body.find("Latency") != std::string::npos) {
    context.SetHeader("TessalhostHost", host, true);
    context.SetHeader("Content-Length", "0", true);
    return true;
  }
  context.SetHeader("ThroughputNumberOfSamples", std::to_string(n), true);
  context.SetHeader("ThroughputSizeOfSample", std::to_string(size), true);
  context.SetHeader("BandwidthThresholdLow", "8000", true);
  context.SetHeader("BandwidthThresholdHigh", "100000", true);
  context.SetHeader("Latency", host, true);
  context.SetHeader("Content-Length", std::to_string(n * size), true);
  // Buffered, the samples would pile up in memory and leave in one burst, which would defeat the
  // pacing below.
  context.DisableBuffering();
  const std::string sample(static_cast<size_t>(size), '\0');
  const auto start = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < n; ++k) {
    if (context.WriteChunk(sample.data(), sample.size()) != ERROR_SUCCESS) break;
    // Each wait is measured from the common start, so delays do not add up. With samples of 65536
    // bytes at rate 1024, the first ends at 62500 microseconds and the second at 125000.
    if (rate > 0)
      std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * size * 1000000 /
                                                                      (rate * 1024)));
  }
  return true;
}

// Handles one request on the calling thread and returns whether the connection may serve another.
// The context lives on this stack, so it must leave live_ before the function returns.
bool TessalHost::Serve(TessalExchange& exchange) {
  Context context(exchange);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_ || !server_) return false;
    live_.insert(&context);
  }
  if (hooks_ && ServeHook(context, exchange)) {
    std::lock_guard<std::mutex> g(lock_);
    live_.erase(&context);
    return context.Finish();
  }
  if (!hooks_) LogBody(exchange);
  void* made = nullptr;
  if (TessalCreateInstance(CLSID_HttpServerChannel, nullptr, 0, tsl::IID_IServerNetworkChannel,
                           &made) == S_OK &&
      made) {
    auto* channel = static_cast<tsl::IServerNetworkChannel*>(made);
    auto* http =
        tsl::Query<tsl::IHttpServerNetworkChannel>(channel, tsl::IID_IHttpServerNetworkChannel);
    if (http) {
      http->SetContext(&context);
      static_cast<tsl::ITessalhost*>(server_)->OnRequest(channel);
      // Someone may still hold the channel after this call, so its pointer to the context is
      // cleared before the context goes away.
      http->SetContext(nullptr);
      http->Release();
    }
    channel->Release();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    live_.erase(&context);
  }
  return context.Finish();
}

// Asks the listener for its port instead of repeating the configured one; 0 means there is no
// server or no TCP listener.
uint16_t TessalHost::TcpPort() const {
  if (!server_ || tcpPort_ < 0) return 0;
  const auto ports = server_->ListenerPorts();
  return ports.empty() ? 0 : ports[0];
}

}  // namespace standin
