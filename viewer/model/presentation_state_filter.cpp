/*
 * Recognises bookmarks among study parts by exact description and storage kind, and narrows them
 * to one owner by name.
 */
#include "viewer/model/presentation_state_filter.h"

#include "platform/base/text.h"
#include "viewer/model/study_envelope_faces.h"

bool BookmarkINIFilter::AcceptsBookmark(const CStudyPart& part) const {
  return part.GetDescription() == L"BOOKMARK" && part.GetStorageKind() == 0;
}

bool BookmarkOwnerFilter::Accept(const CStudyPart& part) const {
  return AcceptsBookmark(part) && plat::EqualNoCase(part.GetOwnerName(), m_ownerName);
}
