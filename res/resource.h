// Resource, control and command ids shared by quelto.rc and the code.
#ifndef QUELTO_RESOURCE_H
#define QUELTO_RESOURCE_H

#define QUELTO_VERSION_TEXT "V1.21"

// Shared by the static controls that the code never addresses.
#define IDC_STATIC_ANY 65000

// Icon and bitmap
#define IDI_QUELTO 300
#define IDB_STATES 340

// About box (dialog 301)
#define IDD_ABOUT 301
#define IDC_ABOUT_LINK 2000
#define IDC_ABOUT_VERSION 2007

// Options dialog (dialog 302)
#define IDD_OPTIONS 302
#define IDC_OPT_FG_LABEL 2001
#define IDC_OPT_FG_EDIT 2002
#define IDC_OPT_FG_BROWSE 2003
#define IDC_OPT_BG_LABEL 2004
#define IDC_OPT_BG_EDIT 2005
#define IDC_OPT_BG_BROWSE 2006
#define IDC_OPT_DEBUG 333
#define IDC_OPT_ONTOP 338
#define IDC_OPT_LOGIN 341
#define IDC_OPT_SECONDS 342

// Network Interfaces dialog (dialog 303)
#define IDD_IFACES 303
#define IDC_IFACE_LIST 3000

// Bar (dialog 310) and its refresh timer
#define IDD_BAR 310
#define IDT_REFRESH 320
#define IDC_BAR_NAME 1000
#define IDC_BAR_MEM_LABEL 1001
#define IDC_BAR_FREE_LABEL 1002
#define IDC_BAR_FREE 1003
#define IDC_BAR_TOTAL_LABEL 1004
#define IDC_BAR_TOTAL 1005
#define IDC_BAR_UPTIME 1006
#define IDC_BAR_UPTIME_LABEL 1007
#define IDC_BAR_RX_LABEL 1008
#define IDC_BAR_RX 1009
#define IDC_BAR_TX_LABEL 1010
#define IDC_BAR_TX 1011
#define IDC_BAR_CPU_LABEL 1012
#define IDC_BAR_CPU 1013
#define IDC_BAR_CAPS 1014
#define IDC_BAR_NUM 1015
#define IDC_BAR_SCROLL 1016

// Popup menu (menu 330) and the bar's commands
#define IDM_POPUP 330
#define IDM_EXIT 331
#define IDM_TOGGLE_TITLE 332
#define IDM_OPTIONS 334
#define IDM_ABOUT 335
#define IDM_INTERFACES 336
#define IDM_RELOCATE 337
#define IDM_PICK_ICON_COLOR 339
#define IDM_SET_ICON_COLORS 340

#endif
