// Names and folders of a DICOM series or study save.
#pragma once

#include <string>

// The next file name of a save: "%03d%05d" of the series number the image carries and the
// save's running counter (then incremented); ".dcm" appended for a single-frame image when
// asked.
std::wstring NextSaveFileName(int seriesNumber, int& counter, bool addExtension, bool multiFrame);

// A study file's name without its folder (after the last backslash or slash), without a
// trailing ".std", blanks turned into "_".
std::wstring StudyFolderName(const std::wstring& studyFile);

// The save's own folder, base + subfolder (the subfolder starts with its separator), emptied
// and made with its missing parents. Links inside are removed, never followed; an empty
// subfolder is refused, so the base folder itself is never emptied. False when the folder
// does not exist afterwards.
bool PrepareSaveFolder(const std::wstring& baseFolder, const std::wstring& subfolder);

// A new temporary file "Plurant_<random>.<extension>" in the user's private temporary
// folder, created exclusively, owner read and write only; with deleteExisting it is removed
// again so the caller creates it. Empty when none could be made.
std::wstring MakeTempFileName(const std::wstring& extension, bool deleteExisting);
