// Resource ids of the dialog tool, shared by the sources and the resource script.
#pragma once

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QUORLEN1_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_STATUS 1000
#define IDC_UPDATE_SCREEN 1001
#define IDC_COMM_PORT 1002
