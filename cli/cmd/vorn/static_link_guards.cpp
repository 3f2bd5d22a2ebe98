// Linked into static executables only (cmake/static.cmake). glibc implements these functions with modules it
// loads at run time: NSS modules for host, service and user names, and dlopen for OpenSSL's engines and
// providers. A static executable would load modules built for another glibc, or find none. vorn resolves host
// names through c-ares and takes the home folder from HOME, so none of them lies on its paths; the libraries that
// reference them get a clean failure here instead, and glibc's own versions never enter the executable (the link
// treats glibc's warning about them as an error).
#include <dlfcn.h>
#include <netdb.h>

#include <cerrno>
#include <cstddef>

extern "C" {

// OpenSSL's BIO_lookup_ex, behind its connect and accept BIOs; libcurl connects its own sockets.
int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

// Nothing to free after the stand-in above; without it, glibc's getaddrinfo would come along with freeaddrinfo.
void __wrap_freeaddrinfo(addrinfo*) {}

// OpenSSL's BIO_ADDR_hostname_string and BIO_ADDR_service_string, for the same BIOs.
int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) { return EAI_FAIL; }

// OpenSSL's deprecated BIO_gethostbyname, which nothing in vorn calls.
hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

// c-ares looks a port up by service name only when it is not told the service is numeric; libcurl always is.
servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }

// c-ares' ares_getnameinfo (reverse lookups), which libcurl never calls.
int __wrap_getservbyport_r(int, const char*, servent*, char*, std::size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

// OpenSSL loads engines and providers named by an OpenSSL configuration file; in a static executable that fails
// cleanly instead of mixing in a shared library.
void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
