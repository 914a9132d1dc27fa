// Prefix increment and decrement give the new value; statement forms of ++ and --.
// run: prefix 9
int prefix(int n) {
  int i = n;
  int a = ++i;
  int b = --i;
  int c = ++i;
  c += ++i;
  i++;
  i--;
  i--;
  return a * 10000 + b * 1000 + c * 10 + i;
}
