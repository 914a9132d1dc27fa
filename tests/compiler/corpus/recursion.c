// Recursion: Fibonacci, Ackermann and Euclid.
// run: recursion 18
int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
int ack(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}
int gcd(int a, int b) { if (b == 0) return a; return gcd(b, a % b); }
// With n = 18 the sum is 2584 + 9 * 100000 + 21 * 1000000 = 21902584, well inside 32 bits.
int recursion(int n) { return fib(n) + ack(2, 3) * 100000 + gcd(1071, 462) * 1000000; }
