// The token page, second tab of the main dialog: the tokens present as a tree, with their
// containers and container files, and the actions on them.
#pragma once

#include "dlg/dialog.h"
#include "resource.h"

class CTesselFSToken : public dlg::Dialog {
 public:
  enum { IDD = IDD_TESSELFSTOKEN };

  explicit CTesselFSToken(dlg::Dialog* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
};
