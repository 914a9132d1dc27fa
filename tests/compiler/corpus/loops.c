// Nested while and for loops with early returns.
// run: loops 10
// run: loops 0
int find(int n) {
  int i = 0;
  while (1) {
    if (i * i > n) return i;
    i++;
  }
  return -1;
}
int loops(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    int j = 0;
    while (j < i) {
      s += i ^ j;
      j++;
    }
  }
  int k;
  for (k = 0; k < 3; ) k++;
  return s * 10 + find(n * 50) + k;
}
