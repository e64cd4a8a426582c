// The character-set context of one DICOM object, built from its Specific Character Set
// (0008,0005), and the splitter that finds value delimiters in encoded bytes. Failures are
// thrown as transcoder_exception_t codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Transcoder_base;
class ISO2022_Transcoder;

class CDicomCharset {
 public:
  enum EMode { MODE_ISO2022 = 0, MODE_GB18030 = 1, MODE_UTF8 = 2 };

  // `specificCharacterSet`: the element's values as 8-bit text, joined by "\".
  explicit CDicomCharset(const std::string& specificCharacterSet);
  ~CDicomCharset();
  CDicomCharset(const CDicomCharset&) = delete;
  CDicomCharset& operator=(const CDicomCharset&) = delete;

  // Replaces the transcoder. GB18030 or IR 165 anywhere in the value selects GB18030,
  // ISO_IR 192 (or ISO IR 192) UTF-8, anything else ISO 2022 with the first value as the
  // primary repertoire and every value's sets available.
  void SetCharacterSet(const std::string& value);

  std::u16string Decode(const std::string& bytes);
  std::string Encode(const std::u16string& text);

  // ISO 2022: the current designations become the initial ones and the language tag is
  // cleared. Callers reset before each element value.
  void ResetDesignations();
  // ISO 2022: appends the escape sequences back to the initial designations and clears the
  // language tag. Callers use it after each encoded value or name component.
  void ReturnToInitial(std::string& bytes);
  // ISO 2022: the sequences (bytes after ESC) of the initial G0 set (NO_PRIMARY_G0 without
  // one) and of the initial G1 set (empty without one). Both empty in the other modes.
  void GetInitialEscapes(std::string& g0, std::string& g1) const;

  int GetMode() const { return mode_; }
  const std::string& GetFirstValue() const { return first_value_; }
  Transcoder_base* GetTranscoder() const { return transcoder_.get(); }

 private:
  ISO2022_Transcoder* Iso2022() const;
  void SetPrimaryRepertoire(const std::string& value);

  std::unique_ptr<Transcoder_base> transcoder_;
  int mode_ = MODE_ISO2022;
  bool decode_default_ = false;
  std::string first_value_;
};

// Finds the values of multi-valued element bytes without splitting a multi-byte character or
// a stretch in another character set.
class CDicomValueSplitter {
 public:
  // `delimiters`: the delimiter bytes, each within 0x21-0x7E (else SEPARATOR_OUT_OF_RANGE).
  // The sequences are those of CDicomCharset::GetInitialEscapes.
  void Init(int mode, const std::string& bytes, const std::string& delimiters,
            const std::string& initialG0, const std::string& initialG1);
  int GetCount();
  // False, with offset and length -1, for an index past the last value.
  bool GetValue(int index, int& offset, int& length);

 private:
  bool FindNext();

  int mode_ = CDicomCharset::MODE_ISO2022;
  std::string bytes_;
  std::string delimiters_;
  std::string initial_g0_;
  std::string initial_g1_;
  int count_ = 0;
  std::vector<int> positions_{-1};
  std::size_t scan_ = 0;
  bool done_ = false;
  bool g0_initial_ = true;
  bool g1_initial_ = true;
};
