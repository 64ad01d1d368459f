// Names under the reserved domain "invalid" never exist, so a test asks for one to see a
// lookup fail. The machine's resolver would still ask its name servers, and wait for their
// timeout when the machine is offline; a test program answers such a name at once, as a
// resolver that knows the reserved domain does, and passes every other name on.
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>

namespace {

bool is_invalid_name(const char* name) {
  if (name == nullptr) return false;
  std::size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '.') --length;  // the absolute form
  constexpr std::size_t suffix = sizeof("invalid") - 1;
  if (length < suffix) return false;
  const char* tail = name + length - suffix;
  return ::strncasecmp(tail, "invalid", suffix) == 0 && (tail == name || tail[-1] == '.');
}

}  // namespace

extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict found) noexcept {
  if (is_invalid_name(name)) return EAI_NONAME;
  using lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(name, service, hints, found);
}
