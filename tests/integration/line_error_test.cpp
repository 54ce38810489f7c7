// Line errors in the middle of a reply. A pseudo-terminal counts none, so this
// program runs with a preloaded shim (icount_shim.c) that makes the driver's
// framing-error count grow once a set number of bytes has been read.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "capture/exchange.h"
#include "tests/support/status_host.h"
#include "platform/posix/posix_port.h"
#include "tests/integration/boards.h"
#include "tests/support/fake_port.h"
#include "emulator/board.h"

namespace quorlen1 {
namespace {

using Host = quorlen1::testing::StatusHost;

class LineErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dlsym(RTLD_DEFAULT, "q1_icount_shim_loaded")) << "runs only with the shim";
  }
  void TearDown() override { unsetenv("Q1_LINE_ERROR_AFTER"); }
  testing::RunningBoards boards;
};

// With abort-on-error set, a framing error mid-reply fails the read as Win32's
// does, wherever it falls, and the click ends with Error.
TEST_F(LineErrors, ErrorMidReplyFailsTheReadAndTheClick) {
  const std::vector<std::uint8_t> reply = testing::MakeReply(86, 16, 10, 10);  // 200 word bytes
  struct Case {
    const char* after;
    CaptureStep step;
  };
  const Case cases[] = {{"2", CaptureStep::HeaderRead},
                        {"100", CaptureStep::WordRead},
                        {"300", CaptureStep::ColorRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("error after ") + c.after + " bytes");
    board::BoardConfig config;
    config.reply = reply;
    board::Board& b = boards.Start(config);
    ASSERT_EQ(setenv("Q1_LINE_ERROR_AFTER", c.after, 1), 0);
    PosixPortSystem ports;
    CommLink link;
    ScreenSnapshot snap;
    Host host;
    const CaptureOutcome o = RunCapture(ports, link, b.Path(), snap, host);
    EXPECT_EQ(o.step, c.step);
    EXPECT_TRUE(o.readFailed) << "a line error is a failed read, not a short one";
    EXPECT_EQ(host.status, kErrorStatus);
    EXPECT_FALSE(link.m_hComm);
  }
  // The same board without errors: the shim alone spoils nothing.
  board::BoardConfig config;
  config.reply = reply;
  board::Board& b = boards.Start(config);
  ASSERT_EQ(setenv("Q1_LINE_ERROR_AFTER", "1000000", 1), 0);
  PosixPortSystem ports;
  CommLink link;
  ScreenSnapshot snap;
  Host host;
  EXPECT_TRUE(RunCapture(ports, link, b.Path(), snap, host).accepted());
}

// ClearCommError reports the error as CE_FRAME and lifts the stop it put on
// reads; without abort-on-error the error is counted but stops nothing.
TEST_F(LineErrors, ClearCommErrorReportsTheErrorAndLiftsTheStop) {
  board::BoardConfig config;
  config.reply = testing::MakeReply(86, 16, 2, 2);
  board::Board& b = boards.Start(config);
  ASSERT_EQ(setenv("Q1_LINE_ERROR_AFTER", "2", 1), 0);
  for (const bool abortOnError : {true, false}) {
    SCOPED_TRACE(abortOnError ? "abort on error" : "no abort on error");
    PosixPortSystem ports;
    auto port = ports.CreateFile(b.Path());
    ASSERT_TRUE(port);
    Dcb d;
    ASSERT_TRUE(port->GetCommState(d));
    d.BaudRate = kBaudRate;
    d.fAbortOnError = abortOnError ? 1 : 0;
    ASSERT_TRUE(port->SetCommState(d));
    ASSERT_TRUE(port->SetCommTimeouts(kCaptureTimeouts));
    std::uint32_t errors = 99, queued = 99;
    ASSERT_TRUE(port->ClearCommError(&errors, &queued));
    EXPECT_EQ(errors, 0u);
    const std::uint8_t request[] = {0xF5, 'S', 'c', 'r', 'e', 'e', 'n'};
    std::uint32_t n = 0;
    ASSERT_TRUE(port->WriteFile(request, sizeof request, &n));
    std::uint8_t header[4];
    EXPECT_EQ(port->ReadFile(header, 4, &n), !abortOnError);
    std::uint8_t rest[264];
    EXPECT_EQ(port->ReadFile(rest, 8, &n), !abortOnError) << "the stop lasts until cleared";
    ASSERT_TRUE(port->ClearCommError(&errors, &queued));
    EXPECT_EQ(errors, kCeFrame);
    ASSERT_TRUE(port->ClearCommError(&errors, &queued));
    EXPECT_EQ(errors, 0u) << "reported twice";
    EXPECT_TRUE(port->ReadFile(rest, 8, &n)) << "still stopped after ClearCommError";
    EXPECT_TRUE(port->CloseHandle());
  }
}

}  // namespace
}  // namespace quorlen1

// Starts itself again with the shim preloaded when it is not (the test runner
// and test discovery start it plainly).
int main(int argc, char** argv) {
  if (!dlsym(RTLD_DEFAULT, "q1_icount_shim_loaded") && !std::getenv("Q1_SHIM_TRIED")) {
    setenv("LD_PRELOAD", Q1_ICOUNT_SHIM, 1);
    setenv("Q1_SHIM_TRIED", "1", 1);
    execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
