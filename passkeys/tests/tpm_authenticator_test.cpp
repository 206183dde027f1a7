#include "tpm/tpm_authenticator.h"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support/passkey_services.h"
#include "test_support/scratch_dir.h"
#include "webauthn/webauthn.h"

namespace zem::passkeys::tpm {
namespace {

using namespace std::chrono_literals;

// The authenticator's answers, as they arrive on its thread.
struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> order;  // which request answered, in turn
  std::vector<std::thread::id> threads;
  std::vector<AuthenticatorError> errors;

  void add(const std::string& name, const std::optional<AuthenticatorError>& error) {
    std::lock_guard lock(mutex);
    order.push_back(name);
    threads.push_back(std::this_thread::get_id());
    if (error) errors.push_back(*error);
    arrived.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 30s, [&] { return order.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return order.size();
  }
};

// The services of one test in this process's environment, as the host's
// would be; the authenticator reads it where its calls arrive.
class TpmAuthenticatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tpm2-tss would log each failure to reach a TPM on standard error.
    setenv("TSS2_LOG", "all+none", 0);
    for (const auto& [name, value] : services_.env()) setenv(name.c_str(), value.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"ZEM_PASSKEYS_TCTI", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_DATA_HOME"}) unsetenv(name);
  }

  // Waits until the authority holds `count` dialogs.
  bool heldDialogs(int count) {
    for (int i = 0; i < 500; ++i) {
      if (services_.polkit("Held") == std::to_string(count)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  CredentialRequest creation(const std::string& user) {
    CredentialRequest request;
    request.rpId = "example.com";
    request.clientDataHash = webauthn::sha256(std::string_view("client data of " + user));
    request.userHandle = Bytes(user.begin(), user.end());
    return request;
  }

  test::PasskeyServices services_;
  test::ScratchDir data_{"zem-passkeys-data"};
};

TEST_F(TpmAuthenticatorTest, OverlappingRequestsAreServedInTurnOffTheCallingThread) {
  TpmAuthenticator authenticator;
  EXPECT_EQ(authenticator.missing(), std::nullopt);
  services_.polkit("SetVerification", "\"hold\"");
  Answers answers;
  const std::vector<std::string> users = {"first", "second", "third"};
  for (const std::string& user : users) {
    authenticator.makeCredential(creation(user), [&answers, user](const Answer<NewCredential>& answer) {
      const auto* error = std::get_if<AuthenticatorError>(&answer);
      answers.add(user, error ? std::optional(*error) : std::nullopt);
    });
  }
  // One dialog at a time: the next request waits for the one before.
  for (std::size_t i = 0; i < users.size(); ++i) {
    ASSERT_TRUE(heldDialogs(1)) << i;
    EXPECT_EQ(answers.count(), i);
    // Asking what is missing is not held up by a dialog that is open.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(authenticator.missing(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kProbeTimeout);
    services_.polkit("Release", "\"verified\"");
    ASSERT_TRUE(answers.waitFor(i + 1));
  }
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.order, users);
  EXPECT_TRUE(answers.errors.empty());
  for (std::thread::id thread : answers.threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, answers.threads.front());
  }
}

TEST_F(TpmAuthenticatorTest, AnswersOfManyRequestsArriveOnceEachInOrder) {
  TpmAuthenticator authenticator;
  Answers answers;
  authenticator.makeCredential(creation("user"), [&](const Answer<NewCredential>& answer) {
    const auto* error = std::get_if<AuthenticatorError>(&answer);
    answers.add("create", error ? std::optional(*error) : std::nullopt);
  });
  ASSERT_TRUE(answers.waitFor(1));
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i) {
    AssertionRequest request;
    request.rpId = i % 3 == 2 ? "other.example" : "example.com";
    request.clientDataHash = Bytes(32, static_cast<std::uint8_t>(i));
    authenticator.getAssertion(request, [&answers, i](const Answer<Assertion>& answer) {
      const auto* error = std::get_if<AuthenticatorError>(&answer);
      answers.add(std::to_string(i), error ? std::optional(*error) : std::nullopt);
    });
  }
  ASSERT_TRUE(answers.waitFor(1 + kRequests));
  std::this_thread::sleep_for(100ms);  // nothing more arrives
  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.order.size(), 1u + kRequests);
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answers.order[1 + i], std::to_string(i));
  // Only the other relying party's found nothing.
  ASSERT_EQ(answers.errors.size(), std::size_t{kRequests / 3});
  for (const AuthenticatorError& error : answers.errors) {
    EXPECT_EQ(error.code, kErrorFailed);
    EXPECT_EQ(error.message, "No passkey for this site.");
  }
}

}  // namespace
}  // namespace zem::passkeys::tpm
