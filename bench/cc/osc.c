// Oscillator-like kernel: phase accumulator, sine lookup, fixed-point gain and a
// one-pole low-pass over blocks of 64 samples written to out.
int bench_osc(int *out, int blocks) {
  int phase = 0;
  int lp = 0;
  int h = 0;
  for (int b = 0; b < blocks; b++) {
    for (int i = 0; i < 64; i++) {
      phase += 42852277;
      int s = isin(phase >> 16);
      int v = fxmul(s, 8388608, 15);
      lp += (v - lp) >> 3;
      out[i] = lp;
    }
    h = h * 31 + out[b & 63];
  }
  return h;
}
