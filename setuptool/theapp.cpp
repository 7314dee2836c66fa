// The program's one application object; the entry (dlg/winmain.cpp) runs it.
#include "tesselvtauto.h"

CTesselVTAutoApp theApp;
