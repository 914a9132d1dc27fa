// Bit counting and reversal with masks.
// run: bits 0
// run: bits -1
// run: bits 1431655765
int popcount(int x) {
  int n = 0;
  for (int i = 0; i < 32; i++) n += (x >> i) & 1;
  return n;
}
int reverse(int x) {
  int r = 0;
  for (int i = 0; i < 32; i++) r = (r << 1) | ((x >> i) & 1);
  return r;
}
int bits(int x) { return popcount(x) * 65536 + (reverse(x) ^ x); }
