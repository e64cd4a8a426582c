#include "viewer/dicom/save_sequence.h"

#include "platform/base/format.h"
#include "viewer/core/debug_trace.h"
#include "viewer/dicom/dicom_texts.h"

namespace {

std::wstring Name(int first, long long second) {
  return plat::Format(L"%03d%05lld", first, second);
}

}  // namespace

CSaveSequenceDicom::CSaveSequenceDicom() { m_text = DicomText(29032); }

std::wstring CSaveSequenceDicom::GetFileName(const ISaveSequenceImage& image) {
  int first = 0, second = 0;
  image.GetPositionNumbers(&first, &second);
  std::lock_guard<std::mutex> g(m_lock);
  long long number = second;
  std::wstring name = Name(first, number);
  while (m_given.count(name)) {
    const std::wstring taken = name;
    name = Name(first, ++number);
    DebugTrace(L"CSaveSequenceDicom: the name %s was given before; %d/%d is saved as %s\n",
               taken.c_str(), first, second, name.c_str());
  }
  m_given.insert(name);
  return name;
}

bool CSaveSequenceDicom::OnFileCreated() {
  if (m_counter) ++*m_counter;
  if (m_progress && m_counter)
    m_progress->ShowText(plat::Format(DicomText(29014).c_str(), *m_counter, m_total));
  return m_cancel ? m_cancel->IsCancelled() : false;
}

CSaveSequenceWebContent::CSaveSequenceWebContent() {
  m_writeDicom = false;
  m_writeWebContent = true;
}
