// Calls with up to six arguments, prototypes, calls before definitions.
int later(int a);
int six(int a, int b, int c, int d, int e, int f) { return a * 100000 + b * 10000 + c * 1000 + d * 100 + e * 10 + f; }
int calls(int x) { return six(x, 2, 3, 4, 5, 6) - later(x) + twice(x + 1); }
int later(int a) { return a * 7; }
int twice(int a) { return a + a; }
