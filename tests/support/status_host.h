// The window a capture runs for, as the tests that drive a whole capture need
// it: the last status text, whether a repaint was asked for, and how many debug
// checks failed.
#pragma once
#include <string>

#include "capture/exchange.h"

namespace quorlen1::testing {

class StatusHost : public CaptureHost {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void RequestRepaint() override { repaint = true; }
  void ReportAssertion(const char*, int) override { ++assertions; }
  std::string status;
  bool repaint = false;
  int assertions = 0;
};

}  // namespace quorlen1::testing
