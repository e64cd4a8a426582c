// The line source of a notes reply: its lines end with U+0003 or with "|", whichever of the two
// comes first in the reply ending every line of it.
#pragma once

#include <cstddef>
#include <string>

#include "viewer/model/config_file_loader.h"

class CTextArchive : public CConfigFileLoader::IArchive {
 public:
  explicit CTextArchive(std::wstring text) : m_text(std::move(text)) {}
  // False once the text is used up; the last line may lack its line end.
  bool ReadString(std::wstring& line) override;

 private:
  std::wstring m_text;
  std::size_t m_pos = 0;
  wchar_t m_lineEnd = 0;  // none chosen yet
  bool m_end = false;
};
