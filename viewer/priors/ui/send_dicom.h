// The folder's Send Dicom command: the server's DICOM send page for the checked studies. The
// address carries the session's exid, so it is never put on a command line other local users
// can read: the browser opens a private redirect page (mode 0600 in the user's private
// temporary folder) through the desktop's open.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The ids that are positive numbers, joined with ",", in the given order.
std::wstring JoinSendDicomIds(const std::vector<std::wstring>& ids);
// "https://" server "/DICOM_send.jsp?" exid "&id=" ids "&dicom_from_rk=false", the exid part
// taken from the request base ("exid=" up to the next "&"; nothing without one).
std::wstring SendDicomAddress(const std::wstring& server, const std::wstring& requestBase,
                              const std::wstring& ids);
// A new private page that sends the browser on to the address; empty when it cannot be made.
std::filesystem::path WriteRedirectPage(const std::wstring& address);
// The redirect page of the address opened by the desktop; false when nothing was started.
bool OpenSendDicomPage(const std::wstring& address);
