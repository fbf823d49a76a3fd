#include "store/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/paths.h"
#include "common/utf8.h"

namespace norvane::store {

namespace {

using vesko::Result;
using vesko::Status;

std::mutex g_key_mu;

Status init_sodium() {
  if (sodium_init() < 0) return vesko::fail("secret protection is unavailable (libsodium failed to start)");
  return vesko::ok();
}

enum class KeyFile { read, missing, damaged };

// Reads the key file into `key`: read, missing, or damaged (not exactly one key long).
KeyFile read_key(const std::string& path, unsigned char* key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return KeyFile::missing;
  std::size_t got = 0;
  while (got < crypto_secretbox_KEYBYTES) {
    const ssize_t n = ::read(fd, key + got, crypto_secretbox_KEYBYTES - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  unsigned char extra;
  const bool longer = ::read(fd, &extra, 1) > 0;
  ::close(fd);
  return got != crypto_secretbox_KEYBYTES || longer ? KeyFile::damaged : KeyFile::read;
}

// Writes a fresh key into `path`, created exclusively. Fine when another process created it first.
Status create_key(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return vesko::ok();
    return vesko::fail(std::string("secret key file: ") + std::strerror(errno));
  }
  unsigned char fresh[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(fresh);
  std::size_t off = 0;
  bool ok = true;
  while (off < sizeof fresh) {
    const ssize_t n = ::write(fd, fresh + off, sizeof fresh - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(fresh, sizeof fresh);
  if (!ok) {
    ::unlink(path.c_str());
    return vesko::fail("could not write the secret key file");
  }
  return vesko::ok();
}

// Loads the per-user key, creating it on first use. The file is created exclusively and read back, so two
// first starts at once end with the same key.
Status load_key(unsigned char* key) {
  std::lock_guard<std::mutex> l(g_key_mu);
  if (auto sodium = init_sodium(); !sodium) return sodium;
  const auto dir = vesko::paths::app_config_dir();
  if (!dir) return vesko::fail("no folder for the secret key: " + dir.error());
  const std::string path = *dir + "/secret.key";
  // A damaged (too short) file may be one that another process has just created and not written yet;
  // it is read back below.
  if (read_key(path, key) == KeyFile::read) return vesko::ok();
  if (auto made = vesko::paths::make_dirs(*dir, 0700); !made) return vesko::fail("secret key folder: " + made.error());
  if (auto created = create_key(path); !created) return created;
  // Either ours or the one another process created a moment earlier: read back what is on disk.
  for (int attempt = 0; attempt < 50; ++attempt) {
    switch (read_key(path, key)) {
      case KeyFile::read: return vesko::ok();
      case KeyFile::damaged:
        if (attempt == 49) return vesko::fail("the secret key file is damaged: " + path);
        break;
      case KeyFile::missing: break;
    }
    ::usleep(10000);  // another process is still writing it
  }
  return vesko::fail("the secret key file could not be read");
}

}  // namespace

std::string secret_key_path() {
  const auto dir = vesko::paths::app_config_dir();
  return dir ? *dir + "/secret.key" : std::string();
}

Result<std::string> protect_secret(const std::string& text) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (auto loaded = load_key(key); !loaded) return loaded.error_value();
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size(), box.data(), key);
  sodium_memzero(key, sizeof key);
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return b64;
}

Result<std::string> unprotect_secret(const std::string& data) {
  if (auto sodium = init_sodium(); !sodium) return sodium.error_value();
  std::vector<unsigned char> box(data.size() + 1);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(box.data(), box.size(), data.c_str(), data.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != data.c_str() + data.size())
    return vesko::fail("invalid Base64 data");
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return vesko::fail("the protected data is too short");
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (auto loaded = load_key(key); !loaded) return loaded.error_value();
  std::string out(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                            box.data() + crypto_secretbox_NONCEBYTES,
                                            len - crypto_secretbox_NONCEBYTES, box.data(), key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return vesko::fail("the data cannot be unprotected by this user (wrong key or altered data)");
  if (!vesko::utf8::valid(out)) return vesko::fail("the unprotected data is not valid UTF-8");
  return out;
}

}  // namespace norvane::store
