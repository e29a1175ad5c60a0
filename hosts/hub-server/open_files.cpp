// hosts/hub-server/open_files.cpp: raising RLIMIT_NOFILE for the HTTP front.
#include "open_files.h"

#include <stdio.h>
#include <sys/resource.h>

namespace {

// Beyond the served connections: the connections being refused with 503 (the front reads at most
// this many at once) and the server's own descriptors (database, pages, trace, peers, mail).
const unsigned long kRefusing = 1024;
const unsigned long kOwnFiles = 512;

}  // namespace

unsigned long RaiseOpenFileLimit(unsigned long maxConnections) {
  unsigned long needed = maxConnections + kRefusing + kOwnFiles;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit wanted = limit;
    wanted.rlim_cur = needed;
    if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < needed) wanted.rlim_max = needed;
    // Raising the hard limit needs privilege; without it the soft one goes as far as it may.
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
      wanted.rlim_max = limit.rlim_max;
      wanted.rlim_cur =
          limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max;
      (void)setrlimit(RLIMIT_NOFILE, &wanted);  // checked through getrlimit below
    }
    (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    unsigned long fits = limit.rlim_cur > kRefusing + kOwnFiles
                             ? limit.rlim_cur - kRefusing - kOwnFiles
                             : limit.rlim_cur / 2;
    fprintf(stderr,
            "hub-server: the open-file limit is %lu, below the %lu that %lu connections need "
            "(KSH_HTTP_MAX_CONNECTIONS); about %lu connections fit, more wait to be accepted\n",
            static_cast<unsigned long>(limit.rlim_cur), needed, maxConnections, fits);
  }
  return limit.rlim_cur == RLIM_INFINITY ? ~0ul : static_cast<unsigned long>(limit.rlim_cur);
}
