// Everything of the class-library layer in one include.
#pragma once
#include "platform/win32/ui/cstring.h"
#include "platform/win32/ui/debug_report.h"
#include "platform/win32/ui/gdi.h"
#include "platform/win32/ui/msgmap.h"
#include "platform/win32/ui/winapp.h"
#include "platform/win32/ui/wnd.h"
