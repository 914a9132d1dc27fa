/* 32-bit multiply, divide and shifts, and formatted output of the results. */
#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned long a = 3000000000ul, b = 12345;
  long c = -987654321l;
  char buf[64];
  int i;
  for (i = 0; i < 12; i++) {
    a = a / 7 + b * (unsigned long)i;
    c = (c >> 1) ^ (long)(a % 1000);
    b = (b << 3) | (b >> 29);
    sprintf(buf, "%lu %ld %lx", a, c, b);
    puts(buf);
  }
  return (int)(strlen(buf) + (a & 15));
}
