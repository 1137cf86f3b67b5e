/* Identifiers shared by the Windows resource script and the Win32 window. */
#pragma once

#define PINPADFIX_IDD_FORM1 100
#define PINPADFIX_IDC_PROSSEGUIR 101
#define PINPADFIX_IDC_MEMO 102
