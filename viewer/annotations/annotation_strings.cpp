/*
 * Looks up the annotations' texts in the translation engine and routes their message boxes through
 * one replaceable function pointer, which is shared by the whole process.
 */
#include "viewer/annotations/annotation_strings.h"

#include <atomic>
#include <cstddef>

#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"

const unsigned char* ViewerAnnotationsResourcePack(std::size_t* size);
// The data model's texts this module shows ("Unknown", "Oblique", the series names).
const unsigned char* ViewerModelResourcePack(std::size_t* size);

namespace {
std::atomic<AnnotationMessageBox> g_box{nullptr};
}

// The results of both pack calls are dropped; they run ahead of the lookup on every call.
std::wstring AnnotationString(unsigned int id) {
  (void)ViewerAnnotationsResourcePack(nullptr);
  (void)ViewerModelResourcePack(nullptr);
  return CTransEngine::GetInstance()->LoadString(id);
}

// Only the first "%s" is replaced, and a text without one comes back unchanged.
std::wstring AnnotationStringWith(unsigned int id, const std::wstring& value) {
  std::wstring text = AnnotationString(id);
  const std::size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

int ShowAnnotationMessage(const std::wstring& text, unsigned int style) {
  // Loaded once into a local, so a reset to null from another thread cannot fall between the test
  // and the call.
  if (AnnotationMessageBox box = g_box.load()) return box(text, style);
  return TransAfxMessageBox(text.c_str(), style, 0, 1);
}

void SetAnnotationMessageBox(AnnotationMessageBox box) {
  g_box.store(box);
}
