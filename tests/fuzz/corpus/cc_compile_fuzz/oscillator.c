// An oscillator-like kernel: phase accumulator, sine lookup, fixed-point gain and a
// one-pole filter over a block of samples.
int block[64];
int oscillator(int step, int amp) {
  int phase = 0;
  int lp = 0;
  for (int n = 0; n < 4; n++)
    for (int i = 0; i < 64; i++) {
      phase += step;
      int s = isin(phase >> 16);
      int v = fxmul(s, amp, 15);
      lp += (v - lp) >> 3;
      block[i] = lp;
    }
  int h = 0;
  for (int i = 0; i < 64; i++) h = h * 31 + block[i];
  return h;
}
