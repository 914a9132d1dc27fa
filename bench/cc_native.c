/* The native functions for the benchmark programs compiled by gcc -O2. */
#include <math.h>

static short sine[1024];

__attribute__((constructor)) static void sine_init(void) {
  for (int i = 0; i < 1024; i++) sine[i] = (short)lroundf(32767.0f * sinf(6.28318531f * (float)i / 1024.0f));
}

int isin(int a) { return sine[(a >> 6) & 1023]; }
int fxmul(int a, int b, int s) { return (int)(((long long)a * b) >> (s & 63)); }
