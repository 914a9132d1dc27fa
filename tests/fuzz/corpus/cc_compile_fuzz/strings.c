// String literals: reading, length, comparing.
int length(char *s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}
int same(char *a, char *b) {
  int i = 0;
  while (a[i] && a[i] == b[i]) i++;
  // True only when both strings ended together.
  return a[i] == b[i];
}
int strings(int unused) {
  char *s = "hello, world";
  char *e = "tab\tnew\nquote\"back\\";
  // Each escape is one char: e[3] is the tab, e[7] the newline.
  return length(s) * 1000 + length(e) * 10 + same("abc", "abc") + same("abc", "abd") * 2 + e[3] + e[7];
}
