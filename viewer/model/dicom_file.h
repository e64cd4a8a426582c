// The viewer's own DICOM data set: an ordered list of owned elements, read from a DICOM stream
// (with or without the Part 10 preamble), written as a Part 10 stream under the transfer syntax
// its meta group names, copied with replaced elements, and written as a text section.
//
// Reading: the meta group is explicit little-endian; (0002,0010) decides implicit or explicit
// VR for the data set (a bare data set is guessed from its first element); big-endian and
// deflated data sets are refused. Reads never pass the end: an element that runs past it ends
// the walk, and the load answers false keeping what was read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/model/dicom_element.h"

class CDicomCharset;
class CUTFArchive;

class CDicomFile {
 public:
  explicit CDicomFile(int flag = 0) : m_flag(flag) {}
  virtual ~CDicomFile();
  CDicomFile(const CDicomFile&) = delete;
  CDicomFile& operator=(const CDicomFile&) = delete;

  // The dictionary walk: only the elements of the viewer's dictionary, nested ones included,
  // at the top level.
  virtual bool LoadFromMemory(const void* buffer, std::size_t length);
  virtual bool LoadFromPath(const std::wstring& path);
  virtual bool Parse(const void* buffer, std::size_t length);
  // The keep-everything walk: sequences keep their items nested.
  virtual bool ParseAll(const void* buffer, std::size_t length);
  virtual bool LoadAllFromMemory(const void* buffer, std::size_t length);
  virtual bool LoadAllFromPath(const std::wstring& path);

  // Preamble, "DICM", the elements sorted by tag, the pixel data last.
  virtual bool WriteToBuffer(std::string& buffer);
  virtual bool WriteHeaderToBuffer(std::string& buffer);
  virtual bool WritePixelDataToBuffer(std::string& buffer);
  // Through a temporary file renamed into place.
  virtual bool SaveToPath(const std::wstring& path);

  // "[IMAGE#first#second]\r\n" and one "name=values\r\n" line per named element.
  virtual bool WriteText(std::wstring& out, int first, int second);
  bool WriteText(CUTFArchive& archive, int first, int second);

  // Copies the source stream element by element, each element whose tag has a replacement
  // written as the replacement (in the source's form); (0002,0000) is recomputed.
  virtual bool CopyWithReplacements(const std::string& source, std::string& target,
                                    const std::vector<CDicomElement*>& replacements);
  virtual bool CopyWithReplacements(const std::wstring& sourcePath, const std::wstring& targetPath,
                                    const std::vector<CDicomElement*>& replacements);

  virtual void Clear();
  virtual void AddElement(std::unique_ptr<CDicomElement> element);
  // Deletes the first element of the tag.
  virtual void RemoveElement(std::uint32_t tag);
  // Replaces (0002,0000) by the sum of the explicit sizes of the other group-2 elements.
  virtual void UpdateMetaGroupLength();
  virtual int GetCount() const { return static_cast<int>(m_elements.size()); }
  virtual CDicomElement* GetAt(int index) const;
  CDicomElement* GetElementAt(int index) const { return GetAt(index); }
  CDicomElement* FindElement(std::uint32_t tag) const;
  // The transfer syntax of the meta group; explicit little-endian without one.
  std::string GetTransferSyntax() const;

  static bool IsPart10(const void* buffer, std::size_t length);
  // The running program's version text, for Software Versions (0018,1020).
  static std::wstring GetProgramVersion();

 private:
  bool Walk(const void* buffer, std::size_t length, bool flat, std::string* source = nullptr);
  bool WritePart(std::string& out, bool header, bool pixels);

  int m_flag;
  std::vector<std::unique_ptr<CDicomElement>> m_elements;
};

// The data set's character set, from its (0008,0005) element; null for the default repertoire.
std::unique_ptr<CDicomCharset> DicomCharsetOf(CDicomElement* element);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);
