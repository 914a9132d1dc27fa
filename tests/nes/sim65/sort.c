/* Sorts, searches and prints: pointer arithmetic, signed compares and the runtime's calls. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int cmp(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : x > y;
}

int main(void) {
  int v[40], i;
  unsigned seed = 12345;
  long sum = 0;
  for (i = 0; i < 40; i++) {
    seed = seed * 25173u + 13849u;
    v[i] = (int)(seed >> 3) - 4000;
  }
  qsort(v, 40, sizeof v[0], cmp);
  for (i = 0; i < 40; i++) {
    printf("%d ", v[i]);
    sum += (long)v[i] * (i + 1);
  }
  printf("\nsum %ld\n", sum);
  return (int)(sum & 0x7F);
}
