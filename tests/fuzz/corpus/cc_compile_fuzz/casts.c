// Casts change only the tracked type: byte and half views of an int array.
int w[2];
int casts(int v) {
  w[0] = v;
  w[1] = -v;
  char *b = (char *)w;
  short *h = (short *)w;
  int s = 0;
  for (int i = 0; i < 8; i++) s = s * 3 + b[i];
  for (int i = 0; i < 4; i++) s = s * 5 + h[i];
  return s + (int)b[1];
}
