/* Loaded into ser2net by the network tests (LD_PRELOAD, tests/network/ser2net.h).
 *
 * Where loopback is the only interface, as in a package build, glibc's
 * getaddrinfo answers EAI_NONAME to any question that names one family and sets
 * AI_ADDRCONFIG: it counts neither 127.0.0.1 nor ::1 as a configured address.
 * ser2net's gensio asks exactly so (AF_INET6, then AF_INET, AI_ADDRCONFIG) for
 * the accepter's own literal 127.0.0.1, and refuses the configuration with
 * "Unable to find a valid name on the name server". A literal address needs no
 * look-up and no such check: for a numeric host the flag is dropped; every
 * other question is passed on unchanged. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>

typedef int (*q1_getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int q1_numeric_host(const char* node) {
  struct in6_addr a6;
  struct in_addr a4;
  return node != NULL && (inet_pton(AF_INET, node, &a4) == 1 || inet_pton(AF_INET6, node, &a6) == 1);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  static q1_getaddrinfo_fn next;
  if (next == NULL) {
    *(void**)&next = dlsym(RTLD_NEXT, "getaddrinfo");
    if (next == NULL) return EAI_SYSTEM;
  }
  struct addrinfo literal;
  if (hints != NULL && (hints->ai_flags & AI_ADDRCONFIG) && q1_numeric_host(node)) {
    literal = *hints;
    literal.ai_flags &= ~AI_ADDRCONFIG;
    hints = &literal;
  }
  return next(node, service, hints, res);
}
