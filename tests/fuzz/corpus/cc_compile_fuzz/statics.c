// Globals start at zero; static locals keep their value between calls.
int total;
int counter() {
  static int n;
  n += 1;
  total += n;
  return n;
}
int statics(int k) {
  int last = 0;
  for (int i = 0; i < k; i++) last = counter();
  return last * 100 + total;
}
