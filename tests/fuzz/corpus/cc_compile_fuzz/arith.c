// Arithmetic with wrapping, signed division and remainder.
int arith(int a, int b) {
  int s = a + b;
  int d = a - b;
  int m = a * b;
  int q = a / (b | 1);
  int r = a % (b | 1);
  return s * 3 + d * 5 + m * 7 + q * 11 + r * 13 + -a + ~b;
}
