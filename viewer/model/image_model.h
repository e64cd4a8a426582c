// The image model: the interface every image kind answers (a slice, a placeholder, a
// thumbnail), its Image Type classification record, the kinds of non-image objects a study
// lists and the archive states of a study.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mutex>

// Non-image objects of a study, from their names (case-insensitive).
enum ObjectKind : std::int32_t {
  OBJECT_IMAGE = 0,
  OBJECT_PST = 1,
  OBJECT_MCAD = 2,
  OBJECT_RTSS = 3,
  OBJECT_BASIC_TEXT_SR = 4,
  OBJECT_COMPREHENSIVE_SR = 5,
  OBJECT_ENHANCED_SR = 6,
  OBJECT_RAW = 7,
  OBJECT_CURVE = 8,
  OBJECT_PDF = 9,
  OBJECT_PRESENTATION = 10,
  OBJECT_NIO = 11,
  OBJECT_UNKNOWN = 12,
};
ObjectKind ObjectKindFromName(const wchar_t* name);

// A study's state on the server: 1 to 10; five of them have names.
enum ArchiveState : std::int32_t {
  ARCHIVE_HOT = 1,
  ARCHIVE_COLD = 2,
  ARCHIVE_COLD_TO_HOT = 5,
  ARCHIVE_COLD_TO_HOT_ERROR = 7,
  ARCHIVE_UNKNOWN = 10,
};
ArchiveState DecodeArchiveState(std::int32_t code);
ArchiveState ArchiveStateFromText(const wchar_t* text);
bool IsArchiveStateSettled(std::int32_t code);

class CImageModel {
 public:
  // The values of an image's Image Type attribute and what they make of it. Every operation
  // holds the record's recursive lock; comparisons ignore case.
  struct SInfo {
    SInfo();
    SInfo(const SInfo& other);
    SInfo& operator=(const SInfo& other);
    ~SInfo() = default;  // not virtual: the record is never deleted through a base

    void Clear();
    // Splits at backslashes and slashes (empty tokens are dropped) over four empty values.
    void SetFromText(const wchar_t* text);
    // Every value followed by a backslash, trailing backslashes removed.
    std::wstring GetText() const;
    std::vector<std::wstring> GetValues() const;

    bool IsLocalizer() const;
    virtual bool IsComparisonScreenshot() const;
    virtual bool IsSecondary() const;
    bool IsReconstructionLocalizer() const;
    bool IsReconstruction() const;
    bool IsMprLocalizer() const;
    bool IsKeyImage() const;
    bool IsKeyImageCapture() const;
    bool IsFusionKeyImage() const;
    bool IsMissingKeyImage() const;
    bool IsScannedDocument() const;
    bool IsOriginalPrimary() const;
    bool IsBiplaneA() const;
    bool IsBiplaneB() const;

    void SetReconstructionLocalizer();
    void SetReconstruction();
    void SetMprLocalizer();
    void SetKeyImage();
    void SetKeyImageCapture();
    void SetFusionKeyImage();
    void SetMissingKeyImage();
    // The plane orientation's name as the translation engine gives it, upper-cased.
    void SetFusion(const std::wstring& planeOrientationName);
    void SetScannedDocument(const wchar_t* name);
    void SetDerivedSecondary();

   private:
    bool Is(std::size_t position, const wchar_t* value) const;
    void Put(std::size_t position, const std::wstring& value);

    mutable std::recursive_mutex m_lock;
    std::vector<std::wstring> m_values;
    bool m_localizer = false;
  };

  CImageModel() = default;
  virtual ~CImageModel() = default;
  CImageModel(const CImageModel&) = delete;
  CImageModel& operator=(const CImageModel&) = delete;

  SInfo& GetInfo() { return m_info; }
  const SInfo& GetInfo() const { return m_info; }

  std::int32_t GetBaseValue() const { return m_baseValue; }
  void SetBaseValue(std::int32_t value) { m_baseValue = value; }

 protected:
  SInfo m_info;
  std::int32_t m_baseValue = 0;
};
