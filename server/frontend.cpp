/*
 * Turns the command line, the environment and a given or typed password into what the application
 * object needs, then builds and runs that object in a loop. Options are parsed in full before any
 * prompt, so a bad command line is refused without asking for a password. The password sits in one
 * fixed buffer owned by zubserve_main; each round of the loop gets a pointer to it, so it has to
 * outlive the loop.
 */
#include "server/frontend.h"

#include <getopt.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iolib/proxysettings.h"
#include "platform/password_reader.h"
#include "platform/winsock.h"
#include "protocols/modules.h"
#include "server/zubngapp.h"

namespace zub {

namespace {

constexpr size_t password_size = 256;  // at most 255 characters and the terminating zero
constexpr size_t path_size = 256;

// The password buffer is zeroed whatever way the program leaves.
class password_buffer {
 public:
  // Zeroing at construction also makes the buffer an empty string, and empty() is how
  // zubserve_main learns that no password was given.
  password_buffer() { OPENSSL_cleanse(text_, sizeof text_); }
  // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
  ~password_buffer() { OPENSSL_cleanse(text_, sizeof text_); }
  password_buffer(const password_buffer&) = delete;
  password_buffer& operator=(const password_buffer&) = delete;

  char* data() { return text_; }
  const char* c_str() const { return text_; }
  static constexpr size_t capacity() { return password_size; }
  bool empty() const { return text_[0] == '\0'; }

 private:
  char text_[password_size];
};

void print_usage(std::FILE* out) {
  std::fprintf(out, "Zubtun server forwarder version %s\n", ZUB_VERSION);
  std::fprintf(out, "==============================================\n");
  std::fprintf(out, "zubserve [-p <password>] [-d] -f <conffile> <session name>\n");
  std::fprintf(out, "zubserve --help | --version\n");
  std::fprintf(out, "-d -- daemon mode\n");
  std::fprintf(out, "\n");
}

int usage() {
  print_usage(stderr);
  return zubserve_usage;
}

// --help and --version, alone on the command line; false for any other command line.
bool answered_help_or_version(int argc, char** argv) {
  // With a further argument, as in "--help x", getopt meets the word instead, finds no such option
  // and the usage text goes to stderr with status 1.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0)
    print_usage(stdout);
  else if (std::strcmp(argv[1], "--version") == 0)
    std::printf("zubserve %s\n", ZUB_VERSION);
  else
    return false;
  return true;
}

// The default configuration path: $HOME/.zubrc, else .zubrc in the working directory.
// Empty when HOME is too long for the path buffer.
std::string default_config_path(const char* home) {
  if (!home) return ".zubrc";
  std::string path = std::string(home) + "/.zubrc";
  // Room is kept for a terminating zero: a path of 255 characters passes, one of 256 does not.
  if (path.size() >= path_size) return {};
  return path;
}

void configure_proxy_from_environment() {
  const char* proxy = std::getenv("ZUB_PROXY");
  const char* direct = std::getenv("ZUB_DIRECT");
  const char* proxy_port = std::getenv("ZUB_PROXYPORT");
  // A proxy without a port, or a port without a proxy, configures nothing. ZUB_DIRECT is optional
  // and is passed on as null when unset.
  if (proxy && proxy_port) sslproxy_configure(proxy, proxy_port, direct);
}

// Copies the -p argument into the buffer and wipes it from the process's arguments, so that
// it no longer shows in the process list. Refuses a password that does not fit.
bool take_password(char* argument, password_buffer& password) {
  size_t length = std::strlen(argument);
  bool fits = length < password.capacity();
  if (fits) std::memcpy(password.data(), argument, length + 1);
  // The argument is wiped whether or not it fitted. Its length was taken first, because after this
  // the string reads as empty.
  OPENSSL_cleanse(argument, length);
  return fits;
}

// Reads the password at the terminal without echo, or from standard input without one.
bool read_password(const std::string& config_path, password_buffer& password) {
  secret_buffer line;
  const password_read result =
      zub::read_password("Enter password for \"" + config_path + "\":", line,
                         password.capacity() - 1, password_source::controlling_terminal);
  if (result == password_read::too_long) {
    std::fprintf(stderr, "password is too long (at most %zu characters)\n",
                 password.capacity() - 1);
  }
  // An empty line counts as failure, so the caller never goes on with an empty password. The limit
  // passed above, 255, leaves room for the zero added below.
  if (result != password_read::ok || line.empty()) return false;
  std::memcpy(password.data(), line.data(), line.size());
  password.data()[line.size()] = '\0';
  return true;
}

int serve(const std::string& config_path, const password_buffer& password,
          const std::string& session, int daemon) {
  constexpr int server_mode = 1;
  // A failed build is the only way out. The object is destroyed at the end of each pass, before
  // the next one is built, so two never exist at once, and the configuration file is opened anew
  // every time.
  for (;;) {
    zubngapp app(config_path.c_str(), password.c_str(), session.c_str(), server_mode, daemon);
    if (!app.is_valid()) return zubserve_build_failed;
    app.run();
  }
}

}  // namespace

int zubserve_main(int argc, char** argv) {
  // Buffered output may fail only when it is flushed, so the flush decides the exit status.
  if (answered_help_or_version(argc, argv)) return std::fflush(stdout) == 0 ? zubserve_ok : zubserve_usage;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  password_buffer password;

  WSAStartup();
  register_protocol_modules();

  const char* home = std::getenv("HOME");
  std::string config_path = default_config_path(home);
  // Noted now, since -f may overwrite the path, but reported only after parsing: with -f given,
  // the length of HOME does not matter.
  bool home_too_long = config_path.empty();
  configure_proxy_from_environment();

  int daemon = 0;
  bool path_given = false;
  opterr = 1;
  // getopt keeps its position in a global, so the scan is set to start at the first argument.
  optind = 1;
  int option;
  while ((option = getopt(argc, argv, "f:dp:h")) != -1) {
    switch (option) {
      case 'd':
        daemon = 1;
        break;
      case 'f':
        config_path = optarg;
        path_given = true;
        break;
      case 'p':
        if (!take_password(optarg, password)) {
          std::fprintf(stderr, "password is too long (at most %zu characters)\n",
                       password.capacity() - 1);
          return zubserve_usage;
        }
        break;
      // Also takes -h, unknown options and a missing option argument.
      default:
        return usage();
    }
  }
  if (argc - optind != 1) return usage();
  std::string session = argv[optind];

  if (!path_given && home_too_long) {
    std::fprintf(stderr, "HOME is too long for the configuration path (at most %zu characters)\n",
                 path_size - 1 - std::strlen("/.zubrc"));
    return zubserve_usage;
  }

  // An empty -p argument leaves the buffer empty too, and so leads to the prompt.
  if (password.empty() && !read_password(config_path, password)) {
    std::fprintf(stderr, "Error during password input\n");
    return zubserve_usage;
  }

  int status = serve(config_path, password, session, daemon);

  ERR_clear_error();
  return status;
}

}  // namespace zub
