// Insertion sort and binary search over a global array.
int data[64];
int sort(int seed) {
  int s = seed;
  for (int i = 0; i < 64; i++) {
    s = s * 1103515245 + 12345;
    data[i] = (s >> 8) % 1000;
  }
  for (int i = 1; i < 64; i++) {
    int v = data[i];
    int j = i - 1;
    // Strict > keeps equal values in order; at j = -1 the && stops before the clamped index is
    // read.
    while (j >= 0 && data[j > 0 ? j : 0] > v) {
      data[j + 1] = data[j];
      j--;
    }
    data[j + 1] = v;
  }
  int lo = 0;
  int hi = 63;
  int want = data[40];
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // An equal value moves hi down, so lo ends on the first duplicate, at most 40.
    if (data[mid] < want) lo = mid + 1;
    else hi = mid;
  }
  int h = 0;
  for (int i = 0; i < 64; i++) h = h * 31 + data[i];
  return h + lo;
}
