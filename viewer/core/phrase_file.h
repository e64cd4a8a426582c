// The phrase library's XML text: the reader (Lexicon::Read over a read-only stream) and the
// writer (Lexicon::Write, UTF-16LE without a byte-order mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/stream.h"
#include "viewer/core/phrase_library.h"

namespace Lexicon {

// Raised by a file object; the system error code of the failure.
class FileException {
 public:
  explicit FileException(long osError) : m_lOsError(osError) {}
  long m_lOsError;
};

// The file object the library is read from and written to.
class File {
 public:
  virtual ~File() = default;
  // Bytes read (0 at the end); throws FileException.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Appends; throws FileException.
  virtual void Write(const void* data, std::size_t count) = 0;
};

// A file in memory: reads from the start, writes append.
class MemFile : public File {
 public:
  MemFile() = default;
  explicit MemFile(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* data, std::size_t count) override;
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
  std::size_t m_position = 0;
};

// A read-only stream over a file object. It lives on the caller's stack: no reference
// counting.
class Stream : public ISequentialStream {
 public:
  explicit Stream(File& file) : m_file(file) {}
  virtual ~Stream() = default;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  // A file exception becomes the HRESULT of its system error code.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;

 private:
  File& m_file;
};

// Writes the node and everything under it as XML.
class SaveVisitor : public Visitor {
 public:
  explicit SaveVisitor(File& file) : m_file(file) {}
  void VisitNode(Node& node) override;

 private:
  void Put(const std::wstring& text);
  File& m_file;
};

// The library in the stream, or null when it cannot be read (messages on the debugger output).
// The document element must be "lexicon"; elements out of place are skipped.
Node* Read(ISequentialStream& stream);
// Writes the declaration and the library; a null root writes the declaration only.
File& Write(Node* root, File& writer);
// The text written for a value: numeric references for characters below 256 that are neither
// letters, digits nor white space; characters XML cannot carry are left out. In attribute
// values tab, line feed and carriage return are references as well, so that they read back.
std::wstring EscapeText(const std::wstring& text, bool attribute);

}  // namespace Lexicon
