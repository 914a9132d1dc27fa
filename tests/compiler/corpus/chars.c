// Char variables and arrays hold unsigned bytes; stores truncate.
// run: chars 300
// run: chars -5
char buf[8];
int chars(int v) {
  char c = v;
  char d = c + 250;
  for (int i = 0; i < 8; i++) buf[i] = v * (i + 1);
  buf[3] += 200;
  buf[4] -= 100;
  int s = 0;
  for (int i = 0; i < 8; i++) s = s * 7 + buf[i];
  return s + c * 1000 + d;
}
