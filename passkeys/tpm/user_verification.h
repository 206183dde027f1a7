// User verification through the polkit authority on the system bus: the
// action org.zembra.passkeys.verify, asked for this process. The desktop's
// polkit agent shows its own dialog (password, fingerprint, whatever the
// PAM stack offers); nothing here draws one.
//
// Each call makes a connection of its own to the bus at `busAddress` and
// closes it before it returns, so a restarted bus or authority is found
// again. Calls block (verifyUser() for as long as the user takes); they run
// on the authenticator's threads, never on the JavaScript thread.
#pragma once

#include <optional>
#include <string>

namespace zem::passkeys::tpm {

inline constexpr const char* kVerifyAction = "org.zembra.passkeys.verify";

enum class Verdict {
  verified,   // the user authenticated in the agent's dialog
  granted,    // the authority allowed it without asking anyone
  dismissed,  // the user closed the dialog
  refused,    // the user failed to authenticate, or the policy says no
  noAgent,    // nobody could be asked: no agent in this session
  failed,     // the authority could not be asked
};

struct Verification {
  Verdict verdict = Verdict::failed;
  std::string detail;  // the error, for `failed`
};

// Asks the authority whether this process may act for its user, first
// without interaction (an answer then means nobody was asked), then with
// the agent's dialog. `relyingParty` is shown in the dialog's message.
Verification verifyUser(const std::string& busAddress, const std::string& relyingParty);

// True when the authority owns its name on the bus, or the bus can start
// it.
bool authorityPresent(const std::string& busAddress);

}  // namespace zem::passkeys::tpm
