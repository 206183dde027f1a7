// zem-encode's commands run in this process, as the program runs them: the
// same line, exit status and files, without starting a program. Only what
// a process alone shows (signals, limits, the standard streams themselves)
// needs the built program.
#pragma once

#include <string>
#include <vector>

#include "test_support/process.h"

namespace zem::test {

// Runs `zem-encode args...` with `frames` written to its input by a thread
// of their own, then the input closed. The result is what the program's
// would be: status, standard output, standard error.
Result encodeInProcess(const std::vector<std::string>& args, const std::vector<std::string>& frames = {});

// The same with `input` as it is (kept open by the caller: a command that
// read it would wait).
Result encodeInProcess(const std::vector<std::string>& args, int input);

// The same with its input open and empty, as a host that has not written
// yet: a run that read it or waited on anything would hang, and the test's
// time limit ends it.
Result encodeWithIdleInput(const std::vector<std::string>& args);

}  // namespace zem::test
