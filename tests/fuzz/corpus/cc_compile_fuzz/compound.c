// Every compound assignment, on locals, globals, elements and through pointers.
int g;
int arr[4];
int compound(int x) {
  int v = x;
  v += 7; v -= 3; v *= 5; v /= 3; v %= 1000; v &= 4095; v |= 16; v ^= 5; v <<= 3; v >>= 2;
  g = x; g += v; g *= 3; g >>= 1; g++; g--; g--;
  arr[1] = 5; arr[1] *= x; arr[1] += 1; arr[1]++; arr[2] = arr[1]; arr[2] %= 7;
  int *p = &arr[3];
  *p = 9; *p += 1; *p <<= 2;
  return v * 7 + g * 3 + arr[1] + arr[2] * 11 + arr[3] * 13;
}
