// Console repair: makes standard descriptors 0, 1 and 2 usable before Python runs.
#pragma once

// True when `fd` can serve as a standard descriptor: fstat succeeds, it is a
// regular file, character device, FIFO or socket, and (for 1 and 2) a write of
// zero bytes succeeds.
bool stdio_fd_usable(int fd);

// Opens `path` read-only (access 0) or write-only (access 1) and moves it onto
// `fd`. Returns the new descriptor when it is negative or already `fd`, else
// the result of closing the temporary one (0 on success).
int stdio_fd_reopen(int fd, const char* path, int access);

// Reopens every unusable standard descriptor onto the controlling terminal
// when the process has one, else onto /dev/null. Returns true when it reached
// the terminal ("attached").
bool stdio_repair();
