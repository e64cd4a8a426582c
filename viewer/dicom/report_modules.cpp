/*
 * Binds the elements of structured-report modules to their tags, and builds and renders the small
 * XML form of a report with Xerces. InitializeXML has to succeed before elements can be created;
 * they are appended to its document, which GetXml serializes. ToText works apart from that
 * document: it parses the XML it is given and walks the tree in document order. The Depth and
 * HeaderNode attributes written while building are what the walk reads back to choose indents and
 * line breaks.
 */
#include "viewer/dicom/report_modules.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cwctype>
#include <memory>

#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace xc = XERCES_CPP_NAMESPACE;

namespace {

// Where long has 64 bits this value is positive, so callers must compare results with 0 and not
// test for a negative number.
constexpr long kFail = static_cast<long>(0x80004005u);

// The start text: an 85-character document whose root is SRReport.
const char kStartText[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t\t\t\t\t   <SRReport> \t\t\t\t\t\t\t\t   "
    "</SRReport >";

std::u16string X(const std::wstring& text) { return plat::WideToUtf16(text); }
// The pointer reaches into the string and lasts only as long as it does. In a call such as
// f(XC(X(name))) the temporary lives until f returns; storing the pointer would leave it dangling.
const XMLCh* XC(const std::u16string& s) { return reinterpret_cast<const XMLCh*>(s.c_str()); }
std::wstring W(const XMLCh* text) {
  if (!text) return L"";
  return plat::Utf16ToWide(reinterpret_cast<const char16_t*>(text));
}

// For text made only of blanks the first loop moves a up to b, and the result is empty.
std::wstring Trim(const std::wstring& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::iswspace(s[a])) ++a;
  while (b > a && std::iswspace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Ties the library's start and stop to an object's lifetime. Parsers and documents must be gone
// before it is destroyed.
struct XercesRuntime {
  XercesRuntime() { xc::XMLPlatformUtils::Initialize(); }
  ~XercesRuntime() { xc::XMLPlatformUtils::Terminate(); }
};

// Parses XML text into a document the parser owns; null when it is not well-formed.
xc::DOMDocument* Parse(xc::XercesDOMParser& parser, const std::string& utf8) {
  parser.setDoNamespaces(false);
  parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
  // With the next setting, keeps a DOCTYPE or an external entity in the text from making the
  // parser load other files or addresses.
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  // An entity's text then appears without a reference node around it, which FormatNode would take
  // for a non-text node and clear the depth, losing the indent.
  parser.setCreateEntityReferenceNodes(false);
  // HandlerBase lets warnings and plain errors pass and throws on a fatal one, which the catch
  // below turns into null.
  xc::HandlerBase errors;
  parser.setErrorHandler(&errors);
  try {
    // The false means the source does not take over the buffer, so utf8 must stay alive until
    // parse returns.
    xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(utf8.data()), utf8.size(),
                                 "report", false);
    parser.parse(source);
  } catch (...) {
    return nullptr;
  }
  // Errors that the handler let pass are still counted and reject the document here.
  if (parser.getErrorCount() != 0) return nullptr;
  return parser.getDocument();
}

}  // namespace

// --- content modules ------------------------------------------------------------------------

SCodeSequenceMacro::SCodeSequenceMacro()
    : CDicomModule(L"SCodeSequenceMacro"),
      codeValue(DcmTag(0x0008, 0x0100), this),
      codingSchemeDesignator(DcmTag(0x0008, 0x0102), this),
      codingSchemeVersion(DcmTag(0x0008, 0x0103), this),
      codeMeaning(DcmTag(0x0008, 0x0104), this) {
  codingSchemeVersion.SetEmptyWritten(false);  // type 1C: written only when set
}

SCodeSequenceMacro::SCodeSequenceMacro(const wchar_t* value, const wchar_t* designator,
                                       const wchar_t* meaning, const wchar_t* version)
    : SCodeSequenceMacro() {
  // A null argument leaves its element as the default constructor made it, while an empty string
  // is set as a value.
  if (value) codeValue.Set(value);
  if (designator) codingSchemeDesignator.Set(designator);
  if (meaning) codeMeaning.Set(meaning);
  if (version) codingSchemeVersion.Set(version);
}

// contentSequence holds items of this same type, so the content of a report forms a tree.
SContentModule::SContentModule()
    : CDicomModule(L"SContentModule"),
      relationshipType(DcmTag(0x0040, 0xA010), this),
      valueType(DcmTag(0x0040, 0xA040), this),
      conceptNameCodeSequence(DcmTag(0x0040, 0xA043), this),
      conceptCodeSequence(DcmTag(0x0040, 0xA168), this),
      textValue(DcmTag(0x0040, 0xA160), this),
      personName(DcmTag(0x0040, 0xA123), this),
      referencedSopSequence(DcmTag(0x0008, 0x1199), this),
      contentSequence(DcmTag(0x0040, 0xA730), this) {}

SContentModule::SContentModule(const wchar_t* relationship, const wchar_t* value)
    : SContentModule() {
  if (relationship) relationshipType.Set(relationship);
  if (value) valueType.Set(value);
}

SContentTemplateModule::SContentTemplateModule()
    : CDicomModule(L"SContentTemplateModule"),
      mappingResource(DcmTag(0x0008, 0x0105), this),
      templateIdentifier(DcmTag(0x0040, 0xDB00), this) {}

// --- common modules -------------------------------------------------------------------------

SIdentificationModule::SIdentificationModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SIdentificationModule", DcmTag(0x0003, 0xFFF2), nullptr),
      specificCharacterSet(DcmTag(0x0008, 0x0005), this),
      sopClassUid(DcmTag(0x0008, 0x0016), this),
      sopInstanceUid(DcmTag(0x0008, 0x0018), this),
      contentDate(DcmTag(0x0008, 0x0023), this),
      contentTime(DcmTag(0x0008, 0x0033), this) {
  specificCharacterSet.SetEmptyWritten(false);  // type 1C: left out for the default repertoire
  // Joins the parent only after the elements above are constructed; without a parent the module
  // stands alone.
  if (parent) parent->AddProperty(this, false);
}

SPatientIdentificationModule::SPatientIdentificationModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SPatientIdentificationModule", DcmTag(0x0003, 0xFFF3), nullptr),
      patientName(DcmTag(0x0010, 0x0010), this),
      patientId(DcmTag(0x0010, 0x0020), this),
      issuerOfPatientId(DcmTag(0x0010, 0x0021), this),
      patientSex(DcmTag(0x0010, 0x0040), this),
      patientBirthDate(DcmTag(0x0010, 0x0030), this) {
  if (parent) parent->AddProperty(this, false);
}

SGeneralStudyModule::SGeneralStudyModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SGeneralStudyModule", DcmTag(0x0003, 0xFFF4), nullptr),
      studyInstanceUid(DcmTag(0x0020, 0x000D), this),
      studyDate(DcmTag(0x0008, 0x0020), this),
      studyTime(DcmTag(0x0008, 0x0030), this),
      referringPhysicianName(DcmTag(0x0008, 0x0090), this),
      studyId(DcmTag(0x0020, 0x0010), this),
      accessionNumber(DcmTag(0x0008, 0x0050), this),
      studyDescription(DcmTag(0x0008, 0x1030), this),
      referencedStudySequence(DcmTag(0x0008, 0x1110), this),
      requestedProcedureCodeSequence(DcmTag(0x0040, 0x0270), this) {
  if (parent) parent->AddProperty(this, false);
}

SGeneralSeriesModule::SGeneralSeriesModule(CDicomModule* parent)
    : CDicomModuleProperty(L"SGeneralSeriesModule", DcmTag(0x0003, 0xFFF5), nullptr),
      modality(DcmTag(0x0008, 0x0060), this),
      seriesInstanceUid(DcmTag(0x0020, 0x000E), this),
      seriesNumber(DcmTag(0x0020, 0x0011), this),
      laterality(DcmTag(0x0020, 0x0060), this),
      seriesDate(DcmTag(0x0008, 0x0021), this),
      seriesTime(DcmTag(0x0008, 0x0031), this),
      performingPhysicianName(DcmTag(0x0008, 0x1050), this),
      seriesDescription(DcmTag(0x0008, 0x103E), this),
      operatorsName(DcmTag(0x0008, 0x1070), this),
      bodyPartExamined(DcmTag(0x0018, 0x0015), this),
      patientPosition(DcmTag(0x0018, 0x5100), this),
      referencedPerformedProcedureStep(DcmTag(0x0008, 0x1111), this) {
  if (parent) parent->AddProperty(this, false);
}

// Identification, patient, study and series are plain members that add themselves to this report
// while it is still being constructed. That works because the CDicomModule base is complete before
// the first member is built.
SStructuredReportBaseModule::SStructuredReportBaseModule(const std::wstring& name)
    : CDicomModule(name),
      identification(this),
      creator(this),
      patient(this),
      study(this),
      series(this),
      conceptNameCodeSequence(DcmTag(0x0040, 0xA043), this),
      continuityOfContent(DcmTag(0x0040, 0xA050), this),
      currentRequestedProcedureEvidence(DcmTag(0x0040, 0xA375), this),
      contentTemplateSequence(DcmTag(0x0040, 0xA504), this),
      contentSequence(DcmTag(0x0040, 0xA730), this),
      instanceNumber(DcmTag(0x0020, 0x0013), this) {}

SSrReportModule::SSrReportModule()
    : SStructuredReportBaseModule(L"SSrReportModule"),
      completionFlag(DcmTag(0x0040, 0xA491), this),
      verificationFlag(DcmTag(0x0040, 0xA493), this),
      seriesDate(DcmTag(0x0008, 0x0021), nullptr),
      seriesTime(DcmTag(0x0008, 0x0031), nullptr) {
  // The series module already declares (0008,0021) and (0008,0031); the report's own copies
  // are found through it.
}

// --- the report XML -------------------------------------------------------------------------

struct XMLComposer::Impl {
  // Null when Xerces could not be started; InitializeXML and ToText check this and give up.
  std::unique_ptr<XercesRuntime> runtime;
  // Borrowed from the parser, as is root: both become invalid once the parser is replaced or
  // reset.
  xc::DOMDocument* document = nullptr;
  std::unique_ptr<xc::XercesDOMParser> parser;  // owns the document
  xc::DOMElement* root = nullptr;
  std::wstring depth;
  std::wstring text;
};

// A failed start is swallowed here, so construction succeeds and the failure shows later as kFail
// or an empty text.
XMLComposer::XMLComposer() : m_impl(new Impl) {
  try {
    m_impl->runtime = std::make_unique<XercesRuntime>();
  } catch (...) {
  }
}

XMLComposer::~XMLComposer() {
  // The parser and its document must be released while Xerces is still running, so the runtime
  // goes last.
  m_impl->parser.reset();
  m_impl->runtime.reset();
  delete m_impl;
}

// Starts an empty document and returns 0 on success. Calling it again discards the previous
// document, and element handles given out earlier must not be used after that.
long XMLComposer::InitializeXML() {
  if (!m_impl->runtime) return kFail;
  try {
    // Cleared before the old parser is destroyed, so that after a failure the other methods find
    // null and not pointers into a freed document.
    m_impl->root = nullptr;
    m_impl->document = nullptr;
    m_impl->parser = std::make_unique<xc::XercesDOMParser>();
    m_impl->document = Parse(*m_impl->parser, kStartText);
    if (!m_impl->document) return kFail;
    m_impl->root = m_impl->document->getDocumentElement();
    return m_impl->root ? 0 : kFail;
  } catch (...) {
    plat::DebugOutput(L"Failed to Initialize InitializeXML() \n");
    return kFail;
  }
}

// Appends directly under the root and writes no Depth, so ToText shows the element's text without
// an indent.
long XMLComposer::CreateElementNode(const std::wstring& name, const std::wstring& text,
                                    Element* element) {
  if (!m_impl->root) return kFail;
  try {
    xc::DOMElement* e = m_impl->document->createElement(XC(X(name)));
    if (!text.empty()) e->setTextContent(XC(X(text)));
    m_impl->root->appendChild(e);
    if (element) *element = e;
    return 0;
  } catch (...) {
    plat::DebugOutput(L"CreateElementNode Failed ::XMLComposer \n");
    return kFail;
  }
}

// Passing no place for a handle also means that the element is not marked as a header.
long XMLComposer::CreateChildElement(Element parent, const std::wstring& name,
                                     const std::wstring& text, int depth) {
  return CreateChildHeaderElement(parent, name, text, depth, nullptr) == 0 ? 0 : kFail;
}

long XMLComposer::CreateChildHeaderElement(Element parent, const std::wstring& name,
                                           const std::wstring& text, int depth, Element* element) {
  // Handles are stored as DOMElement pointers, so they must be cast back to exactly that type.
  auto* p = static_cast<xc::DOMElement*>(parent);
  if (!p || !m_impl->document) return kFail;
  try {
    xc::DOMElement* e = m_impl->document->createElement(XC(X(name)));
    if (!text.empty()) e->setTextContent(XC(X(text)));
    // Counts indent steps, not characters: a depth of 2 becomes ten spaces in ToText.
    e->setAttribute(XC(X(L"Depth")), XC(X(std::to_wstring(depth))));
    // Asking for the handle is what marks an element as a header, and FormatNode puts an extra
    // line break before it.
    if (element) e->setAttribute(XC(X(L"HeaderNode")), XC(X(L"1")));
    p->appendChild(e);
    if (element) *element = e;
    return 0;
  } catch (...) {
    plat::DebugOutput(L"CreateChildElement Failed ::XMLComposer \n");
    return kFail;
  }
}

std::wstring XMLComposer::GetXml() const {
  if (!m_impl->document) return L"";
  xc::DOMImplementation* impl =
      xc::DOMImplementationRegistry::getDOMImplementation(XC(X(L"LS")));
  if (!impl) return L"";
  xc::DOMLSSerializer* serializer = static_cast<xc::DOMImplementationLS*>(impl)->createLSSerializer();
  XMLCh* text = serializer->writeToString(m_impl->document);
  std::wstring out = W(text);
  // The caller owns both the returned text and the serializer, so each is released, after the text
  // has been copied into out.
  xc::XMLString::release(&text);
  serializer->release();
  return out;
}

namespace {

const std::wstring kIndent = L"     ";
const std::wstring kGap = L"   ";

// The present flag separates a missing attribute from an empty one. Nodes that are not elements
// report it as missing, which also guards the cast below.
std::wstring Attribute(const xc::DOMNode* node, const wchar_t* name, bool* present) {
  *present = false;
  if (node->getNodeType() != xc::DOMNode::ELEMENT_NODE) return L"";
  const auto* e = static_cast<const xc::DOMElement*>(node);
  const std::u16string n = X(name);
  if (!e->hasAttribute(XC(n))) return L"";
  *present = true;
  return W(e->getAttribute(XC(n)));
}

// Appends the output of one node. The depth carries over from an element to the text visited after
// it, so nodes must be passed in document order, as Walk does.
void FormatNode(const xc::DOMNode* node, std::wstring& depth, std::wstring& out) {
  const std::wstring name = W(node->getNodeName());
  bool header = false;
  Attribute(node, L"HeaderNode", &header);
  if (name == L"CONTAINER") out += L"\n";
  if (header) out += L"\n";
  if (node->getNodeType() == xc::DOMNode::TEXT_NODE) {
    std::wstring indent;
    // Depth text that is not a number counts as 0, and a negative depth gives no indent.
    const long n = depth.empty() ? 0 : std::wcstol(depth.c_str(), nullptr, 10);
    // The limit of 1000 steps keeps a huge Depth from producing more than 5000 spaces per line.
    for (long i = 0; i < n && i < 1000; ++i) indent += kIndent;
    std::wstring text = W(node->getNodeValue());
    // The first "***" separates a label from its value. At depth 1, "Finding***a", a line feed and
    // "b" become a new line with five spaces and "Finding :   a", then another with five spaces
    // and "b". Later markers stay in the text.
    const std::size_t p = text.find(L"***");
    if (p == std::wstring::npos) {
      // Text without the marker starts no line of its own; if it is blank, only the indent is
      // added.
      out += indent + Trim(text);
      return;
    }
    out += L"\n" + indent + text.substr(0, p);
    std::wstring rest = text.substr(p + 3);
    out += L" :" + kGap;
    for (std::size_t lf; (lf = rest.find(L'\n')) != std::wstring::npos;) {
      out += Trim(rest.substr(0, lf)) + L"\n" + indent;
      rest = rest.substr(lf + 1);
    }
    out += Trim(rest);
    return;
  }
  // Reset for each non-text node, so that an element without Depth does not inherit the indent of
  // an earlier one.
  depth.clear();
  bool hasDepth = false;
  const std::wstring d = Attribute(node, L"Depth", &hasDepth);
  if (hasDepth) depth = d;
  // Elements with these exact names get a fixed caption in front of their text.
  struct Label {
    const wchar_t* name;
    const wchar_t* text;
  } labels[] = {{L"Date", L"\n     Date :"},
                {L"Report_Status", L"\n\nReport Status"},
                {L"Report", L"\n\nReport"},
                {L"Completion_Flag", L"\n     Completion Flag :"},
                {L"Verification_Flag", L"\n     Verification Flag :"},
                {L"Creation_Date", L"\n     Creation Date :"}};
  for (const auto& l : labels) {
    if (name == l.name) {
      out += l.text + kGap;
      // The value continues on the caption's line, so a Depth on the element must not push it
      // further right.
      depth.clear();
      break;
    }
  }
}

// Visits a node before its children, so an element's leading text finds the depth that element has
// just set. Text following a child element finds whatever that child left behind.
void Walk(const xc::DOMNode* node, std::wstring& depth, std::wstring& out, int level) {
  if (level > 256) return;  // a document nested deeper than any report is cut off
  FormatNode(node, depth, out);
  for (const xc::DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling())
    Walk(child, depth, out, level + 1);
}

}  // namespace

std::wstring XMLComposer::ToText(const std::wstring& xml) {
  if (!m_impl->runtime) return L"";
  // Declared outside the try, so an exception midway still returns the text gathered up to then.
  std::wstring out;
  try {
    // A parser of its own leaves the composer's document and the handles given out for it
    // untouched.
    xc::XercesDOMParser parser;
    xc::DOMDocument* doc = Parse(parser, plat::WideToUtf8(xml));
    if (!doc || !doc->getDocumentElement()) return L"";
    std::wstring depth;
    Walk(doc->getDocumentElement(), depth, out, 0);
  } catch (...) {
    plat::DebugOutput(L"CreateChildElement Failed ::XMLComposer \n");
  }
  return out;
}
