// <windows.h> for this program's Win32 sources. The system header turns FindResource and
// MessageBox into macros (FindResourceA/W, MessageBoxA/W), which would rename any member of
// ours with those names wherever the header is seen; this program calls the ANSI functions
// by their own names, so the macros go.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FindResource
#undef MessageBox
