// Ids of the viewer core's own resources (the translated message box).
#pragma once

#define IDD_TRANS_MSGBOX 757
#define IDC_TRANS_MSGBOX_ICON 13
#define IDC_TRANS_MSGBOX_IGNORE 14
#define IDC_TRANS_MSGBOX_OK 15
#define IDC_TRANS_MSGBOX_CANCEL 16
#define IDC_TRANS_MSGBOX_TEXT 1157
