// A 4x4 integer matrix product, squared three times.
// run: matrix 3
int m[16];
int t[16];
int multiply() {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      int s = 0;
      for (int k = 0; k < 4; k++) s += m[i * 4 + k] * m[k * 4 + j];
      t[i * 4 + j] = s;
    }
  for (int i = 0; i < 16; i++) m[i] = t[i];
  return m[0];
}
int matrix(int seed) {
  for (int i = 0; i < 16; i++) m[i] = (i * seed) % 7 - 3;
  multiply();
  multiply();
  multiply();
  int h = 0;
  for (int i = 0; i < 16; i++) h = h * 17 + m[i];
  return h;
}
