/*
 * Stores and fetches sealed secrets through policy handles. Opening a handle fixes its access bits
 * and its store, and each later call checks the handle, then the access bit, and passes on to that
 * store. The local store turns the key name into a path, gets the host key, seals the data and
 * puts the finished file in place; retrieving runs the other way, reading the sealed file before
 * the key. The host key is made by the first store that finds none, never by a read. Keys and
 * plaintext travel in secret_buffer, and errno values become Win32 numbers on the way out.
 */
#include "platform/lsa.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fileutil.h"
#include "platform/lsa_store.h"
#include "platform/remote.h"
#include "platform/zubroot.h"

namespace zub {

namespace {

// The length is given because the line feed counts. A sealed file is this mark, the IV, the
// ciphertext and the tag, so a 5-byte secret takes 8 + 12 + 5 + 16 = 41 bytes.
constexpr std::string_view kMagic{"ZUBSEC1\n", 8};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kHostKeyFile = "#host.key";

std::string secrets_directory() { return zub_root_path("secrets"); }

// Sealing and unsealing must build exactly the same text here: changing the prefix would make
// every secret already stored fail its tag check.
std::string additional_data(std::string_view key_name) {
  return "zub private data:" + std::string(key_name);
}

// A missing file keeps its own result because load_or_create_host_key creates a key on that one
// only. A symbolic link as the last part of the path fails to open instead of being followed.
DWORD read_secret_file(const std::string& path, secret_buffer& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : win32_from_errno(errno);
  int err = read_secret_fd(fd, out, SIZE_MAX);
  ::close(fd);
  return err == 0 ? ERROR_SUCCESS : win32_from_errno(err);
}

// Writes a private file: a temporary file of mode 0600 that is linked into place. With
// `exclusive` an existing file is kept (EEXIST), which settles a race between two processes
// creating the host key at once.
int write_private_file(const std::string& path, const secret_buffer& data, bool exclusive) {
  // The process id separates processes and the counter separates the threads and calls within one,
  // so two writers do not share a temporary file.
  static std::atomic<unsigned> counter{0};
  std::string tmp = parent_directory(path) + "/#new." + std::to_string(::getpid()) + "." +
                    std::to_string(counter++) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = 0;
  std::size_t done = 0;
  // A short write moves done forward and the rest is tried again. EINTR sets neither err nor done,
  // so the same bytes are written once more.
  while (err == 0 && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // The contents are flushed before the final name points to them, so that the name does not come
  // to stand for a half-written file after a crash.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    // link fails when the name is taken, while rename replaces what is there. After a link the
    // temporary name is a second name of the same file, which the unlink below takes away; after a
    // rename it is already gone.
    if (exclusive) {
      if (::link(tmp.c_str(), path.c_str()) != 0) err = errno;
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
      err = errno;
    }
  }
  ::unlink(tmp.c_str());
  return err;
}

// The second attempt serves the process that lost the race: it found no key, failed to link its
// own with EEXIST, and now reads the winner's. Without create, a missing key is reported to the
// caller as it is.
DWORD load_or_create_host_key(bool create, secret_buffer& key) {
  std::string path = secrets_directory() + "/" + kHostKeyFile;
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD r = read_secret_file(path, key);
    // A key of the wrong length is refused and not replaced, since a new key could not open the
    // secrets sealed under the old one.
    if (r == ERROR_SUCCESS) return key.size() == kKeySize ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    if (r != ERROR_FILE_NOT_FOUND || !create) return r;
    secret_buffer fresh;
    fresh.resize(kKeySize);
    if (RAND_priv_bytes(fresh.data(), static_cast<int>(kKeySize)) != 1) return ERROR_OUTOFMEMORY;
    int err = write_private_file(path, fresh, true);
    if (err == 0) {
      key = std::move(fresh);
      return ERROR_SUCCESS;
    }
    if (err != EEXIST) return win32_from_errno(err);
    // Another process created it first: read theirs.
  }
  return ERROR_INVALID_DATA;
}

struct cipher_ctx_free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_free>;

DWORD seal(const secret_buffer& key, std::string_view key_name, const void* plain,
           std::size_t size, secret_buffer& sealed) {
  // GCM breaks down when an IV is used twice under one key, and all secrets share the host key, so
  // each sealing draws a new IV, even for the same name and data.
  unsigned char iv[kIvSize];
  if (RAND_bytes(iv, sizeof iv) != 1) return ERROR_OUTOFMEMORY;
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ERROR_OUTOFMEMORY;
  std::string aad = additional_data(key_name);
  secret_buffer body;
  body.resize(size + 16);
  int len = 0, fin = 0;
  // The order is fixed by GCM: key and IV, then the additional data (null output, so it is only
  // authenticated), then the plaintext, and the tag can be fetched only after the final call.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body.data(), &len, static_cast<const unsigned char*>(plain),
                        static_cast<int>(size)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body.data() + len, &fin) != 1) {
    return ERROR_INVALID_DATA;
  }
  body.truncate(static_cast<std::size_t>(len + fin));
  unsigned char tag[kTagSize];
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return ERROR_INVALID_DATA;
  }
  sealed.assign(kMagic.data(), kMagic.size());
  sealed.append(iv, sizeof iv);
  sealed.append(body.data(), body.size());
  sealed.append(tag, sizeof tag);
  return ERROR_SUCCESS;
}

DWORD unseal(const secret_buffer& key, std::string_view key_name, const secret_buffer& sealed,
             secret_buffer& plain) {
  // The shortest valid file is 8 + 12 + 16 = 36 bytes, with an empty body. The check must come
  // before body_size is computed, because that unsigned subtraction would wrap for a shorter file.
  if (sealed.size() < kMagic.size() + kIvSize + kTagSize ||
      std::memcmp(sealed.data(), kMagic.data(), kMagic.size()) != 0) {
    return ERROR_INVALID_DATA;
  }
  const unsigned char* iv = sealed.data() + kMagic.size();
  const unsigned char* body = iv + kIvSize;
  std::size_t body_size = sealed.size() - kMagic.size() - kIvSize - kTagSize;
  unsigned char tag[kTagSize];
  std::memcpy(tag, body + body_size, kTagSize);
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return ERROR_OUTOFMEMORY;
  std::string aad = additional_data(key_name);
  secret_buffer out;
  out.resize(body_size + 16);
  int len = 0, fin = 0;
  // The update call puts out plaintext before the tag has been checked; only the final call
  // compares it. So the plaintext stays in a local buffer and reaches the caller's only when the
  // final call accepts it; on failure plain is left untouched.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) {
    return ERROR_INVALID_DATA;
  }
  out.truncate(static_cast<std::size_t>(len + fin));
  plain = std::move(out);
  return ERROR_SUCCESS;
}

DWORD secret_path(const char* key_name, std::string& path) {
  if (key_name == nullptr) return ERROR_INVALID_PARAMETER;
  std::string file = escape_name(key_name);
  if (file.empty()) return ERROR_INVALID_NAME;
  path = secrets_directory() + "/" + file;
  return ERROR_SUCCESS;
}

// This computer's store: one sealed file per key name under $ZUB_ROOT/secrets.
class local_store final : public private_data_store {
 public:
  DWORD store(const lsa_policy&, const char* key_name, const void* data,
              std::size_t size) const override {
    std::string path;
    if (DWORD r = secret_path(key_name, path); r != ERROR_SUCCESS) return r;
    // Null data, not a size of zero, means removal. It is handled before the directory and the
    // host key, so that a removal creates neither.
    if (data == nullptr) {
      if (::unlink(path.c_str()) == 0) return ERROR_SUCCESS;
      return errno == ENOENT ? ERROR_FILE_NOT_FOUND : win32_from_errno(errno);
    }
    if (int err = make_private_directory(secrets_directory()); err != 0) {
      return win32_from_errno(err);
    }
    secret_buffer host_key;
    if (DWORD r = load_or_create_host_key(true, host_key); r != ERROR_SUCCESS) return r;
    secret_buffer sealed;
    if (DWORD r = seal(host_key, key_name, data, size, sealed); r != ERROR_SUCCESS) return r;
    int err = write_private_file(path, sealed, false);
    return err == 0 ? ERROR_SUCCESS : win32_from_errno(err);
  }

  DWORD retrieve(const lsa_policy&, const char* key_name, secret_buffer& data) const override {
    std::string path;
    if (DWORD r = secret_path(key_name, path); r != ERROR_SUCCESS) return r;
    secret_buffer sealed;
    if (DWORD r = read_secret_file(path, sealed); r != ERROR_SUCCESS) return r;
    secret_buffer host_key;
    // No key is created here, as a new one could not open an existing secret. A sealed file
    // without its host key is reported as invalid data, because "not found" would tell the caller
    // that nothing is stored.
    if (DWORD r = load_or_create_host_key(false, host_key); r != ERROR_SUCCESS) {
      return r == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : r;
    }
    return unseal(host_key, key_name, sealed, data);
  }
};

// Initialized at compile time, so it can be used during the start of other static objects. Handles
// keep a plain pointer to it.
constinit const local_store this_computer;

}  // namespace

DWORD LsaOpenPolicy(const char* system_name, DWORD access, LSA_HANDLE* policy) {
  if (policy == nullptr) return ERROR_INVALID_PARAMETER;
  *policy = nullptr;
  if (system_name == nullptr || is_local_computer(system_name)) {
    *policy = new lsa_policy{access, &this_computer};
    return ERROR_SUCCESS;
  }
  // The computer itself is reached by the first operation.
  std::string computer = computer_name(system_name);
  // A name that cannot be used is refused now, while a computer that cannot be reached shows only
  // at the first store. The handle stays null on failure.
  if (!remote_computer_problem(computer).empty()) return ERROR_INVALID_NAME;
  *policy = new lsa_policy{access, &remote_private_data(), computer};
  return ERROR_SUCCESS;
}

DWORD LsaClose(LSA_HANDLE policy) {
  if (policy == nullptr) return ERROR_INVALID_HANDLE;
  // Only the handle is freed; the store it points to is shared by other handles.
  delete policy;
  return ERROR_SUCCESS;
}

DWORD LsaStorePrivateData(LSA_HANDLE policy, const char* key_name, const void* data,
                          std::size_t size) {
  if (policy == nullptr) return ERROR_INVALID_HANDLE;
  // Removal passes this check too. A handle opened with POLICY_GET_PRIVATE_INFORMATION alone is
  // turned away: 0x04 & 0x20 is 0.
  if (!(policy->access & POLICY_CREATE_SECRET)) return ERROR_ACCESS_DENIED;
  return policy->store->store(*policy, key_name, data, size);
}

DWORD LsaRetrievePrivateData(LSA_HANDLE policy, const char* key_name, secret_buffer& data) {
  if (policy == nullptr) return ERROR_INVALID_HANDLE;
  if (!(policy->access & POLICY_GET_PRIVATE_INFORMATION)) return ERROR_ACCESS_DENIED;
  return policy->store->retrieve(*policy, key_name, data);
}

}  // namespace zub
