/*
 * Checks the sealing of secrets under a key file, from round trips to several processes sealing at
 * once. Text goes through protect_secret to Base64 and back through unprotect_secret, and refusals
 * are told apart by their error text. Each test starts in an empty home, so its first seal has to
 * create the key that the later steps inspect, remove or share.
 */
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "common/paths.h"
#include "fixture.h"
#include "store/secrets.h"

using norvane::store::protect_secret;
using norvane::store::secret_key_path;
using norvane::store::unprotect_secret;

class Secrets : public TempHome {};

namespace {
std::string read_all(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
std::string error_of(const std::string& data) { return unprotect_secret(data).error(); }
}  // namespace

TEST_F(Secrets, RoundTripAndRefusals) {
  for (const std::string& text : {std::string("sk-abc123"), std::string(""), std::string("中文密钥 😀"), std::string(5000, 'k')}) {
    const std::string sealed = *protect_secret(text);
    // Searching for an empty string succeeds at position 0, so the empty case looks for \x01
    // instead, a byte that Base64 text cannot hold.
    EXPECT_EQ(sealed.find(text.empty() ? "\x01" : text), std::string::npos);
    EXPECT_EQ(*unprotect_secret(sealed), text);
    EXPECT_NE(*protect_secret(text), sealed);  // a fresh nonce each time
  }
  const std::string key_file = secret_key_path();
  EXPECT_EQ(key_file, root_ + "/config/com.norvane.desktop/secret.key");
  struct stat st{};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  const std::string sealed = *protect_secret("sk-abc123");
  std::vector<unsigned char> raw(sealed.size());
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), sealed.data(), sealed.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL), 0);
  // Flipping one bit of the decoded bytes keeps the Base64 valid and the length unchanged, so the
  // refusal has to come from the integrity check.
  raw[len - 1] ^= 1;
  std::string tampered(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(tampered.data(), tampered.size(), raw.data(), len, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which must not stay in the string.
  tampered.resize(strlen(tampered.c_str()));
  EXPECT_EQ(error_of(tampered), "the data cannot be unprotected by this user (wrong key or altered data)");
  EXPECT_EQ(error_of("not base64!"), "invalid Base64 data");
  // Four valid Base64 characters decode to three bytes, so this input passes decoding and fails on
  // length.
  EXPECT_EQ(error_of("AAAA"), "the protected data is too short");

  // Another user's key (a new key file) cannot open what the old one sealed.
  std::filesystem::remove(key_file);
  EXPECT_EQ(error_of(sealed), "the data cannot be unprotected by this user (wrong key or altered data)");
}

TEST_F(Secrets, TwoFirstStartsEndWithOneKey) {
  // Several processes seal at once on a machine that has no key yet: all of them must use one key.
  constexpr int kProcs = 6;
  const std::string out_dir = root_ + "/out";
  std::filesystem::create_directories(out_dir);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A child must leave through _exit on every path, or it would go on running the parent's
      // tests. The temporary stream is flushed and closed before that exit.
      try {
        const auto sealed = protect_secret("same text");
        if (!sealed) _exit(1);
        std::ofstream(out_dir + "/" + std::to_string(i)) << *sealed;
        _exit(0);
      } catch (...) {
        _exit(1);
      }
    }
    pids.push_back(pid);
  }
  for (pid_t p : pids) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcs; ++i) EXPECT_EQ(*unprotect_secret(read_all(out_dir + "/" + std::to_string(i))), "same text");
}
