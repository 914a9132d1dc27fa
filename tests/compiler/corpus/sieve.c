// The sieve of Eratosthenes over a char array.
// run: sieve 1000
char composite[2000];
int sieve(int n) {
  int count = 0;
  for (int i = 2; i < n; i++) {
    if (!composite[i]) {
      count++;
      for (int j = i * i; j < n; j += i) composite[j] = 1;
    }
  }
  return count;
}
