// Insertion sort of 256 pseudo-random words in data, refilled and sorted each round.
int bench_sort(int *data, int rounds) {
  int s = 12345;
  int h = 0;
  for (int r = 0; r < rounds; r++) {
    for (int i = 0; i < 256; i++) {
      s = s * 1103515245 + 12345;
      data[i] = s >> 4;
    }
    for (int i = 1; i < 256; i++) {
      int v = data[i];
      int j = i - 1;
      while (j >= 0 && data[j & 255] > v) {
        data[j + 1] = data[j];
        j--;
      }
      data[j + 1] = v;
    }
    h = h * 31 + data[r & 255];
  }
  return h;
}
