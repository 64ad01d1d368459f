#include "tests/support/pki.h"

#include <gtest/gtest.h>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zub::test {

child_result run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = run_child(argv);
  EXPECT_EQ(r.exit_code, 0) << describe(argv, r);
  return r;
}

namespace {

// Runs the openssl command line in `dir`, its output added to the directory's log.
bool openssl_in(const std::string& dir, const std::string& command) {
  return run_shell("cd " + shell_quote(dir) + " && " + command + " >>openssl.log 2>&1");
}

}  // namespace

bool make_ca(const std::string& dir, const std::string& name, const std::string& subject,
             int days) {
  return openssl_in(dir, "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name +
                             ".key -out " + name + ".pem -days " + std::to_string(days) +
                             " -subj " + shell_quote(subject));
}

bool make_leaf(const std::string& dir, const std::string& ca, const std::string& name,
               const std::string& subject, const std::string& extensions, int days) {
  return openssl_in(dir, "openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " +
                             name + ".req -subj " + shell_quote(subject)) &&
         sign_request(dir, ca, name, extensions, days);
}

bool sign_request(const std::string& dir, const std::string& ca, const std::string& name,
                  const std::string& extensions, int days) {
  std::string ext_opt;
  if (!extensions.empty()) {
    write_file(dir + "/" + name + ".ext", extensions + "\n");
    ext_opt = " -extfile " + name + ".ext";
  }
  return openssl_in(dir, "openssl x509 -req -in " + name + ".req -CA " + ca + ".pem -CAkey " + ca +
                             ".key -CAcreateserial -out " + name + ".pem -days " +
                             std::to_string(days) + ext_opt);
}

}  // namespace zub::test
