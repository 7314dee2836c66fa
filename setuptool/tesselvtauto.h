// The application object of TesselVTAuto: runs the main dialog once and ends the program.
#pragma once

#include "dlg/app.h"

class CTesselVTAutoApp : public dlg::App {
 public:
  // Runs the main dialog modally; always FALSE, so the program ends when the dialog does.
  BOOL InitInstance() override;
};
