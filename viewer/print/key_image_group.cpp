/*
 * Keeps the ordered list of key-image envelopes, owns them, and marks their images in the study as
 * they come and go. AddImage and AddPlaceholder attach the reference before inserting, because
 * InsertOrdered finds the note through it to choose the place. ReplaceAt swaps an entry where it
 * stands and parks the old one in m_replaced, so earlier pointers to it stay valid as long as the
 * group, while Remove deletes at once. The placeholder count is kept by hand beside the list, so
 * code that changes one must look after the other.
 */
#include "viewer/print/key_image_group.h"

#include <algorithm>
#include <exception>

#include "platform/base/text.h"
#include "viewer/core/debug_trace.h"

namespace {

// The note of an envelope precedes the other's by date: a valid date precedes a later date
// and every note without a valid date; an undated note precedes nothing.
bool PrecedesByDate(const IKeyImageNote* a, const IKeyImageNote* b) {
  if (!a || !a->HasValidCreationDate()) return false;
  if (!b || !b->HasValidCreationDate()) return true;
  return a->GetCreationDate() < b->GetCreationDate();
}

const IKeyImageNote* NoteOf(const CKeyImageEnvelope& e) {
  return e.reference ? e.reference->note.get() : nullptr;
}

}  // namespace

CKeyImageEnvelope::CKeyImageEnvelope(const SKeyImageSource& source, bool placeholder,
                                     const std::wstring& text)
    : m_source(source), m_placeholder(placeholder), m_text(text) {}

bool CKeyImageEnvelope::HasNewNote() const {
  const IKeyImageNote* note = NoteOf(*this);
  return note && !note->IsStoredOnServer() && note->GetCategory() != 3;
}

CKeyImageGroup::CKeyImageGroup(IKeyImageStudy* study, IKeyImageGroupListener* listener)
    : m_study(study), m_listener(listener) {}

CKeyImageGroup::~CKeyImageGroup() = default;

CKeyImageEnvelope* CKeyImageGroup::GetAt(int index) const {
  if (index < 0 || index >= GetImageCount()) return nullptr;
  return m_images[static_cast<std::size_t>(index)].get();
}

void CKeyImageGroup::SetImageAt(std::unique_ptr<CKeyImageEnvelope> envelope, int index) {
  if (!envelope || index < 0 || index >= GetImageCount()) return;
  auto& slot = m_images[static_cast<std::size_t>(index)];
  if (slot) m_replaced.push_back(std::move(slot));
  slot = std::move(envelope);
}

void CKeyImageGroup::MarkImageInSeries(const SKeyImageSource& image, int value) {
  if (m_study) m_study->MarkImage(image.imageId, value);
}

std::unique_ptr<CKeyImageEnvelope> CKeyImageGroup::MakeEnvelope(const SKeyImageSource* image,
                                                                 int index) {
  (void)index;
  if (!image) return nullptr;
  // The mark is set when the envelope is made, not when it is inserted, so CreateEnvelope marks
  // the image even if its caller drops the result.
  MarkImageInSeries(*image, 1);
  return std::make_unique<CKeyImageEnvelope>(*image);
}

std::unique_ptr<CKeyImageEnvelope> CKeyImageGroup::CreateEnvelope(const SKeyImageSource* image,
                                                                   int index) {
  return MakeEnvelope(image, index);
}

// The index doesn't decide the place; InsertOrdered takes it from the note. A null image adds
// nothing and sends no notice. The returned pointer stays owned by the group.
CKeyImageEnvelope* CKeyImageGroup::AddImage(const SKeyImageSource* image,
                                            std::shared_ptr<SKeyImageReference> reference,
                                            int index) {
  auto envelope = MakeEnvelope(image, index);
  if (!envelope) return nullptr;
  envelope->reference = std::move(reference);
  envelope->displayFirst = 594;
  envelope->displaySecond = 575;
  CKeyImageEnvelope* raw = envelope.get();
  InsertOrdered(std::move(envelope));
  Announce();
  return raw;
}

void CKeyImageGroup::InsertOrdered(std::unique_ptr<CKeyImageEnvelope> envelope) {
  if (!envelope) return;
  // Null is turned away before this point, so an ignored call sends no begin or end notice.
  Begin();
  if (m_images.empty() || !NoteOf(*envelope)) {
    m_images.push_back(std::move(envelope));
  } else if (envelope->HasNewNote()) {
    // New notes go to the front, so the one added last stands first.
    m_images.insert(m_images.begin(), std::move(envelope));
  } else {
    const IKeyImageNote* note = NoteOf(*envelope);
    // Takes the place before the first later-dated entry, passing over new notes. With dates 10
    // and 30 in the list, 20 goes between them. A second 20 goes after the first, because the
    // comparison is strict. An undated note precedes nothing and lands at the end, while a dated
    // one goes before entries that have no note.
    auto at = std::find_if(m_images.begin(), m_images.end(), [&](const auto& e) {
      return e && !e->HasNewNote() && PrecedesByDate(note, NoteOf(*e));
    });
    m_images.insert(at, std::move(envelope));
  }
  End();
}

bool CKeyImageGroup::Remove(CKeyImageEnvelope* envelope) {
  try {
    if (!envelope) return false;
    auto it = std::find_if(m_images.begin(), m_images.end(),
                           [&](const auto& e) { return e.get() == envelope; });
    if (it == m_images.end()) return false;
    // The count is adjusted before the erase, which destroys the envelope being asked.
    if ((*it)->IsEmptyPlaceholder() && m_placeholderCount > 0) --m_placeholderCount;
    m_images.erase(it);
    return true;
  } catch (const std::exception& e) {
    DebugTrace(L"Description = %hs\n", e.what());
  } catch (...) {
    DebugTrace(L"Unknown exception in CKeyImageGroup::Remove\n");
  }
  return false;
}

bool CKeyImageGroup::RemoveImage(const SKeyImageSource& image) {
  try {
    CKeyImageEnvelope* envelope = FindEnvelope(image);
    if (!envelope || !Remove(envelope)) return false;
    // Asked after the removal, so the removed envelope no longer counts. If frames 1 and 2 of one
    // image are both in the group under new notes, removing frame 1 keeps the mark and removing
    // frame 2 then sends 2.
    if (IsLastOfImage(image)) MarkImageInSeries(image, 2);
    return true;
  } catch (const std::exception& e) {
    DebugTrace(L"Description = %hs\n", e.what());
  } catch (...) {
    DebugTrace(L"Unknown exception in CKeyImageGroup::RemoveImage\n");
  }
  return false;
}

CKeyImageEnvelope* CKeyImageGroup::AddPlaceholder(const std::wstring& text,
                                                  std::shared_ptr<SKeyImageReference> reference,
                                                  const SKeyImageSource& identity) {
  // Built directly rather than through MakeEnvelope, so the study gets no mark until ReplaceAt
  // brings the real image.
  auto envelope = std::make_unique<CKeyImageEnvelope>(identity, true, text);
  envelope->reference = std::move(reference);
  CKeyImageEnvelope* raw = envelope.get();
  InsertOrdered(std::move(envelope));
  ++m_placeholderCount;
  Announce();
  return raw;
}

bool CKeyImageGroup::ReplaceAt(const SKeyImageSource* image, int index, bool takeSeries) {
  (void)takeSeries;
  if (index < 0 || index >= GetImageCount()) return false;
  std::unique_ptr<CKeyImageEnvelope> envelope =
      image ? MakeEnvelope(image, index)
            : std::make_unique<CKeyImageEnvelope>(SKeyImageSource(), true);
  CKeyImageEnvelope* old = GetAt(index);
  // The new envelope has no reference of its own. Taking over the placeholder's keeps the note, on
  // which HasNewNote and the searches by note depend.
  if (old && old->IsEmptyPlaceholder()) {
    envelope->reference = old->reference;
    envelope->storedEntry = old->storedEntry;
    if (m_placeholderCount > 0) --m_placeholderCount;
  }
  SetImageAt(std::move(envelope), index);
  return true;
}

bool CKeyImageGroup::ReplacePlaceholders(const SKeyImageSource& image, const std::wstring& imageId) {
  bool replaced = false;
  // ReplaceAt keeps the list's length and order, so the index stays right while entries are
  // swapped. A replaced entry is no longer a placeholder and can't match again.
  for (int i = 0; i < GetImageCount(); ++i) {
    CKeyImageEnvelope* e = GetAt(i);
    if (!e || !e->IsEmptyPlaceholder() || !plat::EqualNoCase(e->Source().imageId, imageId))
      continue;
    if (!ReplaceAt(&image, i, true)) return false;
    replaced = true;
  }
  return replaced;
}

CKeyImageEnvelope* CKeyImageGroup::FindEnvelope(const SKeyImageSource& image) const {
  for (const auto& e : m_images) {
    if (!e || !e->reference) continue;
    const SKeyImageSource& s = e->Source();
    // Only envelopes with a new note match, so RemoveImage can't take out images of stored or
    // category 3 notes. Identifiers are compared with case here, unlike in ReplacePlaceholders.
    if (s.seriesIdentity == image.seriesIdentity && e->HasNewNote() && s.imageId == image.imageId &&
        s.frameNumber == image.frameNumber && s.frameFlag == image.frameFlag)
      return e.get();
  }
  return nullptr;
}

// True when no envelope is left with the identifier. Series and frame are not compared, and
// placeholders with that identifier count too.
bool CKeyImageGroup::IsLastOfImage(const SKeyImageSource& image) const {
  return std::none_of(m_images.begin(), m_images.end(), [&](const auto& e) {
    return e && e->Source().imageId == image.imageId;
  });
}

bool CKeyImageGroup::ContainsReference(const SKeyImageReference* reference) const {
  return std::any_of(m_images.begin(), m_images.end(),
                     [&](const auto& e) { return e && e->reference.get() == reference; });
}

bool CKeyImageGroup::HasNewNotes() const {
  return std::any_of(m_images.begin(), m_images.end(),
                     [](const auto& e) { return e && e->HasNewNote(); });
}

// Serves the category 3 notes, which FindEnvelope passes over. Frames are not compared, so the
// first matching entry in list order is returned.
CKeyImageEnvelope* CKeyImageGroup::FindEnvelopeForNoteImage(const SKeyImageSource& image) const {
  for (const auto& e : m_images) {
    const IKeyImageNote* note = e ? NoteOf(*e) : nullptr;
    if (note && e->Source().imageId == image.imageId &&
        e->Source().seriesIdentity == image.seriesIdentity && note->GetCategory() == 3)
      return e.get();
  }
  return nullptr;
}

void CKeyImageGroup::NotifyNewNotes() {
  for (int i = 0; i < GetImageCount(); ++i) {
    CKeyImageEnvelope* e = GetAt(i);
    // HasNewNote is true only when there is a reference with a note, so the reference needs no
    // check of its own.
    if (e && e->HasNewNote()) e->reference->OnNewNoteImage(*e, i);
  }
}
