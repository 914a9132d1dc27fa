// A program's own function hides the native one of the same name.
// run: ownsqrt 81
int isqrt(int x) { return x + 1; }
int ownsqrt(int x) { return isqrt(x); }
