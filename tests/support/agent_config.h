// An agent's configuration file as the tests make it with the real czub: a key, its
// certificate signed by the test CA, the CA as root certificate, one session and, when a
// pattern is given, a partner entry for the peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zub::test {

struct agent_config {
  std::string dir;       // holds the CA (ca.pem, ca.key); the files are made here
  std::string name;      // the file is <dir>/<name>.zub
  std::string password;
  std::string subject;   // of the agent's certificate
  std::string session;
  std::uint16_t listen_port = 0;
  std::uint16_t target_port = 0;
  std::string partner_pattern;  // no partner entry when empty
  std::vector<std::string> session_options{"-M"};
  std::string mapped_name = "mapped";  // the partner's mapped name; none when empty
  int serial = 2;                      // the certificate's serial number
};

// Copies to `config` a configuration holding only the key "agentkey" (2048 bits, made by czub
// under `password`) and to `request` that key's request for `subject`. A key generation in czub
// is the slow part of an agent's configuration, so the pair is made once for the build (in its
// key folder) per password and subject. False, with `error` set, when a step fails.
bool place_agent_key(const std::string& password, const std::string& subject,
                     const std::string& config, const std::string& request, std::string& error);

// Makes the file; its path, or the empty text with `error` saying which step failed.
std::string make_agent_config(const agent_config& spec, std::string& error);

}  // namespace zub::test
