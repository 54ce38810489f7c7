// The application object of the dialog tool.
#pragma once
#include "platform/win32/ui/classlib.h"

class CQuorlen1App : public CWinApp {
 public:
  CQuorlen1App();

  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CQuorlen1App theApp;
