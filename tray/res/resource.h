#pragma once
// Resource and control ids of velmorinw, shared by the resource script and
// the code. Plain #defines: the resource compiler reads this file too.

// Icons
#define IDI_APP 107
#define IDI_APP_SMALL 108

// Strings
#define IDS_APP_TITLE 103
#define IDS_UPDATE_AVAILABLE 105
#define IDS_CURRENT_VERSION 106
#define IDS_WINDOW_CLASS 109

// Tray menu
#define IDR_TRAY_MENU 129
#define ID_TRAY_EXIT 32771
#define ID_TRAY_OPEN 32772
#define ID_TRAY_START_SERVICE 32773
#define ID_TRAY_STOP_SERVICE 32774
#define ID_TRAY_SHOW_STATUS 32775
#define ID_TRAY_PROFILES 32776

// Settings dialog
#define IDD_SETTINGS 130
#define IDC_EDIT_THREAD_COUNT 1000
#define IDC_EDIT_AFFINITY 1001
#define IDC_BUTTON_AFFINITY 1002
#define IDC_STORE_SETTINGS 1005
#define IDC_SYSLINK_VISIT_NORWYN 1006
#define IDC_SYSLINK_SERVICE_STATE 1008
#define IDC_EDIT_REFRESH_RATE 1011
#define IDC_BUTTON_RESTORE_DEFAULTS 1012
#define IDC_CHECK_ENABLE_DLM 1015
#define IDC_CHECK_NUMA_FIX 1016
#define IDC_EDIT_INCLUDE 1017
#define IDC_EDIT_EXCLUDE 1018
#define IDC_STATIC_STOP_SERVICE 1019

// CPU affinity dialog: box IDC_CPU0 + i stands for processor i, IDC_NODE0 + k for node k.
#define IDD_CPU_AFFINITY 131
#define IDC_INVERT_SELECTION 1009
#define IDC_CLEAR_SELECTION 1010
// The preset chooser and the line that says what the ticked processors are.
#define IDC_PRESET 1022
#define IDC_TICKED_PROCESSORS 1023
// Made at run time on a machine of several processor groups, with its label.
#define IDC_PROCESSOR_GROUP 1040
#define IDC_PROCESSOR_GROUP_LABEL 1041
#define IDC_CPU0 6000
#define IDC_CPU1 6001
#define IDC_CPU2 6002
#define IDC_CPU3 6003
#define IDC_CPU4 6004
#define IDC_CPU5 6005
#define IDC_CPU6 6006
#define IDC_CPU7 6007
#define IDC_CPU8 6008
#define IDC_CPU9 6009
#define IDC_CPU10 6010
#define IDC_CPU11 6011
#define IDC_CPU12 6012
#define IDC_CPU13 6013
#define IDC_CPU14 6014
#define IDC_CPU15 6015
#define IDC_CPU16 6016
#define IDC_CPU17 6017
#define IDC_CPU18 6018
#define IDC_CPU19 6019
#define IDC_CPU20 6020
#define IDC_CPU21 6021
#define IDC_CPU22 6022
#define IDC_CPU23 6023
#define IDC_CPU24 6024
#define IDC_CPU25 6025
#define IDC_CPU26 6026
#define IDC_CPU27 6027
#define IDC_CPU28 6028
#define IDC_CPU29 6029
#define IDC_CPU30 6030
#define IDC_CPU31 6031
#define IDC_CPU32 6032
#define IDC_CPU33 6033
#define IDC_CPU34 6034
#define IDC_CPU35 6035
#define IDC_CPU36 6036
#define IDC_CPU37 6037
#define IDC_CPU38 6038
#define IDC_CPU39 6039
#define IDC_CPU40 6040
#define IDC_CPU41 6041
#define IDC_CPU42 6042
#define IDC_CPU43 6043
#define IDC_CPU44 6044
#define IDC_CPU45 6045
#define IDC_CPU46 6046
#define IDC_CPU47 6047
#define IDC_CPU48 6048
#define IDC_CPU49 6049
#define IDC_CPU50 6050
#define IDC_CPU51 6051
#define IDC_CPU52 6052
#define IDC_CPU53 6053
#define IDC_CPU54 6054
#define IDC_CPU55 6055
#define IDC_CPU56 6056
#define IDC_CPU57 6057
#define IDC_CPU58 6058
#define IDC_CPU59 6059
#define IDC_CPU60 6060
#define IDC_CPU61 6061
#define IDC_CPU62 6062
#define IDC_CPU63 6063
#define IDC_NODE0 6100
#define IDC_NODE1 6101
#define IDC_NODE2 6102
#define IDC_NODE3 6103
#define IDC_NODE4 6104
#define IDC_NODE5 6105
#define IDC_NODE6 6106
#define IDC_NODE7 6107

// Profiles dialog: the list of profiles and its buttons ("Close" is IDCANCEL).
#define IDD_PROFILES 132
#define IDC_PROFILE_LIST 1024
#define IDC_PROFILE_ADD 1025
#define IDC_PROFILE_EDIT 1026
#define IDC_PROFILE_REMOVE 1027

// A profile's edit dialog, for Add and Edit.
#define IDD_PROFILE_EDIT 133
#define IDC_PROFILE_NAME 1028
#define IDC_PROFILE_INCLUDE 1029
#define IDC_PROFILE_EXCLUDE 1030
#define IDC_PROFILE_AFFINITY 1031
#define IDC_PROFILE_AFFINITY_BUTTON 1032
#define IDC_PROFILE_PROCESSORS 1033
#define IDC_PROFILE_THREAD_COUNT 1034
#define IDC_PROFILE_KEEP_OTHERS_OFF 1035

// Timers (ids on the tray window and on the settings dialog)
#define IDT_UPDATE_RESULT 33860
#define IDT_DIALOG_SERVICE_STATE 33861

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
