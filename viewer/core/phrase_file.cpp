#include "viewer/core/phrase_file.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace Lexicon {

namespace xc = XERCES_CPP_NAMESPACE;

// ---- MemFile and Stream

std::size_t MemFile::Read(void* buffer, std::size_t count) {
  const std::size_t left = m_bytes.size() - m_position;
  const std::size_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

void MemFile::Write(const void* data, std::size_t count) {
  m_bytes.append(static_cast<const char*>(data), count);
}

HRESULT Stream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<ISequentialStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Stream::Read(void* buffer, ULONG count, ULONG* read) {
  if (!read) return E_POINTER;
  try {
    *read = static_cast<ULONG>(m_file.Read(buffer, count));
  } catch (const FileException& e) {
    if (e.m_lOsError <= 0) return static_cast<HRESULT>(e.m_lOsError);
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(e.m_lOsError) & 0xFFFFu));
  }
  return S_OK;
}

HRESULT Stream::Write(const void*, ULONG, ULONG*) {
  return E_NOTIMPL;
}

// ---- writer

namespace {

// Letters and digits of Latin-1 as the wide-character classification of the platform the
// files come from answers them (letters by Unicode, digits 0-9).
bool IsLatin1Alnum(char32_t c) {
  if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

bool IsLatin1Space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// Characters an XML 1.0 document can hold.
bool IsXmlChar(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

std::wstring Reference(char32_t c) {
  return L"&#" + std::to_wstring(static_cast<unsigned long>(c)) + L";";
}

}  // namespace

std::wstring EscapeText(const std::wstring& text, bool attribute) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const char32_t c = static_cast<char32_t>(w);
    if (!IsXmlChar(c)) continue;
    if (c < 256) {
      const bool keep = IsLatin1Alnum(c) || (IsLatin1Space(c) && !(attribute && c != 0x20));
      if (!keep) {
        out += Reference(c);
        continue;
      }
    }
    out += w;
  }
  return out;
}

void SaveVisitor::Put(const std::wstring& text) {
  const std::u16string units = plat::WideToUtf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>((u >> 8) & 0xFF);
  }
  m_file.Write(bytes.data(), bytes.size());
}

void SaveVisitor::VisitNode(Node& node) {
  const std::wstring tag = GetElementName(&node);
  std::wstring start = L"<" + tag + L" ";
  for (const Node::Attribute& attribute : node.GetAttributes())
    start += attribute.first + L"='" + EscapeText(attribute.second, true) + L"' ";
  start += L"\r\n>";
  start += EscapeText(GetText(&node), false);
  Put(start);
  Visitor::VisitNode(node);
  Put(L"</" + tag + L">\r\n");
}

File& Write(Node* root, File& writer) {
  SaveVisitor visitor(writer);
  const std::u16string declaration = u"<?xml version='1.0' ?>\r\n";
  std::string bytes;
  for (char16_t u : declaration) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>((u >> 8) & 0xFF);
  }
  writer.Write(bytes.data(), bytes.size());
  if (root) root->Accept(visitor);
  return writer;
}

// ---- reader

namespace {

// An element as the reader sees it: tag, attributes in document order, child elements, and
// its whole text content (its own and its descendants' text, in order).
struct XElement {
  std::wstring name;
  std::vector<Node::Attribute> attributes;
  std::vector<std::unique_ptr<XElement>> children;
  std::wstring text;
};

std::wstring FromXml(const XMLCh* text) {
  if (!text) return std::wstring();
  return plat::Utf16ToWide(std::u16string_view(text));
}

// Builds the element tree; parse errors are noted, not thrown.
class TreeHandler : public xc::DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xc::Attributes& attributes) override {
    auto element = std::make_unique<XElement>();
    element->name = FromXml(qname);
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i)
      element->attributes.emplace_back(FromXml(attributes.getQName(i)),
                                       FromXml(attributes.getValue(i)));
    XElement* raw = element.get();
    if (m_stack.empty())
      m_root = std::move(element);
    else
      m_stack.back()->children.push_back(std::move(element));
    m_stack.push_back(raw);
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    if (!m_stack.empty()) m_stack.pop_back();
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    const std::wstring text = plat::Utf16ToWide(std::u16string_view(chars, length));
    for (XElement* element : m_stack) element->text += text;
  }
  void error(const xc::SAXParseException&) override { m_failed = true; }
  void fatalError(const xc::SAXParseException&) override { m_failed = true; }

  bool Failed() const { return m_failed; }
  XElement* Root() const { return m_root.get(); }

 private:
  std::unique_ptr<XElement> m_root;
  std::vector<XElement*> m_stack;
  bool m_failed = false;
};

// Reads an element of its kind into a node.
class LoadVisitor : public Visitor {
 public:
  ~LoadVisitor() override {
    for (LoadVisitor* child : m_children)
      if (child != this) delete child;
  }
  virtual std::wstring ElementName() = 0;
  virtual Node* CreateNode() = 0;

  Node* LoadElement(const XElement* element) {
    m_element = element;
    if (!element || element->name != ElementName()) return nullptr;
    Node* node = CreateNode();
    for (const Node::Attribute& attribute : element->attributes)
      node->SetAttribute(attribute.first, attribute.second);
    node->Accept(*this);
    return node;
  }

  void VisitNode(Node& node) override {
    const XElement* element = m_element;
    for (const auto& child : element->children) {
      for (LoadVisitor* loader : m_children) {
        if (Node* loaded = loader->LoadElement(child.get())) {
          node.AddChild(loaded);
          break;
        }
      }
    }
    m_element = element;
  }

 protected:
  template <class T>
  static std::wstring TagOf() {
    T temporary;
    return GetElementName(&temporary);
  }

  const XElement* m_element = nullptr;
  std::vector<LoadVisitor*> m_children;
};

class PhraseLoadVisitor : public LoadVisitor {
 public:
  std::wstring ElementName() override { return TagOf<Phrase>(); }
  Node* CreateNode() override {
    Phrase* phrase = new Phrase;
    std::wstring text;
    for (wchar_t c : m_element->text) {
      if (c == L'\n') text += L'\r';
      text += c;
    }
    phrase->SetText(text);
    return phrase;
  }
};

class FolderLoadVisitor : public LoadVisitor {
 public:
  FolderLoadVisitor() {
    m_children.push_back(this);
    m_children.push_back(new PhraseLoadVisitor);
  }
  std::wstring ElementName() override { return TagOf<Folder>(); }
  Node* CreateNode() override { return new Folder; }
};

class ModalityLoadVisitor : public LoadVisitor {
 public:
  ModalityLoadVisitor() {
    m_children.push_back(new FolderLoadVisitor);
    m_children.push_back(new PhraseLoadVisitor);
  }
  std::wstring ElementName() override { return TagOf<Modality>(); }
  Node* CreateNode() override { return new Modality; }
};

class LexiconLoadVisitor : public LoadVisitor {
 public:
  LexiconLoadVisitor() { m_children.push_back(new ModalityLoadVisitor); }
  std::wstring ElementName() override { return TagOf<Lexicon>(); }
  Node* CreateNode() override { return new Lexicon; }
};

// The parser's byte source: the stream, read until it ends or fails.
class StreamBinInput : public xc::BinInputStream {
 public:
  StreamBinInput(ISequentialStream& stream, bool& failed) : m_stream(stream), m_failed(failed) {}
  XMLFilePos curPos() const override { return m_position; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    if (m_failed) return 0;
    const ULONG want = maxToRead > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ULONG>(maxToRead);
    ULONG got = 0;
    if (m_stream.Read(toFill, want, &got) < 0) {
      m_failed = true;
      return 0;
    }
    m_position += got;
    return got;
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  ISequentialStream& m_stream;
  bool& m_failed;
  XMLFilePos m_position = 0;
};

class StreamInputSource : public xc::InputSource {
 public:
  StreamInputSource(ISequentialStream& stream, bool& failed) : m_stream(stream), m_failed(failed) {}
  xc::BinInputStream* makeStream() const override {
    return new StreamBinInput(m_stream, m_failed);
  }

 private:
  ISequentialStream& m_stream;
  bool& m_failed;
};

struct XercesRuntime {
  XercesRuntime() { xc::XMLPlatformUtils::Initialize(); }
  ~XercesRuntime() { xc::XMLPlatformUtils::Terminate(); }
};

}  // namespace

Node* Read(ISequentialStream& stream) {
  std::unique_ptr<XercesRuntime> runtime;
  try {
    runtime = std::make_unique<XercesRuntime>();
  } catch (...) {
    plat::DebugOutput("LoadVisitor::Run : pDocument==NULL\n");
    return nullptr;
  }
  Node* root = nullptr;
  {
    std::unique_ptr<xc::SAX2XMLReader> parser(xc::XMLReaderFactory::createXMLReader());
    TreeHandler handler;
    // No external entities or DTDs are fetched, and entity expansion is bounded.
    xc::SecurityManager security;
    security.setEntityExpansionLimit(10000);
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    parser->setProperty(xc::XMLUni::fgXercesSecurityManager, &security);

    bool readFailed = false;
    try {
      StreamInputSource source(stream, readFailed);
      parser->parse(source);
    } catch (...) {
      readFailed = true;
    }
    if (readFailed) {
      plat::DebugOutput(
          "Exception in LoadVisitor::Run : "
          "pDocument->load(static_cast<ISequentialStream*>(&stream))\n");
    } else {
      // A text that does not parse has no document element.
      const XElement* element = handler.Failed() ? nullptr : handler.Root();
      try {
        LexiconLoadVisitor loader;
        root = loader.LoadElement(element);
      } catch (...) {
        plat::DebugOutput(
            "Exception in LoadVisitor::Run : LexiconLoadVisitor().LoadElement("
            "MSXML::IXMLDOMElementPtr(pDocument->documentElement))\n");
        root = nullptr;
      }
    }
  }
  return root;
}

}  // namespace Lexicon
