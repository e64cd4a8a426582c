/*
 * Fetches a translated text by its number from the one shared CTransEngine instance.
 */
#include "viewer/dicom/dicom_texts.h"

#include <cstddef>

#include "viewer/core/trans_engine.h"

const unsigned char* ViewerDicomResourcePack(std::size_t* size);

std::wstring DicomText(unsigned int id) {
  (void)ViewerDicomResourcePack(nullptr);
  return CTransEngine::GetInstance()->LoadString(id);
}
