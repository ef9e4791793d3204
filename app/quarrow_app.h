// The application object: starts the common controls and runs the main dialog once.
#pragma once

#include "app/dialog_base.h"

class CQuarrowApp : public Application {
 public:
  CQuarrowApp() = default;
  ~CQuarrowApp() override = default;

  BOOL InitInstance() override;
};

extern CQuarrowApp theApp;
