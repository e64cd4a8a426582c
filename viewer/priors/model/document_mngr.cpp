/*
 * Fetches document lists over HTTP and keeps them per key in m_documents. GetDocuments serves a
 * stored list and otherwise runs LoadDocuments, which chains BuildUrl, Fetch and ParseWebContent;
 * the derived classes supply the key and the address and replace single steps. SetServerSettings
 * must come before the first load, because LoadDocuments does nothing until then. Fetch and
 * LoadDocuments report through m_lastFetch and m_statusMessage, not through a return code. No lock
 * is taken here, so callers on several threads must take turns.
 */
#include "viewer/priors/model/document_mngr.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/profile.h"
#include "platform/base/text.h"
#include "platform/net/http_request.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/core/debug_trace.h"
#include "viewer/keyimages/document_server_settings.h"

namespace xc = xercesc;

namespace {

constexpr std::uint32_t kConnectTimeoutMs = 30000;

// Packs three bytes into 24 bits and emits four 6-bit letters: "a:b" is 0x613A62, which splits
// into 24, 19, 41, 34 and gives "YTpi". The casts to unsigned char keep UTF-8 bytes from 0x80 up
// from being sign-extended into the other bits.
std::string Base64(const std::string& in) {
  static const char* const kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding 2 to i instead of subtracting 2 from size() avoids unsigned wrap-around for inputs
  // shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // One or two bytes are left over; missing bits stay zero and '=' fills the group to four
  // letters, so "a" gives "YQ==" and "a:" gives "YTo=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Must run before a parser is built, because Xerces-C needs its platform layer first. The local
// static makes one caller initialise it while concurrent callers wait.
void EnsureXerces() {
  // Initialised once; left in place for the process's other readers.
  static const bool initialised = [] {
    xc::XMLPlatformUtils::Initialize();
    return true;
  }();
  (void)initialised;
}

// The text of nested elements is joined in as well; a node without text content gives an empty
// string.
std::wstring NodeText(const xc::DOMNode* node) {
  const XMLCh* text = node->getTextContent();
  if (!text) return L"";
  return plat::Utf16ToWide(reinterpret_cast<const char16_t*>(text));
}

std::wstring NodeName(const xc::DOMNode* node) {
  return plat::Utf16ToWide(reinterpret_cast<const char16_t*>(node->getNodeName()));
}

}  // namespace

CDocumentMngr::CDocumentMngr(int kind, const wchar_t* integrationName)
    : m_integrationName(integrationName) {
  // Kind 0 selects the report server's resource name, any other kind the ECG one.
  // SaveServerSettings passes the same kind on.
  m_settings.kind = kind;
  m_settings.resourceName = kind == 0 ? L"dms_config" : L"kemo_config";
  m_programFolder = plat::ProgramDir().wstring();
}

CDocumentMngr::~CDocumentMngr() { ClearDocuments(); }

void CDocumentMngr::GetDocumentsFor(const CPriorStudy& prior, DocList* out) {
  GetDocuments(KeyOf(prior), out);
}

// Looks for an entry without sending a request; a stored empty list also counts as present.
bool CDocumentMngr::HasDocumentsFor(const CPriorStudy& prior) {
  return m_documents.count(KeyOf(prior)) != 0;
}

// Reads the section named after the integration. A key that yields nothing leaves the current
// value in place. This does not mark the manager as set up; SetServerSettings does that.
void CDocumentMngr::LoadSettings() {
  const std::wstring path = plat::Format(L"%s/%s", (m_programFolder + L"/..").c_str(), L"integrations.ini");
  wchar_t buffer[261];
  if (plat::ReadProfileString(m_integrationName.c_str(), L"SERVER", L"", buffer, 261, path) > 0)
    m_settings.serverAddress = buffer;
  if (plat::ReadProfileString(m_integrationName.c_str(), L"PORT", L"", buffer, 261, path) > 0)
    m_settings.serverPort = buffer;
}

void CDocumentMngr::GetDocuments(const std::wstring& key, DocList* out) {
  if (!m_documents.count(key)) LoadDocuments(key);
  // With a null out the call still loads the list into m_documents, so it can serve to fill the
  // store ahead of use.
  if (!out) return;
  out->clear();
  *out = m_documents[key];
}

void CDocumentMngr::LoadDocuments(const std::wstring& key) {
  // Returns without touching m_lastFetch or the message, which then still describe an earlier
  // fetch.
  if (!m_setUp) return;
  const std::wstring text = Fetch(BuildUrl(key));
  // The flag decides, not the text: Fetch also returns a body for a 401.
  if (!m_lastFetch) return;
  DocList list;
  if (ParseWebContent(text, list)) {
    // emplace does not replace a list already stored, so a reload of the same key takes effect
    // only after ClearDocuments.
    m_documents.emplace(key, std::move(list));
  } else {
    // The server answered but the page was unreadable; clearing the flag makes LastFetchSucceeded
    // cover both steps.
    m_lastFetch = false;
    m_statusMessage = plat::Format(L"Failed to retrieve documents from %s.\n",
                                   m_settings.serverAddress.c_str());
  }
}

// Returns 0 for a failed send, a failed read or a body over the limit, so a non-zero status means
// that the requested body is complete. Without readBody the body stays empty.
int CDocumentMngr::Get(const std::wstring& url, bool readBody, std::string& body) {
  body.clear();
  plat::HttpLibraryInit();
  plat::HttpRequestOptions options;
  options.url = plat::WideToUtf8(url);
  options.connectTimeoutMs = kConnectTimeoutMs;
  // One filled field is enough to send the header; with both empty the request goes out without
  // credentials.
  if (!m_settings.login.empty() || !m_settings.password.empty())
    options.headers.push_back("Authorization: Basic " +
                              Base64(plat::WideToUtf8(m_settings.login + L":" + m_settings.password)));
  plat::HttpRequest request;
  if (request.Send(options, 0) != ERROR_SUCCESS || request.End() != ERROR_SUCCESS) return 0;
  const int status = request.Status();
  if (readBody) {
    char chunk[16384];
    for (;;) {
      std::size_t read = 0;
      if (request.Read(chunk, sizeof chunk, &read) != ERROR_SUCCESS) return 0;
      if (read == 0) break;
      // Checked before appending, so body never grows past the limit; a page of exactly 16777216
      // bytes still passes.
      if (body.size() + read > kMaxBodyBytes) {
        request.Abort();
        return 0;
      }
      body.append(chunk, read);
    }
  }
  return status;
}

std::wstring CDocumentMngr::Fetch(const std::wstring& url) {
  m_lastFetch = false;
  std::string body;
  const int status = Get(url, true, body);
  if (status == 0) return L"";  // the transfer failed: the status message stays
  // A 404 counts as an answer too: its body goes on to ParseWebContent, which decides whether it
  // is a list.
  if (status == 200 || status == 404) {
    m_lastFetch = true;
    return NarrowToString(body.c_str());
  }
  if (status == 401) {
    m_statusMessage = plat::Format(
        L"Zavazu to the server %s denied. Please make sure the username and password are correct.",
        m_settings.serverAddress.c_str());
    return NarrowToString(body.c_str());
  }
  m_statusMessage =
      plat::Format(L"Failed to connect to the server %s.", m_settings.serverAddress.c_str());
  return L"";
}

// Returns true for a readable document even when it holds no reports, so an empty list is distinct
// from a failure. The root element's name is not checked.
bool CDocumentMngr::ParseWebContent(const std::wstring& text, DocList& out) {
  out.clear();
  EnsureXerces();
  xc::XercesDOMParser parser;
  parser.setDoNamespaces(false);
  parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setCreateEntityReferenceNodes(false);
  xc::HandlerBase errors;
  parser.setErrorHandler(&errors);
  const std::string utf8 = plat::WideToUtf8(text);
  try {
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(utf8.data()), utf8.size(),
                                 "documents", false);
    // The text was re-encoded as UTF-8 above, so the encoding is forced; otherwise a different
    // charset in the XML declaration would be applied to these bytes.
    source.setEncoding(reinterpret_cast<const XMLCh*>(u"UTF-8"));
    parser.parse(source);
  } catch (...) {
    DebugTrace(L"Exception in CDMSDocumentMngr::ParseWebContent)\n");
    return false;
  }
  // HandlerBase throws on fatal errors but ignores lesser ones, so those show up in the count
  // alone.
  if (parser.getErrorCount() != 0) {
    DebugTrace(L"Exception in CDMSDocumentMngr::ParseWebContent)\n");
    return false;
  }
  xc::DOMDocument* document = parser.getDocument();
  const xc::DOMElement* root = document ? document->getDocumentElement() : nullptr;
  if (!root) return false;
  for (const xc::DOMNode* child = root->getFirstChild(); child; child = child->getNextSibling()) {
    if (child->getNodeType() != xc::DOMNode::ELEMENT_NODE || NodeName(child) != L"CIS_REPORT")
      continue;
    auto doc = std::make_shared<CDoc>();
    bool linked = false;
    for (const xc::DOMNode* f = child->getFirstChild(); f; f = f->getNextSibling()) {
      if (f->getNodeType() != xc::DOMNode::ELEMENT_NODE) continue;
      const std::wstring name = NodeName(f);
      if (name == L"CIS_ID") {
        doc->SetDocId(NodeText(f));
      } else if (name == L"CIS_TYPE") {
        doc->SetType(NodeText(f));
      } else if (name == L"CIS_TITLE") {
        doc->SetTitle(NodeText(f));
      } else if (name == L"CIS_LINK") {
        doc->SetLink(NodeText(f));
        linked = true;
      }
    }
    // A report without a CIS_LINK element is dropped; an empty CIS_LINK still keeps it.
    if (linked) out.push_back(std::move(doc));
  }
  return true;
}

// Replaces all four values, empty ones included, and opens the way for LoadDocuments. Lists
// already stored stay until ClearDocuments.
void CDocumentMngr::SetServerSettings(const std::wstring& address, const std::wstring& port,
                                      const std::wstring& login, const std::wstring& password) {
  m_settings.serverAddress = address;
  m_settings.serverPort = port;
  m_settings.login = login;
  m_settings.password = password;
  m_setUp = true;
}

bool CDocumentMngr::SaveServerSettings(IServerResourceSaver* saver) {
  DocumentServerSettings settings(m_settings.kind);
  settings.serverAddress = m_settings.serverAddress;
  settings.serverPort = m_settings.serverPort;
  settings.login = m_settings.login;
  settings.password = m_settings.password;
  return settings.SaveServerSettings(saver);
}

void CDocumentMngr::ClearDocuments() { m_documents.clear(); }

// ---- reports ---------------------------------------------------------------------------------

CDMSDocumentMngr::CDMSDocumentMngr() : CDocumentMngr(0, L"DMSReport") {}

std::wstring CDMSDocumentMngr::BuildUrl(const std::wstring& key) {
  return L"http://" + m_settings.serverAddress + L":" + m_settings.serverPort +
         L"/cisreport/ciscgi.exe?VIEW=REPORTS&STUDYYIUID=" + key;
}

bool CDMSDocumentMngr::ParseWebContent(const std::wstring& text, DocList& out) {
  // Two characters cannot form an XML document (the shortest, such as <a/>, has four), so such a
  // reply is taken as an empty list before the parser would reject it.
  if (text.size() == 2) {
    out.clear();
    return true;
  }
  return CDocumentMngr::ParseWebContent(text, out);
}

// ---- ECG -------------------------------------------------------------------------------------

CECGDocumentMngr::CECGDocumentMngr() : CDocumentMngr(1, L"KEMO") {}

std::wstring CECGDocumentMngr::BuildUrl(const std::wstring& key) {
  return L"http://" + m_settings.serverAddress + L":" + m_settings.serverPort +
         L"/TestPage.asp?PID=" + key + L"&Server1=on";
}

// Stricter than the base version: 200 alone counts as success, and every other outcome, a failed
// transfer included, sets the message.
std::wstring CECGDocumentMngr::Fetch(const std::wstring& url) {
  m_lastFetch = false;
  std::string body;
  std::wstring result;
  if (Get(url, false, body) == 200) {
    m_lastFetch = true;
    result = url;
  }
  if (!m_lastFetch)
    m_statusMessage =
        plat::Format(L"Failed to connect to the server %s.", m_settings.serverAddress.c_str());
  return result;
}

CDMSDocumentMngr& GetReportDocumentMngr() {
  static CDMSDocumentMngr manager;
  return manager;
}

CECGDocumentMngr& GetEcgDocumentMngr() {
  static CECGDocumentMngr manager;
  return manager;
}
