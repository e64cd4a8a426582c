/*
 * Cuts a text held in memory into lines, one per call, at a line end the text itself chooses.
 */
#include "viewer/priors/model/text_archive.h"

bool CTextArchive::ReadString(std::wstring& line) {
  line.clear();
  if (m_end) return false;
  while (m_pos < m_text.size()) {
    const wchar_t c = m_text[m_pos++];
    if (m_lineEnd == 0 && (c == L'\x03' || c == L'|')) m_lineEnd = c;
    if (c == m_lineEnd) return true;
    line.push_back(c);
  }
  // A text that ends in its line end yields one more, empty line: "a|" gives "a", then "", then
  // false.
  m_end = true;
  return true;
}
