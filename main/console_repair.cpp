// Console repair, POSIX form: a standard descriptor that is closed or unusable
// (a directory, a read-only descriptor as output) is reopened onto /dev/tty
// when the process has a controlling terminal, else onto /dev/null, so print,
// tracebacks and the keyboard reader always have somewhere to go.
#include "console_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

bool stdio_fd_usable(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  bool pipe_like = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !pipe_like) return false;
  if (fd == 0 || pipe_like) return true;
  return write(fd, "", 0) == 0;
}

int stdio_fd_reopen(int fd, const char* path, int access) {
  int nfd = open(path, access == 0 ? O_RDONLY : O_WRONLY);
  if (nfd < 0 || nfd == fd) return nfd;
  int r = dup2(nfd, fd);
  close(nfd);
  return r < 0 ? r : 0;
}

bool stdio_repair() {
  bool all_usable = true;
  for (int fd = 0; fd < 3 && all_usable; fd++) all_usable = stdio_fd_usable(fd);
  if (all_usable) return false;

  int probe = open("/dev/tty", O_RDWR | O_NOCTTY);
  bool attached = probe >= 0;
  if (probe >= 0) close(probe);

  bool repaired[3] = {false, false, false};
  for (int fd = 0; fd < 3; fd++) {
    if (stdio_fd_usable(fd)) continue;
    int access = fd == 0 ? 0 : 1;
    if (attached) stdio_fd_reopen(fd, "/dev/tty", access);
    if (!stdio_fd_usable(fd)) stdio_fd_reopen(fd, "/dev/null", access);
    repaired[fd] = true;
  }
  // The C streams sit on descriptors 1 and 2; only a repaired one has stale
  // error state. A working redirection of the other stream is kept as it is.
  if (repaired[1]) clearerr(stdout);
  if (repaired[2]) clearerr(stderr);
  return attached;
}
