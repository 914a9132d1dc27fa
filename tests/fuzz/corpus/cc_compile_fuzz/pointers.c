// Pointers: indexing scales, dereference and address-of, char pointers step by bytes.
int a[8];
char text[12];
int fill(int *p, int n, int v) {
  for (int i = 0; i < n; i++) p[i] = v + i;
  return n;
}
int sum(int *p, int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s += p[i];
  return s;
}
int pointers(int v) {
  fill(a, 8, v);
  int x = 3;
  int *px = &x;
  *px = *px + 4;
  *px += 1;

  int *e = &a[2];
  *e = 100;
  char *t = text;
  for (int i = 0; i < 11; i++) *(t + i) = 'a' + i;
  t[11] = 0;
  char *u = t + 4;
  return sum(a, 8) + x * 1000 + *u + u[1] * 3;
}
