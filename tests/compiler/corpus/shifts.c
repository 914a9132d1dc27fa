// Shifts: arithmetic right shift, amounts kept below 32.
// run: shifts -1000 3
// run: shifts 305419896 31
// run: shifts -2147483647 17
int shifts(int x, int n) {
  int s = 0;
  for (int i = 0; i < 32; i++) {
    s = s ^ (x << ((n + i) & 31)) ^ (x >> ((n * i) & 31));
  }
  return s + (x >> 31) + (1 << 31);
}
