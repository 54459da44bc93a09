#pragma once
// Read first by every file of the Windows build (cmake/CommonConfig.cmake says so). <windows.h>
// arrives through <curl/curl.h> and <bzlib.h> too, and two of its macros are names of ours:
// taking it in once, here, and dropping those macros keeps TDialogs::MessageBox and FindResource
// the same in every file. Windows code calls such functions by their wide names (MessageBoxW).

#include <windows.h>

#undef MessageBox
#undef FindResource
