// A recursive function: calls, frames and returns (out is not used).
int bench_fib(int *out, int n) {
  if (n < 2) return n;
  return bench_fib(out, n - 1) + bench_fib(out, n - 2);
}
