/*
 * Builds an agent's configuration by running the real czub and openssl programs step by step, each
 * step adding to the same file. The slow part, generating the key, is done once per password and
 * subject and kept in a folder that test processes share; every configuration starts as a copy of
 * that pair. The certificate, root, session and partner entries then go into the copy alone. The
 * first step that fails ends the work and leaves its reason in the caller's error text.
 */
#include "tests/support/agent_config.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/pki.h"
#include "tests/support/programs.h"

namespace zub::test {

namespace {

namespace fs = std::filesystem;

// czub on the file; false, with `error` set, when it reports a failure.
bool run_czub(const std::string& config, const std::string& password,
              const std::vector<std::string>& args, std::string& error) {
  // Callers pass at least two arguments, the command and its action, because the failure message
  // reads args[1].
  std::vector<std::string> argv{"-f", config, "-z", password};
  argv.insert(argv.end(), args.begin(), args.end());
  const child_result r = czub(argv);
  // Exit status 0 is not enough: "operation failed" on standard error also counts as a failure.
  if (r.exit_code == 0 && r.err.find("operation failed") == std::string::npos) return true;
  error = "czub " + args.front() + " " + args[1] + " failed: " + r.err;
  return false;
}

// The configuration holding only the agent's key, and the key's request for the subject, as
// czub makes them, in `dir`.
bool make_keyed_config(const std::string& dir, const std::string& password,
                       const std::string& subject, std::string& error) {
  // The request is made from the key the first call put in the file, so the second runs only if
  // that succeeded.
  return run_czub(dir + "/agent.zub", password,
                  {"-key", "-gen", "-N", "agentkey", "-K", "2048"}, error) &&
         run_czub(dir + "/agent.zub", password,
                  {"-key", "-Req", "-N", "agentkey", "-D", subject, "-O", dir + "/agent.req"},
                  error);
}

}  // namespace

bool place_agent_key(const std::string& password, const std::string& subject,
                     const std::string& config, const std::string& request, std::string& error) {
  // The line break keeps pairs apart that would otherwise join to the same text: "ab" with "c"
  // hashes "ab\nc", while "a" with "bc" hashes "a\nbc".
  const std::size_t id = std::hash<std::string>{}(password + '\n' + subject);
  const fs::path kept = fs::path(ZUB_TEST_KEY_DIR) / ("agent-" + std::to_string(id));
  std::error_code fs_error;
  if (!fs::exists(kept / "agent.req", fs_error)) {
    // Made beside it and renamed into place: a test running at the same time finds either no
    // folder or a whole one.
    const fs::path part = kept.string() + "." + std::to_string(::getpid()) + ".part";
    // Clears what an earlier process with the same id may have left. When the key cannot be made,
    // the kept folder does not appear, so a later call tries again.
    fs::remove_all(part, fs_error);
    fs::create_directories(part, fs_error);
    if (!make_keyed_config(part, password, subject, error)) return false;
    // Renaming onto a folder that already has files fails, and the result is not checked: the
    // copies below use whichever folder is in place, and report the error if there is none.
    fs::rename(part, kept, fs_error);
    fs::remove_all(part, fs_error);  // another test was first
  }
  // permissions returns nothing, so the comma expression takes its result from fs_error. The copy
  // ends up readable and writable by its owner only.
  const auto copy = [&](const fs::path& from, const std::string& to) {
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, fs_error) &&
           (fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs_error),
            !fs_error);
  };
  if (copy(kept / "agent.zub", config) && copy(kept / "agent.req", request)) return true;
  error = "the agent's key could not be copied from " + kept.string() + ": " + fs_error.message();
  return false;
}

std::string make_agent_config(const agent_config& spec, std::string& error) {
  const std::string config = spec.dir + "/" + spec.name + ".zub";
  const std::string request = spec.dir + "/" + spec.name + ".req";
  const std::string cert = spec.dir + "/" + spec.name + ".pem";
  const std::string& pw = spec.password;
  if (!place_agent_key(spec.password, spec.subject, config, request, error)) return {};
  // The subject comes from the request, and the CA pair must already be in spec.dir.
  if (run_openssl({"x509", "-req", "-in", request, "-CA", spec.dir + "/ca.pem", "-CAkey",
                   spec.dir + "/ca.key", "-set_serial", std::to_string(spec.serial), "-days",
                   "2", "-out", cert})
          .exit_code != 0) {
    error = "openssl could not sign " + request;
    return {};
  }
  // The names after -A, -B and -X are those of entries in the same file: the key from the kept
  // copy, and the certificate and root that are inserted below before the session.
  std::vector<std::string> session{"-session", "-insert", "-N", spec.session,
                                   "-L", std::to_string(spec.listen_port),
                                   "-H", "127.0.0.1",
                                   "-P", std::to_string(spec.target_port),
                                   "-A", "agentkey", "-B", "agentcert", "-X", "testca",
                                   "-Z", "1"};
  session.insert(session.end(), spec.session_options.begin(), spec.session_options.end());
  if (!run_czub(config, pw, {"-cert", "-insert", "-N", "agentcert", "-I", cert}, error) ||
      !run_czub(config, pw, {"-root", "-insert", "-N", "testca", "-I", spec.dir + "/ca.pem"},
                error) ||
      !run_czub(config, pw, session, error)) {
    return {};
  }
  // The partner entry carries the session's name, which ties the pattern to it.
  if (!spec.partner_pattern.empty()) {
    std::vector<std::string> partner{"-partner", "-insert", "-N", spec.session, "-J",
                                     spec.partner_pattern};
    if (!spec.mapped_name.empty()) partner.insert(partner.end(), {"-U", spec.mapped_name});
    if (!run_czub(config, pw, partner, error)) return {};
  }
  return config;
}

}  // namespace zub::test
