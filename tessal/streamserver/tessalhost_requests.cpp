// Request handling of the streaming server: the dispatcher, POST commands, streaming GETs,
// forwarding to another server, the speed test and the health check.
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "tessal/base/com_helpers.h"
#include "tessal/base/text_helpers.h"
#include "tessal/base/trace.h"
#include "tessal/base/zor_lock.h"
#include "tessal/channels/network_channel.h"
#include "tessal/engine/class_factory.h"
#include "tessal/engine/engine_string.h"
#include "tessal/engine/log_thread.h"
#include "tessal/engine/pipeline_rules.h"
#include "tessal/filters/renderers.h"
#include "tessal/graph/resolvers.h"
#include "tessal/graph/tessal_graph.h"
#include "tessal/server/host_keys.h"
#include "tessal/server/load_token.h"
#include "tessal/server/tessal_config.h"
#include "tessal/server/total_load_token.h"
#include "tessal/streamserver/tessalhost.h"

namespace tsl {

namespace {

// Content type that OnRequest demands of a request, compared without regard to case. The GET reply
// and the POST built by CloseRemoteGraph carry the same value.
constexpr wchar_t kRaw[] = L"application/raw";
// Largest piece of a POST body read in one go into a stack buffer. Command lines may be longer,
// because SplitCommandLines joins them across pieces.
constexpr std::uint32_t kBodyPiece = 255;
// Sent in the TslVer header as eight hex digits, so 0x10000 goes out as "00010000".
constexpr std::uint32_t kProtocolVersion = 0x10000;
constexpr DWORD kConnectMs = 60000;

// The text goes through a "%s" format, so percent signs inside it are printed and not interpreted.
// The default colour is put back afterwards, otherwise later console output would keep this one.
void Colored(int level, const wchar_t* colour, const std::wstring& text) {
  CTslConsole::SetTextColor(colour);
  dprintfW(level, L"%s", text.c_str());
  CTslConsole::SetTextColor(CTslConsole::GetDefaultColor());
}

// Two texts count as equal when neither sorts before the other in the case-blind order, so
// equality here matches that ordering.
bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  return !tsl_less_nocase(a, b) && !tsl_less_nocase(b, a);
}

// The decimal value of a header as a signed 32-bit number, sign-extended; 0 when unreadable.
std::int64_t HeaderInt(INetworkChannel* channel, const wchar_t* name) {
  const std::wstring text = GetHeader(channel, name);
  if (text.empty()) return 0;
  // The cast keeps the low 32 bits and reads them as signed: "4294967295" gives -1 and
  // "3000000000" gives -1294967296. Callers that expect a size must therefore test for a negative
  // result.
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::wstring ErrorTextOf(HRESULT code) {
  return TslSysError(static_cast<unsigned long>(code));
}

}  // namespace

// Graph modes

const wchar_t* GraphModeToString(std::int32_t mode) {
  // Gives null for a value outside the four modes, so a caller that prints or compares the result
  // must pass a known mode.
  switch (mode) {
    case GM_GBN: return L"GBN";
    case GM_LAN: return L"LAN";
    case GM_DSL: return L"DSL";
    case GM_PXY: return L"PXY";
    default: return nullptr;
  }
}

// Null, empty and unknown text all fall back to GM_GBN, so a request without a GraphMode header
// still gets a valid mode.
EGraphMode StringToGraphMode(const wchar_t* text) {
  if (!text || !*text) return GM_GBN;
  // Walks the integers from GM_GBN to GM_PXY, so every value in that range needs a name in
  // GraphModeToString. A new mode placed outside the range would not be found here.
  for (std::int32_t mode = GM_GBN; mode <= GM_PXY; ++mode)
    if (SameNoCase(text, GraphModeToString(mode))) return static_cast<EGraphMode>(mode);
  return GM_GBN;
}

// Fills a block of kGraphParametersSize bytes: the mode in bytes 0 to 3, the row count in bytes 4
// to 7, then rows of 16 bytes holding a double and a 64-bit integer. RenderFile reads the mode
// back from the first four bytes, so that position must not move.
void MakeGraphModeBlock(EGraphMode mode, std::uint8_t* block) {
  std::memset(block, 0, kGraphParametersSize);
  const std::int32_t m = mode;
  std::memcpy(block, &m, 4);
  // The other modes carry no table; the memset has already left their row count at 0.
  if (mode != GM_LAN && mode != GM_DSL) return;
  const std::int32_t rows = 4;
  std::memcpy(block + 4, &rows, 4);
  const double fractions[4] = {0.1, 0.25, 0.5, 1.0};
  // Row i starts at byte 8 + 16 * i. The last row, i = 3, puts 1.0 at byte 56 and 40000 at byte
  // 64, so the block must hold at least 72 bytes. Copying with memcpy asks no particular alignment
  // of the block.
  for (int i = 0; i < rows; ++i) {
    const std::int64_t value = 10000 * static_cast<std::int64_t>(i + 1);
    std::memcpy(block + 8 + 16 * i, &fractions[i], 8);
    std::memcpy(block + 16 + 16 * i, &value, 8);
  }
}

// Header helpers

std::wstring GetHeader(INetworkChannel* channel, const wchar_t* name) {
  if (!channel || !name) return std::wstring();
  DWORD length = 0;
  if (channel->GetHeader(name, nullptr, &length) != S_OK || length == 0) return std::wstring();
  // The extra zeroed element guarantees a terminator for the string built below, whether or not
  // the reported length counts one.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD size = length + 1;
  if (channel->GetHeader(name, buffer.data(), &size) != S_OK) return std::wstring();
  return std::wstring(buffer.data());
}

// Logs the error even when there is no channel, then replaces whatever headers the channel holds
// with the error set and sends them. The code is written as a signed decimal, E_FAIL as
// -2147467259, which HeaderInt turns back into the same HRESULT on a server that forwarded the
// request.
void SendErrorReply(IServerNetworkChannel* channel, const std::wstring& host, HRESULT code,
                    const std::wstring& text) {
  Colored(1, L"a0", dformat(L"Error: %d: %s\n", static_cast<int>(code), text.c_str()));
  if (!channel) return;
  channel->ClearHeaders();
  channel->SetHeader(L"ErrorNo", dformat(L"%d", static_cast<int>(code)).c_str());
  // A line break inside a header value would end the reply's header block early.
  std::wstring value = text;
  while (!value.empty() && (value.back() == L'\n' || value.back() == L'\r')) value.pop_back();
  // Trailing line breaks are already gone, so only those inside the text become spaces: "a\nb\n"
  // is sent as "a b".
  for (wchar_t& c : value)
    if (c == L'\n' || c == L'\r') c = L' ';
  channel->SetHeader(L"ErrorMsg", value.c_str());
  if (!host.empty()) channel->SetHeader(L"TessalhostHost", host.c_str());
  channel->SendResponseHeader();
}

// Adds headers and cookies but sends nothing; the caller still has to send the header. Empty
// values are left out. Session "abc" with id 7 becomes "abc:7", the form that GetSessionHeaders
// takes apart.
void SetSessionHeaders(INetworkChannel* channel, const std::wstring& session, std::int32_t id,
                       const std::wstring& backend, const std::wstring& cookie) {
  if (!channel) return;
  if (!session.empty())
    channel->SetHeader(L"TessalSession", dformat(L"%s:%d", session.c_str(), id).c_str());
  if (!backend.empty()) channel->SetCookie(L"X-Orpheon-Backend", backend.c_str());
  if (!cookie.empty()) channel->SetCookie(L"Tessal_Cookie", cookie.c_str());
}

namespace {

// Same two-step read as GetHeader, for cookies. The caller must pass a valid channel, since it
// isn't checked here.
std::wstring GetCookieText(INetworkChannel* channel, const wchar_t* name) {
  DWORD length = 0;
  if (channel->GetCookie(name, nullptr, &length) != S_OK || length == 0) return std::wstring();
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD size = length + 1;
  if (channel->GetCookie(name, buffer.data(), &size) != S_OK) return std::wstring();
  return std::wstring(buffer.data());
}

}  // namespace

// Reads back what SetSessionHeaders wrote: "abc:7" gives session "abc" and id 7. Callers start
// with empty strings and id 0, because not every path writes all four outputs.
void GetSessionHeaders(INetworkChannel* channel, std::wstring* session, std::int32_t* id,
                       std::wstring* backend, std::wstring* cookie) {
  if (!channel || !session || !id || !backend || !cookie) return;
  *backend = GetCookieText(channel, L"X-Orpheon-Backend");
  *cookie = GetCookieText(channel, L"Tessal_Cookie");
  const std::wstring value = GetHeader(channel, L"TessalSession");
  std::vector<std::wstring> pieces;
  if (!value.empty()) tsl_parse_string2vector_fixed_count(value.c_str(), L":", pieces, 0, nullptr);
  // Without a session value the two cookies are dropped as well, so backend and cookie don't come
  // back without the session they belong to.
  if (pieces.empty()) {
    session->clear();
    *id = 0;
    backend->clear();
    cookie->clear();
    return;
  }
  // With any other number of pieces, session and id keep the values the caller put in, while
  // backend and cookie have already been set from the cookies.
  if (pieces.size() != 2) return;
  *session = pieces[0];
  *id = static_cast<std::int32_t>(std::wcstol(pieces[1].c_str(), nullptr, 10));
}

// Cuts a byte stream into lines and hands each non-empty one to the callback. The buffer carries
// an unfinished line from one call to the next, so the caller must pass the same buffer for the
// whole body. A line is delivered only once its line break arrives. False means that a line grew
// beyond kMaxPostLine or the callback asked to stop.
bool SplitCommandLines(std::string& buffer, const char* data, std::size_t length,
                       const std::function<bool(const std::string&)>& line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    buffer.append(data + start, i - start);
    start = i + 1;
    if (buffer.size() > kMaxPostLine) return false;
    // Both CR and LF end a line, so a CRLF pair yields an empty second line, which is skipped
    // here. "A x\r\nS" delivers "A x" and leaves "S" in the buffer.
    if (!buffer.empty()) {
      const std::string text = std::move(buffer);
      // A moved-from string is valid but has unspecified content, so it is cleared before the next
      // line is collected. This comes before the callback, so the buffer is already empty if the
      // callback stops the loop.
      buffer.clear();
      if (!line(text)) return false;
    }
  }
  buffer.append(data + start, length - start);
  // Also checks the unfinished tail, so a body without line breaks can't make the buffer grow from
  // call to call without limit.
  return buffer.size() <= kMaxPostLine;
}

// The dispatcher

HRESULT CTessalhost::OnRequest(IUnknown* unknown) {
  try {
    CHostRegistration registration(&m_channels, unknown, SHost());
    IServerNetworkChannel* channel =
        unknown ? Query<IServerNetworkChannel>(unknown, IID_IServerNetworkChannel) : nullptr;
    // Gives back the reference obtained by Query on every way out, including the early returns and
    // an exception.
    struct SRelease {
      IServerNetworkChannel* c;
      ~SRelease() {
        if (c) c->Release();
      }
    } release{channel};
    // Tested before the null check on the channel, which works because SendErrorReply only logs
    // when it gets no channel.
    if (!IsActive()) {
      SendErrorReply(channel, m_sHostName, TSL_E_SERVER_RESET,
                     L"Invalid State: Server has been reset");
      return TSL_E_SERVER_RESET;
    }
    if (!channel) return E_POINTER;
    const HRESULT read = channel->ReadHeader();
    if (read != S_OK) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Fail to retrieve request header\n");
      return read;
    }
    if (!SameNoCase(GetHeader(channel, L"Content-Type"), kRaw)) return TSL_E_BAD_CONTENT_TYPE;
    // Handled ahead of the session check, so a speed test needs neither a session nor a graph.
    if (!GetHeader(channel, L"SpeedTest").empty()) return OnSpeedTest(channel);

    std::wstring session, backend, cookie;
    std::int32_t id = 0;
    GetSessionHeaders(channel, &session, &id, &backend, &cookie);
    // A client that is about to create its first graph has no token yet, so an empty session
    // passes here. OnHttpVerbGET refuses an empty one itself.
    if (!session.empty() && session != m_sSessionToken) {
      Colored(1, L"a0", dformat(L"Invalid GID:session: %d:\"%s\"\n", id, session.c_str()));
      SendErrorReply(channel, m_sHostName, TSL_E_INVALID_SESSION, L"Invalid session");
      return S_OK;
    }
    const std::wstring verb = tsl_get_channel_text(channel);
    if (verb.empty()) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Invalid (Blank) HTTP verb\n");
      return S_OK;
    }
    // Any non-zero value from a handler ends the request and becomes this method's return value; 0
    // lets the built-in handling go on.
    const std::int32_t hooked = CallVerbHandlers(verb, unknown, session, id);
    if (hooked != 0) return hooked;
    if (verb == L"POST") return OnIncomingConnection(channel, session, id);
    if (verb == L"GET") return OnHttpVerbGET(channel, session, id);
    dprintfW(1, L"CTessalhost::OnIncomingConnection(): Unexpected Request Method Checking\n");
    return S_OK;
  } catch (...) {
    Colored(1, L"a0", L"CTessalhost::OnIncomingConnection(): UNHANDLED EXCEPTION\n");
    return E_FAIL;
  }
}

std::int32_t CTessalhost::CallVerbHandlers(const std::wstring& verb, IUnknown* channel,
                                           const std::wstring& session, std::int32_t id) {
  // The lock is held while the callbacks run, so code taking the same lock can't change the list
  // under the loop. A slow handler therefore holds up every other request that reaches this
  // lookup.
  CZorUntimedLock g(m_verbLock);
  auto it = m_verbs.find(verb);
  if (it == m_verbs.end()) return 0;
  // Handlers run in list order and the first non-zero answer wins; those after it are not called.
  for (const auto& [callback, context] : it->second) {
    const std::int32_t r = callback(channel, verb.c_str(), context, session.c_str(), id);
    if (r != 0) return r;
  }
  return 0;
}

// Streams a graph's output to the client by handing the channel to the graph's renderer. The
// checks that fail up to the graph lookup send an error reply and return 1.
HRESULT CTessalhost::OnHttpVerbGET(IServerNetworkChannel* channel, const std::wstring& session,
                                   std::int32_t id) {
  if (id == 0) {
    dprintfW(1, L"CTessalhost::OnHttpVerbGET(): GET command with no Graph ID\n");
    SendErrorReply(channel, m_sHostName, TSL_E_INVALID_GRAPH,
                   L"Invalid (empty) Graph ID for GET command");
    return 1;
  }
  if (session.empty()) {
    Colored(1, L"a0", dformat(L"Invalid GID:session: %d:\"%s\"\n", id, session.c_str()));
    SendErrorReply(channel, m_sHostName, TSL_E_INVALID_SESSION,
                   L"Invalid (empty) session for GET command");
    return 1;
  }
  // The lookup hands out a reference. It is given back as soon as the renderer has been fetched,
  // so the graph pointer must not be used below that point.
  IGraphBuilder* graph = FindGraph(id, nullptr, false);
  if (!graph) {
    dprintfW(1, L"CTessalhost::OnHttpVerbGET(): GET command with invalid Graph ID\n");
    SendErrorReply(channel, m_sHostName, TSL_E_INVALID_GRAPH, L"Invalid Graph ID for GET command");
    return 1;
  }
  IBaseFilter* renderer = nullptr;
  HRESULT hr = graph->GetRenderer(&renderer);
  graph->Release();
  INetworkRenderer* network = Query<INetworkRenderer>(renderer, IID_INetworkRenderer);
  SafeRelease(renderer);
  if (hr != S_OK || !network) {
    dprintfW(1, L"CTessalhost::OnHttpVerbGET(): GET command: Graph ID %d has no renderer\n", id);
    return hr == S_OK && !renderer ? S_FALSE : (hr == S_OK ? S_OK : hr);
  }
  channel->ClearHeaders();
  channel->SetHeader(L"TessalhostHost", m_sHostName.c_str());
  channel->SetHeader(L"Content-Type", kRaw);
  SetSessionHeaders(channel, session, id, m_sBackend, std::wstring());
  // The header goes out before the renderer gets the channel, because whatever the renderer writes
  // is the body and has to follow it.
  channel->SendResponseHeader();
  hr = network->AddNetworkChannel(channel);
  if (hr != S_OK) {
    dprintfW(1, L"CTessalhost::OnHttpVerbGET(): Failed to set renderer network channel\n");
    network->Release();
    return hr;
  }
  // Blocks this request until the renderer is done. Returning earlier would let OnRequest release
  // its channel reference and end the channel's registration while streaming is still under way.
  // The renderer reference is kept until the wait is over.
  network->WaitForCompletion();
  network->Release();
  return 1;
}

// Handles a POST in stages: open a forwarding channel if one is asked for, create a graph when the
// id is 0, read the body and run its command lines, take in the other server's answer, then reply.
// A result of 1 stands for "nothing to answer yet" and survives only if no stage replaces it.
HRESULT CTessalhost::OnIncomingConnection(IServerNetworkChannel* channel,
                                          const std::wstring&, std::int32_t id) {
  // The session was checked by the dispatcher; the reply carries this server's own token.
  HRESULT result = 1;
  std::wstring proxyHost;
  std::uint16_t proxyPort = 0;
  bool proxySecure = false;
  std::unique_ptr<CHostRegistration> proxyRegistration;
  IClientNetworkChannel* proxy =
      OpenProxyChannel(channel, &result, &proxyHost, &proxyPort, &proxySecure, &proxyRegistration);
  // Holds references to the two locals, so it acts on their values at scope exit. The registration
  // goes before the channel is released, since it was made for that channel.
  struct SDrop {
    IClientNetworkChannel*& p;
    std::unique_ptr<CHostRegistration>& r;
    ~SDrop() {
      r.reset();
      if (p) p->Release();
    }
  } drop{proxy, proxyRegistration};
  if (result != 1 && !proxy) return result;  // refused or failed: already answered

  bool created = false;
  // Id 0 asks for a new graph. From here on id is the new graph's number, and created remembers
  // the difference for the later stages.
  if (id == 0) {
    id = CreateGraph();
    if (id == 0) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Failed to create graph\n");
      return E_FAIL;
    }
    created = true;
    IGraphBuilder* graph = FindGraph(id, nullptr, false);
    if (!graph) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Could not resolve newly create filter graph\n");
      DestroyGraph(id);
      return E_OUTOFMEMORY;
    }
    IFilterGraph* fg = Query<IFilterGraph>(graph, IID_IFilterGraph);
    if (!fg) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Graph has no IFilterGraph interface\n");
      graph->Release();
      DestroyGraph(id);
      return E_FAIL;
    }
    HRESULT ignored = S_OK;
    if (IZorNonDelegatingUnknown* made = CPipelineRules::CreateInstance(nullptr, &ignored)) {
      // This temporary reference keeps the new object alive while its interface is queried. The
      // two releases below give back both references taken here. If the rules can't be made or
      // lack the interface, the graph simply goes on without them.
      made->NonDelegatingAddRef();
      IUnknown* u = static_cast<CZorUnknown*>(made)->GetNonDelegatingUnknown();
      if (IPipelineRules* rules = Query<IPipelineRules>(u, IID_IPipelineRules)) {
        graph->SetRules(rules);
        rules->Release();
      }
      made->NonDelegatingRelease();
    }
    // A forwarded graph is GM_PXY whatever the GraphMode header says. RenderFile checks for that
    // mode and leaves the rendering to the other server.
    const EGraphMode mode =
        proxy ? GM_PXY : StringToGraphMode(GetHeader(channel, L"GraphMode").c_str());
    dprintfW(2, L"Graph %d mode: %s\n", id, GraphModeToString(mode));
    std::uint8_t block[kGraphParametersSize];
    MakeGraphModeBlock(mode, block);
    result = fg->SetGraphParameters(block);
    fg->Release();
    if (result == S_OK) {
      // Only a test that the graph has a renderer, since a later GET fails without one. The
      // reference is returned at once.
      IBaseFilter* renderer = nullptr;
      if (graph->GetRenderer(&renderer) != S_OK || !renderer) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): Graph has no renderer\n");
        graph->Release();
        DestroyGraph(id);
        return E_FAIL;
      }
      renderer->Release();
    }
    graph->Release();
  }

  // Checks that the id is known before the body is read, for new and existing graphs alike. The
  // reference isn't kept: OnPostCommand looks the graph up again for each line, and a 'C' line may
  // close it midway.
  IGraphBuilder* graph = FindGraph(id, nullptr, false);
  if (!graph) {
    dprintfW(1, L"CTessalhost::OnIncomingConnection(): fail to get graph %d\n", id);
    SendErrorReply(channel, m_sHostName, TSL_E_INVALID_GRAPH, L"Invalid graph id");
    return result;
  }
  graph->Release();

  const std::int64_t rawSize = HeaderInt(channel, L"RawSize");
  // Sizes of 2 GB and more end up here too, because HeaderInt reads them as negative numbers. A
  // graph created by this very request is destroyed again.
  if (rawSize < 0) {
    dprintfW(1, L"CTessalhost::OnIncomingConnection(): invalid RawSize\n");
    if (created) DestroyGraph(id);
    return E_INVALIDARG;
  }
  if (proxy) {
    // Filler values, overwritten when a record exists. For a graph that is already forwarded, the
    // client's session header names this server's token and id, so it is replaced by the session
    // and id that the other server gave out.
    SRemoteGraph remote(L"", 0, false, L"", 0, false, L"", 0, nullptr, nullptr);
    if (HasRemoteGraph(id, &remote))
      SetSessionHeaders(proxy, remote.sessionName, remote.sessionId, remote.backend,
                        std::wstring());
    // Starts the forwarded request with the size announced by the client. The body follows piece
    // by piece through OnDataReady, and EndRequestEx completes it further down, so these three
    // steps must stay in this order.
    result = proxy->SendRequestEx(L"POST", static_cast<std::uint32_t>(rawSize));
  }
  if (rawSize != 0) {
    if (GetHeader(channel, L"RawType") != L"TEXT") {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): HTTP_TOKEN_RAW_TYPE/HTTP_TOKEN_V_RAW_TYPE_TEXT inconsistent\n");
      return E_FAIL;
    }
    // Lives outside the read loop, so a command split between two pieces is put together again.
    std::string lines;
    lines.reserve(8192);
    char piece[kBodyPiece];
    std::int64_t total = 0;
    while (total < rawSize) {
      // The last piece is cut to what remains, so nothing past the announced body is read. A body
      // of 600 bytes is read as 255, 255 and 90.
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(kBodyPiece, rawSize - total));
      if (channel->ReadData(piece, n) != S_OK) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): fail to read data from a POST command\n");
        return E_FAIL;
      }
      if (!OnDataReady(proxy, id, piece, n, lines)) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): fail @ OnDataReady\n");
        return E_FAIL;
      }
      total += n;
    }
    // For a forwarded request, result keeps the outcome of SendRequestEx, which decides below
    // whether the request can be completed.
    if (!proxy) result = S_OK;
  } else if (created && !proxy) {
    result = S_OK;
  }

  std::wstring hostText = m_sHostName;
  std::wstring errorText;
  if (proxy) {
    // The other server's answer decides.
    if (result == S_OK) result = proxy->EndRequestEx();
    if (result != S_OK) {
      SendErrorReply(channel, m_sHostName, result, ErrorTextOf(result));
      return result;
    }
    // The channel still holds the request headers copied in OpenProxyChannel. They are cleared so
    // that the lookups below see the other server's reply and not this server's own request.
    proxy->ClearHeaders();
    const HRESULT read = proxy->ReadHeader();
    if (read != S_OK) {
      dprintfW(1, L"CTessalhost::OnIncomingConnection(): Error reading proxy response header\n");
      SendErrorReply(channel, m_sHostName, TSL_E_INVALID_GRAPH, L"Error reading proxy response header");
      return read;
    }
    // Builds the chain of hosts that handled the request. If this host is "a" and the other
    // answers "b", the client sees "a:b"; an answer of "b:c" from a server that forwarded in turn
    // gives "a:b:c".
    hostText = dformat(L"%s:%s", m_sHostName.c_str(), GetHeader(proxy, L"TessalhostHost").c_str());
    // A missing ErrorNo header reads as 0, which means success. Any other value is passed on to
    // the client along with the other server's own message.
    const auto farError = static_cast<HRESULT>(HeaderInt(proxy, L"ErrorNo"));
    if (farError != 0) {
      SendErrorReply(channel, hostText, farError, GetHeader(proxy, L"ErrorMsg"));
      return farError;
    }
    // Only the request that creates the graph records its counterpart on the other server. Later
    // requests find that record through HasRemoteGraph.
    if (created) {
      IGraphBuilder* local = FindGraph(id, nullptr, false);
      if (!local) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): Lost the local graph during proxy setup\n");
        SendErrorReply(channel, hostText, TSL_E_INVALID_GRAPH, L"Lost the local graph during proxy setup");
        return TSL_E_INVALID_GRAPH;
      }
      std::wstring rSession, rBackend, rCookie;
      std::int32_t rId = 0;
      GetSessionHeaders(proxy, &rSession, &rId, &rBackend, &rCookie);
      // Collects the outcome of the branches below, so that the local graph is released in one
      // place before any return.
      HRESULT fail = S_OK;
      if (rId == 0) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): Proxy did not return a graph id\n");
        SendErrorReply(channel, hostText, fail = TSL_E_INVALID_GRAPH, L"Proxy did not return a graph id");
      } else if (rSession.empty()) {
        dprintfW(1, L"CTessalhost::OnIncomingConnection(): No proxy session\n");
        SendErrorReply(channel, hostText, fail = TSL_E_INVALID_SESSION, L"No proxy session");
      } else {
        fail = local->AddHost(proxyHost.c_str(), proxyPort, proxySecure ? 1 : 0, L"", 0, 0,
                              rSession.c_str(), static_cast<std::uint32_t>(rId), rBackend.c_str(),
                              rCookie.c_str());
        if (fail != S_OK) {
          const std::wstring text = ErrorTextOf(fail);
          dprintfW(1, L"CTessalhost::OnIncomingConnection(): %s\n", text.c_str());
          SendErrorReply(channel, hostText, fail, text);
        } else {
          // The record is stored only after the graph has accepted the host. The erase matters
          // because emplace leaves an existing entry for the same id untouched.
          CZorUntimedLock g(m_remoteLock);
          m_remoteGraphs.erase(id);
          m_remoteGraphs.emplace(id, SRemoteGraph(proxyHost, proxyPort, proxySecure, L"", 0, false,
                                                  rSession, rId, rBackend.c_str(), rCookie.c_str()));
        }
      }
      local->Release();
      if (fail != S_OK) return fail;
    }
    result = S_OK;
  }

  // Removes the headers that came in with the request, so they aren't sent back as part of the
  // reply.
  if (result == S_OK) channel->ClearHeaders();
  if (result == 1) return result;  // an existing graph, no body: nothing to answer
  channel->SetHeader(L"TessalhostHost", hostText.c_str());
  if (result != S_OK) {
    if (errorText.empty()) errorText = ErrorTextOf(result);
    dprintfW(1, L"CTessalhost::OnIncomingConnection(): %s\n", errorText.c_str());
    SendErrorReply(channel, hostText, result, errorText);
    return result;
  }
  // The id is the local one even for a forwarded graph; the other server's id stays in
  // m_remoteGraphs. The client sends this pair back in its next requests.
  SetSessionHeaders(channel, m_sSessionToken, id, m_sBackend, std::wstring());
  if (channel->SendResponseHeader() != S_OK) {
    dprintfW(1, L"CTessalhost::OnIncomingConnection(): fail to send response\n");
    return E_FAIL;
  }
  return result;
}

// Forwards the bytes unchanged before looking for commands, so the other server gets exactly what
// the client sent. The commands also run locally, which keeps the local graph in step, for example
// when a 'C' closes it.
bool CTessalhost::OnDataReady(IClientNetworkChannel* proxy, std::int32_t id, const char* data,
                              std::uint32_t length, std::string& lineBuffer) {
  if (!data) return false;
  if (proxy && proxy->SendData(data, length) != S_OK) return false;
  return SplitCommandLines(lineBuffer, data, length, [&](const std::string& line) {
    // The command's result is dropped and the loop goes on, so one failed command doesn't stop the
    // rest of the body. Only a failed send, missing data or an overlong line makes this method
    // return false.
    OnPostCommand(id, zor_from_utf8(line.c_str()));
    return true;
  });
}

// Runs one command line: the first character selects the command, the second is skipped and the
// argument starts at the third. "A xyz" therefore renders with the argument "xyz".
HRESULT CTessalhost::OnPostCommand(std::int32_t id, const std::wstring& text) {
  if (text.empty()) return ERROR_INVALID_PARAMETER;
  IGraphBuilder* graph = FindGraph(id, nullptr, false);
  if (!graph) return ERROR_INVALID_PARAMETER;
  // Refers to the pointer itself, so setting graph to null, as the 'C' case does, cancels the
  // release.
  struct SRelease {
    IGraphBuilder*& g;
    ~SRelease() {
      if (g) g->Release();
    }
  } release{graph};
  const auto letter = static_cast<std::uint8_t>(text[0] & 0xFF);
  // A line of one or two characters has no argument part, so the whole line is passed instead: "C"
  // reaches CloseGraph with the argument "C".
  const std::wstring argument = text.size() > 2 ? text.substr(2) : text;
  IUnknown* owner = GetOwner();
  switch (letter) {
    case 'A':
      if (IsGraphClosing(id)) {
        dprintfW(2, L"CTessalhost::OnPostCommand() - ADD, Invalid state. Graph Id: %d\n", id);
        return TSL_E_SERVER_RESET;
      }
      if (Conf::Application.m_nLogLevel == 3)
        dprintfW(3, L"CTessalhost::ReceiveAddCommand(), Request Received from Tessal Client: %s, Graph Id: %d\n",
                 argument.c_str(), id);
      return RenderFile(owner, graph, argument.c_str());
    case 'C':
      // Gives up this method's own reference before the graph is closed. Setting the pointer to
      // null afterwards prevents a second release by the guard.
      graph->Release();
      graph = nullptr;
      return CloseGraph(owner, id, argument.c_str());
    case 'S':
      if (IsGraphClosing(id)) {
        dprintfW(2, L"CTessalhost::OnPostCommand() - LOADSTUDY, Invalid state. Graph Id: %d\n", id);
        return TSL_E_SERVER_RESET;
      }
      return LoadStudy(owner, graph, argument.c_str());
    // Letters without a case of their own go to a handler looked up by graph and letter.
    // GetCommandHandler hands out a reference, which is returned after the call.
    default: {
      if (IsGraphClosing(id)) {
        dprintfW(2, L"CTessalhost::OnPostCommand() - DEFAULT, Invalid state. Graph Id: %d\n", id);
        return TSL_E_SERVER_RESET;
      }
      ICommandHandler* handler = nullptr;
      GetCommandHandler(id, letter, &handler);
      if (!handler) return E_FAIL;
      const HRESULT hr = handler->OnCommand(this, graph, argument.c_str());
      handler->Release();
      return hr;
    }
  }
}

// Adds one object to a graph. The argument starts with an object identifier, and the rest is
// parsed into a load token whose integration type decides how the object is opened.
HRESULT CTessalhost::RenderFile(IUnknown*, IGraphBuilder* graph, const wchar_t* argument) {
  if (!graph) return E_POINTER;
  if (IFilterGraph* fg = Query<IFilterGraph>(graph, IID_IFilterGraph)) {
    std::uint8_t* block = nullptr;
    std::int32_t mode = 0;
    // Reads the mode from the first four bytes, where MakeGraphModeBlock put it. If the block
    // can't be had, mode stays 0 here.
    if (fg->GetGraphParametersPtr(&block) == S_OK && block) std::memcpy(&mode, block, 4);
    fg->Release();
    if (mode == GM_PXY) return S_OK;  // the other server renders
  }
  if (!argument || !*argument) return E_FAIL;
  SObjectAddIdent add;
  // Parse returns the number of characters it consumed, and the token text starts right after
  // them. A return of 0 means that no identifier was found.
  const std::size_t used = add.Parse(argument);
  if (used == 0) return E_FAIL;
  const auto addId = static_cast<std::int32_t>(add.objectId);
  std::unique_ptr<ISerializableToken> token = ITOK::ServerCreateFromParseEx(argument + used);
  if (!token) return E_FAIL;
  // The three interface pointers fetched here are not released in this method. They are used only
  // while token, which owns the object, is alive.
  IIntegrationToken* kind = nullptr;
  token->SimpleGetInterface(IID_IIntegrationToken, reinterpret_cast<void**>(&kind));
  IFrameNumber* frameOf = nullptr;
  token->SimpleGetInterface(IID_IFrameNumber, reinterpret_cast<void**>(&frameOf));
  IObjectType* typeOf = nullptr;
  token->SimpleGetInterface(IID_IObjectType, reinterpret_cast<void**>(&typeOf));
  // A token without a frame gives -1, and one without a defined object type is treated as an
  // image.
  const std::int32_t frame = frameOf ? frameOf->GetFrame() : -1;
  const EObjectType type = typeOf && typeOf->GetObjectType() != EOT_UNDEFINED
                               ? typeOf->GetObjectType()
                               : EOT_IMAGE;
  const EIntegrationType integration = kind ? kind->GetIntegrationType() : EIT_NONE;
  ITessalBllGraph* bll = Query<ITessalBllGraph>(graph, IID_ITessalBllGraph);
  struct SRelease {
    ITessalBllGraph* b;
    ~SRelease() {
      if (b) b->Release();
    }
  } release{bll};

  if (integration == EIT_YQ) {
    if (!bll) return E_NOINTERFACE;
    // The integration type is the token's own statement, so the cast checks that the object really
    // is of the matching class before its fields are read.
    auto* yq = dynamic_cast<SYqLoadToken*>(token.get());
    if (!yq) return ERROR_INVALID_PARAMETER;
    if (yq->path.empty()) return ERROR_INVALID_PARAMETER;
    // Untrusted: only a path below a share (translated by the share manager) is opened.
    if (yq->storageIP.empty() || !m_pShares) {
      bll->QuickFail(addId, frame, ERROR_ACCESS_DENIED, L"Access denied");
      return ERROR_ACCESS_DENIED;
    }
    // Storage "srv" with path "vol\x" becomes "\\srv\vol\x", the form that the share manager
    // translates.
    const std::wstring unc = L"\\\\" + yq->storageIP + L"\\" + yq->path;
    std::vector<wchar_t> local(1024, L'\0');
    auto size = static_cast<std::uint32_t>(local.size());
    HRESULT hr = m_pShares->TranslatePath(unc.c_str(), local.data(), &size);
    // S_FALSE means that the buffer of 1024 characters was too small and size now holds the length
    // needed, so the call is repeated once. If that still doesn't give S_OK, the test below
    // refuses the object.
    if (hr == S_FALSE) {
      local.assign(size, L'\0');
      hr = m_pShares->TranslatePath(unc.c_str(), local.data(), &size);
    }
    if (hr != S_OK) {
      // QuickFail reports the failure against this object id and frame. That matters because
      // OnDataReady ignores the value returned from here.
      bll->QuickFail(addId, frame, hr,
                     L"Error translating storage share. Possibly Tessal is not configured to "
                     L"zavazu the storage.");
      return hr;
    }
    const std::wstring path = local.data();
    // The translation has to lead to a local path; a result that still begins with two backslashes
    // is refused.
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
      bll->QuickFail(addId, frame, ERROR_ACCESS_DENIED, L"Access denied");
      return ERROR_ACCESS_DENIED;
    }
    // The token's contents are saved into a media type, so the graph gets them together with the
    // path.
    SMediaType media;
    if (!yq->Save(media)) return E_FAIL;
    hr = bll->RenderFile(path.c_str(), addId, frame, &media, nullptr);
    if (hr != S_OK)
      Colored(1, L"a0", dformat(L"RenderFile() error (%s): \"%s\"\n", ErrorTextOf(hr).c_str(),
                                path.c_str()));
    return hr;
  }
  if (integration == EIT_HX) return E_NOINTERFACE;  // no multi-file face on this graph
  // These objects are named by study and instance identifiers instead of a path, so the share
  // manager plays no part.
  if (integration == EIT_RK) {
    auto* rk = dynamic_cast<SRkLoadToken*>(token.get());
    if (!rk || !bll) return ERROR_INVALID_PARAMETER;
    return bll->RenderObject(rk->studyInstanceUid.c_str(), rk->sopInstanceUid.c_str(), addId,
                             frame, 0, type, nullptr);
  }
  return ERROR_INVALID_PARAMETER;
}

// Expects at least three parts separated by "*", as in "a*b*c", and passes the first three on;
// further parts are ignored.
HRESULT CTessalhost::LoadStudy(IUnknown*, IGraphBuilder* graph, const wchar_t* argument) {
  if (!argument || !*argument) return E_FAIL;
  std::vector<std::wstring> pieces;
  tsl_parse_string2vector_fixed_count(argument, L"*", pieces, 0, nullptr);
  if (pieces.size() < 3) return E_FAIL;
  ITessalBllGraph* bll = Query<ITessalBllGraph>(graph, IID_ITessalBllGraph);
  if (!bll) return E_NOINTERFACE;
  IResolverCache* cache = nullptr;
  GetResolver(&CLSID_RkResolver, &cache);
  const HRESULT hr =
      bll->RenderStudyAsync(cache, pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str());
  // Rendering goes on after the call returns, yet this method's reference to the cache ends here.
  // Code that needs the cache later must hold a reference of its own.
  SafeRelease(cache);
  bll->Release();
  return hr;
}

// Copies the record out while the lock is held, so the caller never works on a map entry that
// another thread may erase. A null record turns the call into a plain test for presence.
bool CTessalhost::HasRemoteGraph(std::int32_t id, SRemoteGraph* record) {
  CZorUntimedLock g(m_remoteLock);
  auto it = m_remoteGraphs.find(id);
  if (it == m_remoteGraphs.end()) return false;
  if (record) *record = it->second;
  return true;
}

// Forwarding

bool CTessalhost::IsAllowedProxyTarget(const std::wstring& host, std::uint16_t port) {
  std::vector<std::wstring> entries;
  tsl_parse_string2vector(Conf::Application.m_sAllowedProxyTargets.c_str(), L"|", entries);
  for (std::wstring entry : entries) {
    entry = tsl_trim(entry);
    // Searches from the right, so the port is whatever follows the last colon.
    const std::size_t colon = entry.rfind(L':');
    if (colon == std::wstring::npos) continue;
    const std::wstring name = entry.substr(0, colon);
    const long p = std::wcstol(entry.c_str() + colon + 1, nullptr, 10);
    if (p == port && SameNoCase(name, host.c_str())) return true;
  }
  return false;
}

// Makes an unconnected client channel of the configured kind; the caller owns the reference. The
// result is S_OK exactly when a channel is returned, which lets CloseRemoteGraph test the pointer
// alone.
IClientNetworkChannel* CTessalhost::CreateClientChannel(HRESULT* result) {
  void* made = nullptr;
  HRESULT hr = S_OK;
  IClientNetworkChannel* channel = nullptr;
  if (Conf::Application.m_bUseHttpClientChannel.load()) {
    hr = TessalCreateInstance(CLSID_HttpClientChannel, nullptr, 1, IID_IClientNetworkChannel, &made);
    if (hr == S_OK) channel = static_cast<IClientNetworkChannel*>(made);
  } else {
    hr = TessalCreateInstance(CLSID_SocketNetworkChannel, nullptr, 1, IID_ITcpNetworkChannel, &made);
    if (hr == S_OK && made) {
      auto* tcp = static_cast<ITcpNetworkChannel*>(made);
      hr = tcp->AttachConnection(nullptr);
      if (hr == S_OK) channel = Query<IClientNetworkChannel>(tcp, IID_IClientNetworkChannel);
      if (hr == S_OK && !channel) hr = E_NOINTERFACE;
      // Query took its own reference to the same object, so the one from creation is given back
      // whether or not the query succeeded.
      tcp->Release();
    }
  }
  if (hr == S_OK && !channel) hr = E_FAIL;
  if (result) *result = hr;
  return channel;
}

// Has three outcomes. Null with *result untouched means that no usable ProxyToName header was
// sent, and the request is handled locally. Null with *result set means that forwarding was asked
// for but failed. Otherwise the caller owns a connected channel carrying the client's headers.
IClientNetworkChannel* CTessalhost::OpenProxyChannel(IServerNetworkChannel* channel,
                                                     HRESULT* result, std::wstring* host,
                                                     std::uint16_t* port, bool* secure,
                                                     std::unique_ptr<CHostRegistration>* holder) {
  if (!channel || !result) return nullptr;
  const std::wstring value = GetHeader(channel, L"ProxyToName");
  if (value.empty()) return nullptr;
  // Decoded before splitting, because the colons may be encoded themselves: "beta%3A9000%3AS"
  // becomes "beta:9000:S", which is host beta, port 9000, secure.
  const std::wstring decoded = ZorUrlDecode(value.c_str());
  std::vector<std::wstring> pieces;
  tsl_parse_string2vector_fixed_count(decoded.c_str(), L":", pieces, 0, nullptr);
  if (pieces.size() < 2) return nullptr;
  const std::wstring name = pieces[0];
  const auto p = static_cast<std::uint16_t>(std::wcstol(pieces[1].c_str(), nullptr, 10));
  const bool s = pieces.size() >= 3 && !pieces[2].empty() && (pieces[2][0] == L'S' || pieces[2][0] == L's');
  // The target must be on the configured list before any channel is created or any connection is
  // tried.
  if (name.empty() || p == 0 || !IsAllowedProxyTarget(name, p)) {
    SendErrorReply(channel, m_sHostName, TSL_E_INVALID_PROXY, L"Invalid proxy");
    *result = E_FAIL;
    return nullptr;
  }
  HRESULT hr = S_OK;
  IClientNetworkChannel* proxy = CreateClientChannel(&hr);
  if (hr != S_OK || !proxy) {
    SendErrorReply(channel, m_sHostName, hr, L"Error creating proxy channel");
    *result = hr;
    SafeRelease(proxy);
    return nullptr;
  }
  // Registered before Connect, so the channel is already listed in m_channels while the connection
  // attempt is running. Each failure path below drops the registration before releasing the
  // channel.
  if (holder) holder->reset(new CHostRegistration(&m_channels, proxy, SHost()));
  hr = proxy->Connect(name.c_str(), p, s, kConnectMs);
  if (hr != S_OK) {
    SendErrorReply(channel, m_sHostName, TSL_E_PROXY_CONNECT, L"Error connecting to proxy");
    *result = hr;
    if (holder) holder->reset();
    proxy->Release();
    return nullptr;
  }
  IString* text = nullptr;
  wchar_t separator = L'\n';
  hr = channel->GetHeaders(&text, &separator);
  HeaderMap headers;
  if (hr == S_OK && text) {
    const wchar_t delimiters[2] = {separator, L'\0'};
    hr = tsl_parse_name_value_list(text->GetText(), delimiters, headers);
    // S_FALSE from the parser is accepted as success; only other codes stop the forwarding.
    if (hr == S_FALSE) hr = S_OK;
  }
  SafeRelease(text);
  // ProxyToName is left out, otherwise the other server would try to forward the request once
  // more. After the first failed SetHeader the remaining headers are skipped, and the error is
  // handled below.
  for (const auto& [key, v] : headers)
    if (hr == S_OK && !SameNoCase(key, L"ProxyToName")) hr = proxy->SetHeader(key.c_str(), v.c_str());
  if (hr != S_OK) {
    *result = hr;
    if (holder) holder->reset();
    proxy->Release();
    return nullptr;
  }
  // The target is reported only once everything has succeeded, so on failure the caller's values
  // stay as they were.
  if (host) *host = name;
  if (port) *port = p;
  if (secure) *secure = s;
  return proxy;
}

HRESULT CTessalhost::CloseRemoteGraph(const SRemoteGraph& remote) {
  return CloseRemoteGraph(remote.host, remote.port, remote.secure, remote.sessionName,
                          remote.sessionId, remote.backend, remote.cookie);
}

// Tells another server to close its graph by sending a POST with a single 'C' command. The session
// and id must be the ones that server gave out, not the local ones. The return value covers
// connecting and sending only, as the reply isn't read.
HRESULT CTessalhost::CloseRemoteGraph(const std::wstring& host, std::uint16_t port, bool secure,
                                      const std::wstring& session, std::int32_t remoteId,
                                      const std::wstring& backend, const std::wstring& cookie) {
  if (host.empty() || port == 0 || session.empty() || remoteId == 0)
    return ERROR_INVALID_PARAMETER;
  Colored(2, L"e0", dformat(L"CTessalhost::CloseRemoteGraph(): Closing remote graph: %d\n", remoteId));
  HRESULT hr = S_OK;
  IClientNetworkChannel* channel = CreateClientChannel(&hr);
  if (!channel) return hr;
  hr = channel->Connect(host.c_str(), port, secure, kConnectMs);
  if (hr == S_OK) {
    // The line break is required, because SplitCommandLines delivers a command only when its line
    // ends. RawSize and the length passed to SendRequest are both 2, leaving out the terminating
    // zero.
    static const char kBody[] = "C\n";
    SetSessionHeaders(channel, session, remoteId, backend, cookie);
    channel->SetHeader(L"Content-Type", kRaw);
    channel->SetHeader(L"RawSize", dformat(L"%I64d", 2LL).c_str());
    channel->SetHeader(L"RawType", L"TEXT");
    channel->SetHeader(L"TslVer", dformat(L"%08X", kProtocolVersion).c_str());
    hr = channel->SendRequest(L"POST", kBody, 2);
    if (hr == S_OK) channel->Close();
  }
  channel->Release();
  return hr;
}

// Speed test

HRESULT CTessalhost::OnSpeedTest(IServerNetworkChannel* channel) {
  const std::int64_t size = HeaderInt(channel, L"RawSize");
  // The upper limit is checked before the command buffer is allocated, because the size comes from
  // the client.
  if (size <= 0 || size > kMaxSpeedTestCommand) {
    SendErrorReply(channel, m_sHostName, 0, L"Invalid command size");
    return E_FAIL;
  }
  HRESULT result = 1;
  std::wstring ph;
  std::uint16_t pp = 0;
  bool ps = false;
  std::unique_ptr<CHostRegistration> registration;
  IClientNetworkChannel* proxy = OpenProxyChannel(channel, &result, &ph, &pp, &ps, &registration);
  // Drops the registration before the channel, as in OnIncomingConnection.
  struct SDrop {
    IClientNetworkChannel*& p;
    std::unique_ptr<CHostRegistration>& r;
    ~SDrop() {
      r.reset();
      if (p) p->Release();
    }
  } drop{proxy, registration};
  std::string command(static_cast<std::size_t>(size), '\0');
  HRESULT hr = channel->ReadData(command.data(), static_cast<std::uint32_t>(size));
  if (hr != S_OK) return hr;

  std::wstring hostText = m_sHostName;
  if (proxy) {
    const wchar_t* failure = nullptr;
    // Each step runs only if the one before it succeeded, and failure names the step that broke.
    // The request headers are cleared before the reply is read, so the lookups further down find
    // the other server's values.
    if ((hr = proxy->SendRequestEx(L"GET", static_cast<std::uint32_t>(size))) != S_OK)
      failure = L"CTessalhost::OnSpeedTest(): failed to start proxy request.\n";
    else if ((hr = proxy->SendData(command.data(), static_cast<std::uint32_t>(size))) != S_OK)
      failure = L"CTessalhost::OnSpeedTest(): failed to send proxy command.\n";
    else if ((hr = proxy->EndRequestEx()) != S_OK)
      failure = L"CTessalhost::OnSpeedTest(): failed to end proxy request.\n";
    else if ((proxy->ClearHeaders(), hr = proxy->ReadHeader()) != S_OK)
      failure = L"CTessalhost::OnSpeedTest(): error reading proxy response header.\n";
    if (failure) {
      SendErrorReply(channel, m_sHostName, TSL_E_SPEED_TEST, failure);
      return hr;
    }
    hostText = dformat(L"%s:%s", m_sHostName.c_str(), GetHeader(proxy, L"TessalhostHost").c_str());
  }
  const std::wstring text = zor_from_utf8(command.c_str());
  if (text.find(L"Latency") != std::wstring::npos) {
    channel->ClearHeaders();
    channel->SetHeader(L"TessalhostHost", hostText.c_str());
    // A speed test has no graph, so the session header carries id 0.
    SetSessionHeaders(channel, m_sSessionToken, 0, m_sBackend, std::wstring());
    hr = channel->SendResponseHeader();
    if (hr != S_OK)
      SendErrorReply(channel, hostText, TSL_E_SPEED_TEST,
                     L"CTessalhost::OnSpeedTest(): <Latency Test> Server failed to response.\n");
    return hr;
  }
  if (text.find(L"Throughput") == std::wstring::npos) {
    dprintfW(1, L"CTessalhost::OnSpeedTest(): Invalid Speed Test Request\n");
    return ERROR_INVALID_PARAMETER;
  }
  const Conf& conf = Conf::Application;
  std::int64_t sampleSize = conf.m_nSpeedTestPacketSize;
  std::int64_t count = conf.m_nSpeedTestPacketCount;
  std::int64_t low = conf.m_nBandwidthThresholdLow;
  std::int64_t high = conf.m_nBandwidthThresholdHigh;
  // When relaying, the other server decides how much data follows. Its size and count must be used
  // here, or the loop below would read too little or wait for data that never comes.
  if (proxy) {
    sampleSize = HeaderInt(proxy, L"ThroughputSizeOfSample");
    count = HeaderInt(proxy, L"ThroughputNumberOfSamples");
    low = HeaderInt(proxy, L"BandwidthThresholdLow");
    high = HeaderInt(proxy, L"BandwidthThresholdHigh");
  }
  // A far server's values are untrusted: bounded, and their product taken in 64 bits.
  if (sampleSize <= 0 || count <= 0 || sampleSize > kMaxSpeedTestSample ||
      count > kMaxSpeedTestCount || sampleSize * count > kMaxSpeedTestSample * kMaxSpeedTestCount) {
    SendErrorReply(channel, hostText, TSL_E_SPEED_TEST,
                   L"CTessalhost::OnSpeedTest(): <Throughput Test> invalid sample size or count.\n");
    return ERROR_INVALID_PARAMETER;
  }
  // The accepted values are announced to the client before the samples, so it knows how many bytes
  // to expect: size times count.
  channel->ClearHeaders();
  channel->SetHeader(L"ThroughputSizeOfSample", dformat(L"%d", static_cast<int>(sampleSize)).c_str());
  channel->SetHeader(L"ThroughputNumberOfSamples", dformat(L"%d", static_cast<int>(count)).c_str());
  channel->SetHeader(L"BandwidthThresholdLow", dformat(L"%d", static_cast<int>(low)).c_str());
  channel->SetHeader(L"BandwidthThresholdHigh", dformat(L"%d", static_cast<int>(high)).c_str());
  channel->SetHeader(L"TessalhostHost", hostText.c_str());
  SetSessionHeaders(channel, m_sSessionToken, 0, m_sBackend, std::wstring());
  hr = channel->SendResponseHeader();
  if (hr != S_OK) {
    SendErrorReply(channel, hostText, TSL_E_SPEED_TEST,
                   L"CTessalhost::OnSpeedTest(): <Throughput Test> failed to send response.\n");
    return hr;
  }
  // One buffer serves all samples, so memory use doesn't depend on the count. Locally made samples
  // consist of commas; when relaying, ReadData overwrites the buffer in each round.
  std::vector<char> sample(static_cast<std::size_t>(sampleSize), proxy ? '\0' : ',');
  for (std::int64_t i = 0; i < count; ++i) {
    if (proxy && (hr = proxy->ReadData(sample.data(), static_cast<std::uint32_t>(sampleSize))) != S_OK) {
      SendErrorReply(channel, hostText, TSL_E_SPEED_TEST,
                     L"CTessalhost::OnSpeedTest(): <Throughput Test> failed to read data from proxy destination.\n");
      return hr;
    }
    if ((hr = channel->SendData(sample.data(), static_cast<std::uint32_t>(sampleSize))) != S_OK) {
      SendErrorReply(channel, hostText, TSL_E_SPEED_TEST,
                     L"CTessalhost::OnSpeedTest(): <Throughput Test> failed to send data.\n");
      return hr;
    }
  }
  return S_OK;
}

// Health

HRESULT CTessalhost::CheckHealth(wchar_t** reason) {
  if (reason) *reason = nullptr;
  const wchar_t* cause = nullptr;
  if (m_bUnhealthy.load() != 0)
    cause = L"Server was flagged as unhealthy";
  else if (CZorMutex::s_nTimedOutCount.load() >= 6)
    cause = L"Deadlock was detected";
  else if (CZorBaseObject::ObjectsActive() > 2000000)
    cause = L"Too many objects\n";
  // The limits are six or more timed-out mutex waits, or more than 2000000 live objects; exactly
  // 2000000 still counts as healthy.
  if (!cause) return S_OK;
  if (reason) {
    const std::size_t n = std::wcslen(cause);
    *reason = new wchar_t[n + 1];  // throws std::bad_alloc when out of memory
    // Copies n + 1 characters so that the terminator comes along.
    std::wmemcpy(*reason, cause, n + 1);
  }
  return TSL_E_UNHEALTHY;
}

}  // namespace tsl
