// Transcoders between DICOM text bytes and UTF-16: ISO 2022 with escape sequences over the
// coded character sets, and whole-text conversion through a code page (GB18030, UTF-8).
// Failures are thrown as transcoder_exception_t codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Coded_Character_Set;

class Transcoder_base {
 public:
  virtual std::u16string decode(const std::string& bytes) = 0;
  virtual std::string encode(const std::u16string& text) = 0;
  virtual std::unique_ptr<Transcoder_base> clone() const = 0;
  virtual ~Transcoder_base() = default;
};

// Whole-text conversion through a Windows code page; an empty input gives an empty result,
// a conversion that gives nothing for other input throws CP_UNSUPPORTED.
class Windows_CP_Transcoder : public Transcoder_base {
 public:
  explicit Windows_CP_Transcoder(std::uint32_t codePage) : code_page_(codePage) {}
  std::u16string decode(const std::string& bytes) override;
  std::string encode(const std::u16string& text) override;
  std::unique_ptr<Transcoder_base> clone() const override;
  std::uint32_t code_page() const { return code_page_; }

 private:
  std::uint32_t code_page_;
};

class ISO2022_Transcoder : public Transcoder_base {
 public:
  enum ESlot { G0 = 0, G1 = 1, C0 = 2, C1 = 3 };

  ISO2022_Transcoder();
  ISO2022_Transcoder(const ISO2022_Transcoder&) = default;
  ISO2022_Transcoder& operator=(const ISO2022_Transcoder&) = default;

  std::u16string decode(const std::string& bytes) override;
  std::string encode(const std::u16string& text) override;
  std::unique_ptr<Transcoder_base> clone() const override;

  // Called for a character that no available set holds; the default throws UNKNOWN_UNICODE.
  virtual const Coded_Character_Set* unknown_character(char16_t unit, const std::u16string& tag);
  // Called for an escape sequence (the bytes after ESC) of no available set; the default
  // throws UNKNOWN_ESC.
  virtual const Coded_Character_Set* unknown_escape(const std::string& sequence);

  // Adds a set to the graphic or control list by its kind; a set of the same name already in
  // that list is replaced in place.
  void add_character_set(const Coded_Character_Set* set);
  // The available set of that name (graphic list, then control list), or null.
  const Coded_Character_Set* find_available(const std::string& name) const;
  const std::vector<const Coded_Character_Set*>& graphic_sets() const { return graphic_; }
  const std::vector<const Coded_Character_Set*>& control_sets() const { return control_; }

  void set_initial(ESlot slot, const Coded_Character_Set* set) { initial_[slot] = set; }
  const Coded_Character_Set* initial(ESlot slot) const { return initial_[slot]; }
  const Coded_Character_Set* current(ESlot slot) const { return current_[slot]; }

  // The current designations become the initial ones; the language tag is cleared.
  void reset();
  // Appends the escape sequences that bring the current G0 and G1 sets back to the initial
  // ones and makes them current; throws NO_PRIMARY_G0 without an initial G0. Without an
  // initial G1 set nothing is written and G1 is left undesignated. Used at the end of a value
  // or name component and before control characters (line ends).
  void return_graphic_to_initial(std::string& out);
  // The same for C0 and C1.
  void return_control_to_initial(std::string& out);

  const std::u16string& language_tag() const { return tag_; }
  void clear_language_tag() { tag_.clear(); }

 private:
  void ReturnPair(ESlot first, ESlot second, bool required, bool boundary, std::string& out);
  void Designate(const std::string& sequence);
  const Coded_Character_Set* ChooseSet(char16_t unit);
  void DecodeRun(ESlot slot, const std::string& bytes, std::size_t begin, std::size_t end,
                 std::u16string& out);

  std::vector<const Coded_Character_Set*> graphic_;
  std::vector<const Coded_Character_Set*> control_;
  const Coded_Character_Set* initial_[4] = {};
  const Coded_Character_Set* current_[4] = {};
  std::u16string tag_;
};
