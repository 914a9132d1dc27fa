// The conditional operator, nested to the right and in the middle with parentheses.
// run: conditional -5
// run: conditional 0
// run: conditional 7
int sign(int x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
int conditional(int x) {
  int a = x ? (x > 3 ? 30 : 3) : 100;
  return sign(x) * 1000 + a + (sign(x) == 1 ? 7 : 9);
}
