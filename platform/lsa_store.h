// The private-data store of one computer. LsaOpenPolicy chooses this computer's or another
// computer's once, from the computer's name; the policy handle keeps the choice.
#pragma once

#include <cstddef>
#include <string>

#include "platform/lsa.h"

namespace zub {

class private_data_store;

struct lsa_policy {
  DWORD access;
  const private_data_store* store;  // where the data is kept
  std::string computer = {};        // another computer, whose zubsc keeps the data
};

// The results as the private-data calls (platform/lsa.h) answer them; the access of the policy
// is checked before.
class private_data_store {
 public:
  virtual ~private_data_store() = default;

  // With `data` null the stored data is removed.
  virtual DWORD store(const lsa_policy& policy, const char* key_name, const void* data,
                      std::size_t size) const = 0;
  virtual DWORD retrieve(const lsa_policy& policy, const char* key_name,
                         secret_buffer& data) const = 0;
};

// Another computer's store: each store or removal is one zubsc verb there, the data on ssh's
// standard input.
const private_data_store& remote_private_data();

}  // namespace zub
