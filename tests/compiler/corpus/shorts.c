// Short arrays: stores truncate, loads sign-extend.
// run: shorts 70000
// run: shorts -40000
short h[6];
int shorts(int v) {
  for (int i = 0; i < 6; i++) h[i] = v * (i + 3);
  h[2] += 30000;
  int s = 0;
  for (int i = 0; i < 6; i++) s = s * 3 + h[i];
  return s;
}
