// FNV-style hashing of a string with wrapping multiplies.
// run: hash 0
int fnv(char *s) {
  int h = -2128831035;
  int i = 0;
  while (s[i]) {
    h = h ^ s[i];
    h = h * 16777619;
    i++;
  }
  return h;
}
int hash(int unused) { return fnv("The quick brown fox jumps over the lazy dog") ^ fnv(""); }
