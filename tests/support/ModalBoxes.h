// A message box or other modal window that a test did not expect fails that
// test at once with its caption and text, and is ended, instead of blocking
// the suite until its time-out. A test (or fixture) that opens modal windows
// on purpose and answers them itself says so with an ExpectModal for as long
// as they may come.
#pragma once

namespace zavo_test {

// Installs the check for the whole process (the test main does this; suites
// with their own main call it after InitGoogleTest). Inert in processes
// without the UI kit.
void FailOnUnexpectedModal();

// While one is alive (on any thread), modal windows are expected.
class ExpectModal {
 public:
  ExpectModal();
  ~ExpectModal();
  ExpectModal(const ExpectModal&) = delete;
  ExpectModal& operator=(const ExpectModal&) = delete;
};

}  // namespace zavo_test
