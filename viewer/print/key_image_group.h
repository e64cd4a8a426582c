// The virtual series of a study's key images: envelopes of the images that the study's
// key-image notes reference, in note order (new notes first, then by note date), with
// placeholders for images that failed to load until their image arrives.
//
// The group's series base, the notes and the study's series come from modules not landed
// yet; the group reaches them through the narrow faces below (IKeyImageNote,
// IKeyImageStudy, IKeyImageGroupListener).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/model/image_envelope.h"
#include "viewer/model/image_model.h"

// A key-image note as the group sees it.
class IKeyImageNote {
 public:
  virtual ~IKeyImageNote() = default;
  virtual bool IsStoredOnServer() const = 0;
  // 3: the session's significant images.
  virtual int GetCategory() const = 0;
  virtual bool HasValidCreationDate() const = 0;
  virtual double GetCreationDate() const = 0;
};

class CKeyImageEnvelope;

// The reference that brought an image into the group: its note, told of new notes' images.
struct SKeyImageReference {
  virtual ~SKeyImageReference() = default;
  std::shared_ptr<IKeyImageNote> note;
  virtual void OnNewNoteImage(CKeyImageEnvelope& envelope, int index) {
    (void)envelope;
    (void)index;
  }
};

// An image offered to the group: its identity and the envelope its factory makes.
struct SKeyImageSource {
  std::wstring imageId;
  std::wstring seriesIdentity;
  int frameNumber = 0;
  bool frameFlag = false;
};

class CKeyImageEnvelope : public CImageEnvelope {
 public:
  explicit CKeyImageEnvelope(const SKeyImageSource& source, bool placeholder = false,
                             const std::wstring& text = L"");
  bool IsEmptyPlaceholder() const override { return m_placeholder; }
  bool IsRealImage() const override { return !m_placeholder; }

  std::shared_ptr<SKeyImageReference> reference;
  const SKeyImageSource& Source() const { return m_source; }
  const std::wstring& GetText() const { return m_text; }
  // The note is new: not stored on the server and not of category 3.
  bool HasNewNote() const;
  int displayFirst = 0, displaySecond = 0;
  // The placeholder's stored image entry, copied into the envelope that replaces it.
  std::wstring storedEntry;

 private:
  SKeyImageSource m_source;
  bool m_placeholder;
  std::wstring m_text;
};

// The study's series as the group marks them: every series holding the image identifier
// sets its key-image mark (1 added, 2 removed).
class IKeyImageStudy {
 public:
  virtual ~IKeyImageStudy() = default;
  virtual void MarkImage(const std::wstring& imageId, int value) = 0;
};

// Begin-change, end-change and image-list-changed notices of the group's series.
class IKeyImageGroupListener {
 public:
  virtual ~IKeyImageGroupListener() = default;
  virtual void BeginChange() {}
  virtual void EndChange() {}
  virtual void ImageListChanged() {}
};

class CKeyImageGroup {
 public:
  explicit CKeyImageGroup(IKeyImageStudy* study = nullptr, IKeyImageGroupListener* listener = nullptr);
  ~CKeyImageGroup();
  CKeyImageGroup(const CKeyImageGroup&) = delete;
  CKeyImageGroup& operator=(const CKeyImageGroup&) = delete;

  int GetImageCount() const { return static_cast<int>(m_images.size()); }
  CKeyImageEnvelope* GetAt(int index) const;
  // Replaces the entry (kept until the group goes); ignored outside the list.
  void SetImageAt(std::unique_ptr<CKeyImageEnvelope> envelope, int index);

  // The image's envelope (null for none); every series of the study holding the image marks
  // it as a key image.
  std::unique_ptr<CKeyImageEnvelope> CreateEnvelope(const SKeyImageSource* image, int index);
  CKeyImageEnvelope* AddImage(const SKeyImageSource* image,
                              std::shared_ptr<SKeyImageReference> reference, int index);
  void InsertOrdered(std::unique_ptr<CKeyImageEnvelope> envelope);
  // Deletes the envelope; false when it is not in the group. Errors are caught and logged.
  bool Remove(CKeyImageEnvelope* envelope);
  // Removes the image's envelope; the last envelope of an image unmarks it in the study.
  bool RemoveImage(const SKeyImageSource& image);
  CKeyImageEnvelope* AddPlaceholder(const std::wstring& text,
                                    std::shared_ptr<SKeyImageReference> reference,
                                    const SKeyImageSource& identity = SKeyImageSource());
  bool ReplaceAt(const SKeyImageSource* image, int index, bool takeSeries);
  // Every placeholder of the identifier (any case) replaced by the image.
  bool ReplacePlaceholders(const SKeyImageSource& image, const std::wstring& imageId);
  bool HasPlaceholders() const { return m_placeholderCount > 0; }
  int GetPlaceholderCount() const { return m_placeholderCount; }
  CKeyImageEnvelope* FindEnvelope(const SKeyImageSource& image) const;
  bool IsLastOfImage(const SKeyImageSource& image) const;
  bool ContainsReference(const SKeyImageReference* reference) const;
  bool HasNewNotes() const;
  CKeyImageEnvelope* FindEnvelopeForNoteImage(const SKeyImageSource& image) const;
  void NotifyNewNotes();
  void MarkImageInSeries(const SKeyImageSource& image, int value);

 private:
  void Begin() {
    if (m_listener) m_listener->BeginChange();
  }
  void End() {
    if (m_listener) m_listener->EndChange();
  }
  void Announce() {
    if (m_listener) m_listener->ImageListChanged();
  }
  std::unique_ptr<CKeyImageEnvelope> MakeEnvelope(const SKeyImageSource* image, int index);

  IKeyImageStudy* m_study;
  IKeyImageGroupListener* m_listener;
  std::vector<std::unique_ptr<CKeyImageEnvelope>> m_images;
  std::vector<std::unique_ptr<CKeyImageEnvelope>> m_replaced;
  int m_placeholderCount = 0;
};
