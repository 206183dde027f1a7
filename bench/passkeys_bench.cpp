// Registration and assertion times of the TPM authenticator on swtpm, with
// the polkit mock answering at once, and the share of each spent in the
// TPM. Runs the authenticator's own steps on this thread: the whole request
// (registerCredential, signAssertion), then each part alone (the TPM's
// calls, polkit's, the availability probe). The services come from the
// environment (test_support/passkey_services.sh), the records go to
// XDG_DATA_HOME.
// Usage: passkeys_bench [rounds (default 200)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <variant>

#include "tpm/credential_records.h"
#include "tpm/tpm_authenticator.h"
#include "tpm/tpm_keys.h"
#include "tpm/user_verification.h"
#include "webauthn/webauthn.h"

using namespace zem::passkeys;

namespace {

// Milliseconds per call of `work`, over `rounds` calls.
double perCall(int rounds, const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const tpm::Settings settings = tpm::currentSettings();
  if (auto missing = tpm::missingFor(settings)) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return 1;
  }
  CredentialRequest creation;
  creation.rpId = "example.com";
  creation.clientDataHash = webauthn::sha256(std::string_view("client data"));
  creation.userHandle = {1, 2, 3};
  Bytes credentialId;
  bool failed = false;
  const double registration = perCall(rounds / 4, [&] {
    auto answer = tpm::registerCredential(settings, creation);
    if (auto* made = std::get_if<NewCredential>(&answer))
      credentialId = made->credentialId;
    else
      failed = true;
  });
  AssertionRequest use;
  use.rpId = "example.com";
  use.clientDataHash = creation.clientDataHash;
  use.allowIds = {credentialId};
  const double assertion = perCall(
      rounds, [&] { failed = failed || !std::holds_alternative<Assertion>(tpm::signAssertion(settings, use)); });

  tpm::WrappedKey key;
  const double create = perCall(rounds / 4, [&] {
    auto made = tpm::createKey(settings.tcti);
    if (auto* wrapped = std::get_if<tpm::WrappedKey>(&made))
      key = *wrapped;
    else
      failed = true;
  });
  const Bytes digest(32, 7);
  const double sign = perCall(rounds, [&] {
    failed = failed || !std::holds_alternative<tpm::Signature>(tpm::sign(settings.tcti, key, digest));
  });
  const double verify = perCall(rounds, [&] { tpm::verifyUser(settings.busAddress, "example.com"); });
  auto opened = tpm::RecordFolder::open(settings.folder, true);
  auto& folder = *std::get<std::optional<tpm::RecordFolder>>(opened);
  std::size_t count = 0;
  const double read = perCall(rounds, [&] { count = folder.readAll().records.size(); });
  tpm::CredentialRecord record;
  record.credentialId = Bytes(32, 9);
  record.rpId = "example.com";
  record.key = key;
  const double write = perCall(rounds / 4, [&] { failed = failed || folder.write(record).has_value(); });
  const double probeTpm = perCall(rounds, [&] { tpm::probeTpm(settings.tcti); });
  const double probeBus = perCall(rounds, [&] { tpm::authorityPresent(settings.busAddress); });
  if (failed) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  std::printf(
      "registration: %.2f ms, of which the TPM (storage key, new key) %.2f ms (%.0f%%), polkit %.2f ms (%.0f%%)\n",
      registration, create, 100 * create / registration, verify, 100 * verify / registration);
  std::printf(
      "assertion:    %.2f ms, of which the TPM (storage key, load, sign) %.2f ms (%.0f%%), polkit %.2f ms (%.0f%%)\n",
      assertion, sign, 100 * sign / assertion, verify, 100 * verify / assertion);
  std::printf("records:      reading all %zu %.2f ms, writing one (synced) %.2f ms\n", count, read, write);
  std::printf("availability: %.2f ms: the TPM %.2f ms, the bus %.2f ms (request() asks it before each request)\n",
              probeTpm + probeBus, probeTpm, probeBus);
  return 0;
}
