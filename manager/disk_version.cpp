/*
 * Hashes the file block by block, so memory use does not grow with its size. Failures to open,
 * read or hash give the same default result as an absent file.
 */
#include "manager/disk_version.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace zub {

disk_version read_disk_version(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> block(64 * 1024);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and ends the loop, yet its bytes count: 70000 bytes
    // arrive as 65536 and then 4464. An empty file adds none and still gets a digest, with exists
    // true.
    if (in.gcount() > 0)
      EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  return {true, std::string(reinterpret_cast<const char*>(digest), length)};
}

}  // namespace zub
