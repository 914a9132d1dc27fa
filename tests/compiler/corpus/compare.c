// Comparisons and logic give 0 or 1.
// run: compare 3 5
// run: compare -1 -1
// run: compare 2147483647 -2147483647
int compare(int a, int b) {
  int r = (a < b) + (a > b) * 2 + (a <= b) * 4 + (a >= b) * 8 + (a == b) * 16 + (a != b) * 32;
  r = r + (a && b) * 64 + (a || 0) * 128 + !a * 256 + !!b * 512;
  return r + ((a < b) == (b > a)) * 1024;
}
