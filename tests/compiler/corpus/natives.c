// The native functions: sine and cosine table, fixed-point multiply, square root.
// run: natives 12345
int natives(int a) {
  int s = 0;
  for (int i = 0; i < 64; i++) {
    s += isin(a * i) - icos(a + i * 1000);
    s ^= fxmul(a * i, isin(i * 1024), 15);
    s += isqrt(a * i);
  }
  return s + fxmul(-65536, 65536, 16) + isqrt(2147483647);
}
