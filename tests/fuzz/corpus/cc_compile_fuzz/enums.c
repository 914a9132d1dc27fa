// Enumerations: counting, explicit values, sizes, and the parameter names.
enum colour { RED, GREEN = 10, BLUE, NEG = -3, AFTER };
enum { SIZE = 5 };
int table[SIZE];
int enums(int k) {
  for (int i = 0; i < SIZE; i++) table[i] = i * BLUE;
  return RED + GREEN * 2 + BLUE * 3 + NEG * 4 + AFTER * 5 + table[k] + P_STATE + P_BUS;
}
