#include "tests/support/agent_config.h"

#include "tests/support/pki.h"
#include "tests/support/programs.h"

namespace zub::test {

namespace {

// czub on the file; false, with `error` set, when it reports a failure.
bool run_czub(const std::string& config, const std::string& password,
              const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv{"-f", config, "-z", password};
  argv.insert(argv.end(), args.begin(), args.end());
  const child_result r = czub(argv);
  if (r.exit_code == 0 && r.err.find("operation failed") == std::string::npos) return true;
  error = "czub " + args.front() + " " + args[1] + " failed: " + r.err;
  return false;
}

}  // namespace

std::string make_agent_config(const agent_config& spec, std::string& error) {
  const std::string config = spec.dir + "/" + spec.name + ".zub";
  const std::string request = spec.dir + "/" + spec.name + ".req";
  const std::string cert = spec.dir + "/" + spec.name + ".pem";
  const std::string& pw = spec.password;
  if (!run_czub(config, pw, {"-key", "-gen", "-N", "agentkey", "-K", "2048"}, error) ||
      !run_czub(config, pw,
                {"-key", "-Req", "-N", "agentkey", "-D", spec.subject, "-O", request}, error)) {
    return {};
  }
  if (run_openssl({"x509", "-req", "-in", request, "-CA", spec.dir + "/ca.pem", "-CAkey",
                   spec.dir + "/ca.key", "-set_serial", std::to_string(spec.serial), "-days",
                   "2", "-out", cert})
          .exit_code != 0) {
    error = "openssl could not sign " + request;
    return {};
  }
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
  if (!spec.partner_pattern.empty()) {
    std::vector<std::string> partner{"-partner", "-insert", "-N", spec.session, "-J",
                                     spec.partner_pattern};
    if (!spec.mapped_name.empty()) partner.insert(partner.end(), {"-U", spec.mapped_name});
    if (!run_czub(config, pw, partner, error)) return {};
  }
  return config;
}

}  // namespace zub::test
