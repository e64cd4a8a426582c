/*
 * Turns the events of the DICOM parser into a tree of metadata nodes. Both entry points wrap their
 * input in a byte source and hand it to one walk, in which CTreeBuilder keeps a stack of the
 * sequences and items still open. A finished node joins the children of the node on top of the
 * stack, or goes into the metadata itself when the stack is empty, so a parent is delivered only
 * after its contents.
 */
#include "viewer/model/metadata_reader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/dicomparser/value_text.h"

namespace {

using dicomparser::Event;
using dicomparser::EventKind;

std::uint16_t Read16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                   : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Attribute tags as "(gggg,eeee)", several joined by "\".
std::wstring TagListText(const Event& e) {
  std::wstring out;
  if (!e.valueRead || !e.value) return out;
  // Each tag takes 4 bytes, group then element, and a tail shorter than 4 is ignored.
  // Little-endian bytes 08 00 18 00 give "(0008,0018)".
  for (std::uint32_t at = 0; at + 4 <= e.length; at += 4) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"(%04X,%04X)", Read16(e.value + at, e.bigEndian),
                  Read16(e.value + at + 2, e.bigEndian));
    if (!out.empty()) out += L'\\';
    out += buffer;
  }
  return out;
}

class CTreeBuilder : public dicomparser::Handler {
 public:
  explicit CTreeBuilder(CMetaData& metadata) : m_metadata(metadata) {}

  bool OnEvent(const Event& e) override {
    switch (e.kind) {
      case EventKind::kElement: {
        SMetaDataNode node;
        node.tag = e.tag;
        if (e.vr == dicomparser::vr::AT)
          node.text = TagListText(e);
        else
          dicomparser::AppendValue(node.text, e, m_charset, dicomparser::Reserved::kControls);
        // Only a character set at the top level switches the decoding, and only for the elements
        // after it; one inside an item is stored as text and leaves m_charset as it is.
        if (e.tag == 0x00080005u && m_open.empty() && e.valueRead && e.value)
          m_charset = dicomparser::CharsetOf(e.value, e.length);
        // Sequences and encapsulated data wait on the stack for their items; other elements are
        // complete at once.
        if (e.sequence || e.encapsulated)
          m_open.push_back(std::move(node));
        else
          Attach(std::move(node));
        break;
      }
      case EventKind::kItem: {
        SMetaDataNode item;
        item.tag = e.tag;
        m_open.push_back(std::move(item));
        break;
      }
      case EventKind::kItemEnd:
      case EventKind::kSequenceEnd:
        Close();
        break;
      default:
        break;
    }
    return true;
  }

  // Closes what a failed walk left open.
  void Finish() {
    while (!m_open.empty()) Close();
  }

 private:
  void Close() {
    if (m_open.empty()) return;
    // Taken off the stack first, so that Attach finds the parent on top and not the node itself.
    SMetaDataNode node = std::move(m_open.back());
    m_open.pop_back();
    Attach(std::move(node));
  }

  void Attach(SMetaDataNode node) {
    if (m_open.empty())
      m_metadata.SetElement(std::move(node));
    else
      m_open.back().children.push_back(std::move(node));
  }

  CMetaData& m_metadata;
  dicomparser::Charset m_charset = dicomparser::Charset::kLatin1;
  std::vector<SMetaDataNode> m_open;
};

HRESULT Read(dicomparser::ByteSource& source, CMetaData& metadata, std::string* message) {
  CTreeBuilder builder(metadata);
  dicomparser::ParseInfo info;
  const HRESULT hr = dicomparser::ParseDicom(source, builder, dicomparser::ParseOptions{}, &info);
  builder.Finish();
  if (message) *message = info.message;
  return hr;
}

}  // namespace

HRESULT ReadMetaDataFile(const std::string& path, CMetaData& metadata, std::string* message) {
  HRESULT status = S_OK;
  std::unique_ptr<dicomparser::FileSource> source = dicomparser::FileSource::Open(path, &status);
  if (!source) {
    if (message) *message = "cannot open " + path;
    // A missing source must not report success, so a status that is no failure becomes E_FAIL.
    return FAILED(status) ? status : E_FAIL;
  }
  return Read(*source, metadata, message);
}

HRESULT ReadMetaDataBytes(const void* data, std::size_t size, CMetaData& metadata,
                          std::string* message) {
  dicomparser::MemorySource source(data, size);
  return Read(source, metadata, message);
}
