/*
 * Turns the XML text of a style description into a tree of named nodes and answers lookups by
 * slash-separated path. Parse drives a Xerces SAX2 reader whose callbacks build the tree on a
 * stack of open elements, and the finished root moves into the description only after a run
 * without errors. Find, Value and Leaves then read that tree and leave it unchanged. Before a
 * successful Parse they find nothing.
 */
#include "viewer/ui/style_description.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cwctype>
#include <mutex>

namespace xc = xercesc;
using Node = CStyleDescription::Node;

namespace {

// Xerces stays initialised for the process once a description was read (its own count keeps
// other users' Terminate from ending it).
bool InitXerces() {
  // The lambda catches everything itself, so call_once counts even a failed start as done: a
  // failure is remembered and not tried again.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    try {
      xc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (...) {
      ok = false;
    }
  });
  return ok;
}

// A surrogate pair becomes one wide character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600.
std::wstring Wide(const XMLCh* s, XMLSize_t n) {
  std::wstring out;
  out.reserve(n);
  for (XMLSize_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const char16_t d = s[++i];
      out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

// Tag names are kept as ASCII; any UTF-16 unit from 0x80 up becomes '?', so a lookup path has to
// use ASCII names. Null gives an empty string.
std::string Narrow(const XMLCh* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::iswspace(static_cast<wint_t>(s[a]))) ++a;
  while (b > a && std::iswspace(static_cast<wint_t>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

class TreeHandler : public xc::DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const qname,
                    const xc::Attributes&) override {
    if (m_failed) return;
    // The size is tested before the push, so 32 nested elements pass and the 33rd fails the whole
    // description. This also bounds the recursion in Collect.
    if (static_cast<int>(m_stack.size()) >= CStyleDescription::kMaxDepth) {
      m_failed = true;
      return;
    }
    auto node = std::make_unique<Node>();
    // Namespace processing is switched off in Parse, so the local name may be empty and the
    // qualified name stands in.
    node->name = Narrow(localname && *localname ? localname : qname);
    // Taken before the move below; the node stays at this address when its parent's vector grows,
    // because only the unique_ptrs move.
    Node* raw = node.get();
    if (m_stack.empty()) {
      if (m_root) {
        m_failed = true;
        return;
      }
      m_root = std::move(node);
    } else {
      m_stack.back()->children.push_back(std::move(node));
    }
    m_stack.push_back(raw);
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    if (m_failed || m_stack.empty()) return;
    Node* n = m_stack.back();
    // Only a leaf keeps its text. In an element with children, the line breaks and indentation
    // between the tags are dropped here.
    n->text = n->children.empty() ? Trim(n->text) : std::wstring();
    m_stack.pop_back();
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    if (m_failed || m_stack.empty()) return;
    // SAX may deliver one run of text in several calls, so pieces are appended and trimmed only at
    // the end tag.
    m_stack.back()->text += Wide(chars, length);
  }
  void error(const xc::SAXParseException&) override { m_failed = true; }
  void fatalError(const xc::SAXParseException&) override { m_failed = true; }

  bool Failed() const { return m_failed || !m_root; }
  std::unique_ptr<Node> Take() { return std::move(m_root); }

 private:
  std::unique_ptr<Node> m_root;
  std::vector<Node*> m_stack;
  bool m_failed = false;
};

void Collect(const Node& n, const std::string& prefix,
             std::vector<std::pair<std::string, std::wstring>>& out) {
  for (const auto& c : n.children) {
    const std::string path = prefix.empty() ? c->name : prefix + "/" + c->name;
    if (c->children.empty())
      out.emplace_back(path, c->text);
    else
      Collect(*c, path, out);
  }
}

}  // namespace

const Node* Node::Child(const std::string& n) const {
  for (const auto& c : children)
    if (c->name == n) return c.get();
  return nullptr;
}

bool CStyleDescription::Parse(const std::uint8_t* bytes, std::size_t size) {
  // Done first, so every failing return leaves the description empty instead of keeping the
  // previous one.
  m_root.reset();
  if (!bytes || size == 0 || size > kMaxBytes || !InitXerces()) return false;
  try {
    std::unique_ptr<xc::SAX2XMLReader> parser(xc::XMLReaderFactory::createXMLReader());
    TreeHandler handler;
    xc::SecurityManager security;
    security.setEntityExpansionLimit(1000);
    parser->setContentHandler(&handler);
    parser->setErrorHandler(&handler);
    parser->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, false);
    parser->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
    parser->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    parser->setProperty(xc::XMLUni::fgXercesSecurityManager, &security);
    xc::MemBufInputSource source(bytes, size, "style");
    parser->parse(source);
    if (handler.Failed()) return false;
    m_root = handler.Take();
  } catch (...) {
    m_root.reset();
    return false;
  }
  return true;
}

const Node* CStyleDescription::Find(const std::string& path) const {
  const Node* n = m_root.get();
  std::size_t start = 0;
  while (n && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    // For "A/B" the first round looks up "A" and the next starts at 2 with "B". Among siblings of
    // one name the first wins, while Leaves lists them all.
    n = n->Child(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return n;
}

bool CStyleDescription::Value(const std::string& path, std::wstring& out) const {
  const Node* n = Find(path);
  // A node with children counts as absent, and out is then left untouched. An empty leaf succeeds
  // with an empty text.
  if (!n || !n->children.empty()) return false;
  out = n->text;
  return true;
}

void CStyleDescription::Leaves(std::vector<std::pair<std::string, std::wstring>>& out) const {
  if (m_root) Collect(*m_root, "", out);
}
