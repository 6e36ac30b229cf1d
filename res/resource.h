// Resource and control IDs, shared by the code and the dialog template.
#ifndef DALCREST_RESOURCE_H
#define DALCREST_RESOURCE_H

#define IDD_DALCREST_DIALOG 101

#define IDC_CARD_LIST 1000
#define IDC_EEPROM_VALUES 1001
#define IDC_PRODUCT_LINE 1002
#define IDC_REMOTE 1003
#define IDC_TUNER_BRAND 1004
#define IDC_TUNER_SYSTEM 1005
#define IDC_TUNER_STYLE 1006
#define IDC_SOUND_TYPE 1007
#define IDC_SOUND_PATH 1008
#define IDC_TUNER_MODULE 1009

#endif
