/*
 * Builds small phrase trees in memory, writes them as XML through a File and reads them back
 * through a Stream laid over a File. Writing is checked byte for byte and by a round trip; reading
 * is checked for the nesting it accepts and the texts it turns down with null. The last test
 * covers the COM side of Stream and how file exceptions become HRESULT values. Nodes are raw
 * pointers, and deleting the root frees the whole tree.
 */
#include "viewer/core/phrase_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"

namespace {

using namespace Lexicon;
namespace fs = std::filesystem;

// Writes each UTF-16 unit low byte first and adds no byte order mark, so the expected bytes in the
// tests have none either. A character beyond U+FFFF takes two units, hence four bytes.
std::string Utf16Le(const std::wstring& text) {
  std::string bytes;
  for (char16_t u : plat::WideToUtf16(text)) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// An owner of a read tree.
struct Tree {
  explicit Tree(Node* n) : root(n) {}
  // The root is null when a read failed, and Delete accepts that.
  ~Tree() { Delete(root); }
  Node* root;
};

// The caller owns the returned tree; null means that the bytes could not be read as a lexicon.
Node* ReadBytes(const std::string& bytes) {
  MemFile file(bytes);
  Stream stream(file);
  return Read(stream);
}

std::string WriteBytes(Node* root) {
  MemFile file;
  Write(root, file);
  return file.Bytes();
}

// Same kinds, attributes, texts and children.
bool Equal(Node* a, Node* b) {
  if (GetElementName(a) != GetElementName(b) || GetText(a) != GetText(b) ||
      a->GetAttributes() != b->GetAttributes() || a->GetChildren().size() != b->GetChildren().size())
    return false;
  // Children are compared by position, so the same nodes in another order count as different. The
  // sizes were found equal above, which keeps the index into b in range.
  for (std::size_t i = 0; i < a->GetChildren().size(); ++i)
    if (!Equal(a->GetChildren()[i], b->GetChildren()[i])) return false;
  return true;
}

// Returns the child, not the parent, so nested calls build downwards: the inner Add puts a
// modality under the root, and the outer one puts a folder under that modality.
Node* Add(Node* node, Node* parent, const std::wstring& name) {
  node->SetAttribute(L"name", name);
  parent->AddChild(node);
  return node;
}

Node* Example() {
  // The using directive makes plain Lexicon ambiguous between the namespace and the class, so the
  // class needs its full name.
  Node* root = new ::Lexicon::Lexicon;
  Node* folder = Add(new Folder, Add(new Modality, root, L"CT"), L"Chest");
  static_cast<Phrase*>(Add(new Phrase, folder, L"Stable"))->SetText(L"No change.");
  return root;
}

class PhraseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing and gets the fixture through self. The lock keeps debug_ whole
    // if messages arrive from several threads.
    plat::SetDebugHandler(
        [](void* self, const std::wstring& text) {
          auto* t = static_cast<PhraseFileTest*>(self);
          std::lock_guard<std::mutex> g(t->mutex_);
          t->debug_ += text;
        },
        this);
  }
  // The handler holds a pointer to this fixture, which is destroyed after the test, so it has to
  // be taken out here.
  void TearDown() override { plat::SetDebugHandler(nullptr, nullptr); }
  std::mutex mutex_;
  std::wstring debug_;
};

TEST_F(PhraseFileTest, WritesTheExampleByteForByte) {
  Tree tree(Example());
  // The line break of a start tag comes before its closing bracket, where it is markup, so no
  // stray blank gets into the phrase text. The full stop is written as a reference to its decimal
  // code, 46.
  const std::wstring expected =
      L"<?xml version='1.0' ?>\r\n"
      L"<lexicon \r\n"
      L"><modality name='CT' \r\n"
      L"><folder name='Chest' \r\n"
      L"><phrase name='Stable' \r\n"
      L">No change&#46;</phrase>\r\n"
      L"</folder>\r\n"
      L"</modality>\r\n"
      L"</lexicon>\r\n";
  EXPECT_EQ(Utf16Le(expected), WriteBytes(tree.root));
  // A null root still yields the XML declaration.
  EXPECT_EQ(Utf16Le(L"<?xml version='1.0' ?>\r\n"), WriteBytes(nullptr));
}

// Tab, CR and LF become references only in attributes, where an XML parser would turn the plain
// characters into blanks. Letters such as é stay as they are, while the multiplication sign
// becomes &#215;. Control characters that XML 1.0 can't hold are dropped, so a, 1, b, 11, c, 0
// comes out as abc.
TEST_F(PhraseFileTest, Escapes) {
  struct Case {
    std::wstring in;
    bool attribute;
    std::wstring out;
  } cases[] = {
      {L"it's <a> & \"b\"", false, L"it&#39;s &#60;a&#62; &#38; &#34;b&#34;"},
      {L"x\r\ny\tz", false, L"x\r\ny\tz"},
      {L"x\r\ny\tz", true, L"x&#13;&#10;y&#9;z"},
      {L"\u00e9\u00d7\u00a0\u0416\U0001F600", false, L"\u00e9&#215;&#160;\u0416\U0001F600"},
      {std::wstring(L"a\x01" L"b\x0b" L"c", 5) + L'\0', false, L"abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, EscapeText(c.in, c.attribute));
}

TEST_F(PhraseFileTest, WhatIsWrittenReadsBackEqualAndIsWellFormed) {
  Tree tree(Example());
  Node* ct = tree.root->GetChildren()[0];
  Node* mr = Add(new Modality, tree.root, L"M'R & <co>");
  // This value survives the round trip only because the tab and the line feed are written as
  // references.
  mr->SetAttribute(L"id", L"tab\there\nline");
  Node* nested = Add(new Folder, Add(new Folder, mr, L"outer"), L"inner");
  static_cast<Phrase*>(Add(new Phrase, nested, L"multi"))
      ->SetText(L"line one\r\nline two\r\n\u00e9t\u00e9 \u65e5\u672c \U0001F600 100% \"ok\"");
  Add(new Phrase, ct, L"empty");

  const std::string bytes = WriteBytes(tree.root);
  Tree back(ReadBytes(bytes));
  ASSERT_NE(nullptr, back.root);
  EXPECT_TRUE(Equal(tree.root, back.root));

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path path =
      plat::TempDir() / ("zor-lexicon-" + std::to_string(plat::ProcessId()) + "-" + info->name() + ".xml");
  {
    // The inner scope closes the stream, so the whole text is on disk before the command opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // xmllint ends with status 0 only for well-formed input, so the test also fails where the tool
  // isn't installed.
  const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
  EXPECT_EQ(0, std::system(command.c_str()));
  fs::remove(path);
}

TEST_F(PhraseFileTest, ReaderKeepsTheNestingRules) {
  // The reader drops, without failing, whatever stands in the wrong place: a phrase or folder
  // directly under lexicon, an unknown element, a modality inside a modality, and a name in the
  // wrong case. Of all that, CT keeps just the folder f1.
  const std::string text =
      "<?xml version='1.0'?>\n"
      "<lexicon a='1' empty=''>"
      "<phrase name='loose'>x</phrase>"
      "<folder name='loose'/>"
      "<modality name='CT'><!-- c --><other/>"
      "<folder name='f1'><folder name='f2'><phrase name='p'>a\nb</phrase></folder></folder>"
      "<modality name='nested'/>"
      "<Phrase name='wrong case'/>"
      "</modality>"
      "</lexicon>";
  Tree tree(ReadBytes(text));
  ASSERT_NE(nullptr, tree.root);
  EXPECT_EQ(L"1", tree.root->GetAttribute(L"a"));
  EXPECT_EQ(1u, tree.root->GetAttributes().size());  // the empty value is dropped
  ASSERT_EQ(1u, tree.root->GetChildren().size());
  Node* ct = tree.root->GetChildren()[0];
  EXPECT_EQ(L"CT", ct->GetAttribute(L"name"));
  ASSERT_EQ(1u, ct->GetChildren().size());
  Node* f2 = ct->GetChildren()[0]->GetChildren().at(0);
  EXPECT_EQ(L"f2", f2->GetAttribute(L"name"));
  // The parser hands over a bare line feed, and the tree holds it as CR LF.
  EXPECT_EQ(L"a\r\nb", GetText(f2->GetChildren().at(0)));
}

TEST_F(PhraseFileTest, ApostropheReferenceReadsBack) {
  Tree tree(new ::Lexicon::Lexicon);
  Add(new Modality, tree.root, L"O'Brien");
  const std::string bytes = WriteBytes(tree.root);
  // Apostrophes delimit the attribute values, so a plain one would end this value after the O.
  EXPECT_NE(std::string::npos, bytes.find(Utf16Le(L"name='O&#39;Brien' ")));
  Tree back(ReadBytes(bytes));
  ASSERT_NE(nullptr, back.root);
  EXPECT_EQ(L"O'Brien", back.root->GetChildren().at(0)->GetAttribute(L"name"));
}

// Element names are case-sensitive, so a root named Lexicon is refused. So are an unclosed
// document, plain or empty text, and a document with a DTD that declares an external entity.
TEST_F(PhraseFileTest, UnreadableTextsGiveNull) {
  const char* texts[] = {
      "<Lexicon><modality name='CT'/></Lexicon>",
      "<lexicon><modality name='CT'>",
      "not xml at all",
      "",
      "<!DOCTYPE lexicon [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><lexicon>&x;</lexicon>",
  };
  for (const char* text : texts) {
    Node* root = ReadBytes(text);
    EXPECT_EQ(nullptr, root) << text;
    // Does nothing for the expected null, but frees the tree if a text is accepted after all.
    Delete(root);
  }
}

// Throws the given code from both directions, to drive the error paths of Stream.
class FailingFile : public File {
 public:
  explicit FailingFile(long code) : m_code(code) {}
  std::size_t Read(void*, std::size_t) override { throw FileException(m_code); }
  void Write(const void*, std::size_t) override { throw FileException(m_code); }
  long m_code;
};

TEST_F(PhraseFileTest, StreamInterface) {
  MemFile file(std::string("abc"));
  Stream stream(file);
  void* out = nullptr;
  EXPECT_EQ(S_OK, stream.QueryInterface(IID_ISequentialStream, &out));
  EXPECT_EQ(static_cast<ISequentialStream*>(&stream), out);
  EXPECT_EQ(S_OK, stream.QueryInterface(IID_IUnknown, &out));
  EXPECT_EQ(E_NOINTERFACE, stream.QueryInterface(GUID_NULL, &out));
  // The query before this one left a valid pointer in out, so null here shows that a failed query
  // clears it.
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_POINTER, stream.QueryInterface(IID_IUnknown, nullptr));
  // Both calls return 0 because the stream is not reference-counted; it lives on the stack, and
  // Release must not delete it.
  EXPECT_EQ(0u, stream.AddRef());
  EXPECT_EQ(0u, stream.Release());

  char buffer[8] = {};
  ULONG read = 0;
  EXPECT_EQ(E_POINTER, stream.Read(buffer, 2, nullptr));
  // Asking for 8 bytes when 3 are left is still a success; only the count tells that the data
  // ended.
  EXPECT_EQ(S_OK, stream.Read(buffer, 8, &read));
  EXPECT_EQ(3u, read);
  EXPECT_EQ(E_NOTIMPL, stream.Write(buffer, 1, &read));

  // A positive code keeps its low 16 bits and gets 0x80070000 added, so 0x12345 becomes
  // 0x80072345. Zero and negative codes pass through unchanged.
  struct Case {
    long code;
    HRESULT result;
  } cases[] = {{5, static_cast<HRESULT>(0x80070005u)},
               {0x12345, static_cast<HRESULT>(0x80072345u)},
               {0, 0},
               {-7, -7}};
  for (const Case& c : cases) {
    FailingFile failing(c.code);
    Stream s(failing);
    EXPECT_EQ(c.result, s.Read(buffer, 1, &read)) << c.code;
  }

  FailingFile broken(5);
  Stream s(broken);
  // The file's exception does not reach the caller: the read gives null and the cause goes to the
  // debug handler.
  EXPECT_EQ(nullptr, Read(s));
  EXPECT_NE(std::wstring::npos, debug_.find(L"Exception in LoadVisitor::Run : pDocument->load("));
}

}  // namespace
