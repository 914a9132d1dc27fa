// Program generator for the differential runs.
#include "program_gen.h"

#include <cstdio>

namespace {

struct rng {
  uint64_t s;
  // With seed 0 the product is zero and the constant alone supplies the state. A zero state would
  // make next() return zero forever, because shifts and xors cannot leave it.
  explicit rng(uint32_t seed) : s(0x9E3779B97F4A7C15ull ^ ((uint64_t)seed * 0xD1B54A32D192ED03ull)) { next(); }
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  // n must be positive, so any list indexed through here needs at least one entry.
  int below(int n) { return (int)(next() % (uint32_t)n); }
  bool chance(int percent) { return below(100) < percent; }
};

struct gen {
  rng r;
  std::vector<std::string> readable;   // names an expression may read
  std::vector<std::string> assignable; // names a statement may assign
  bool helper_calls = false;           // entry may call h
  bool arrays_writable = false;        // statements may store into ga and gc
  int counters = 0;                    // loop counters in use

  explicit gen(uint32_t seed) : r(seed) {}

  // No form starts with a minus sign, so the negation in expr() cannot turn into a "--" token.
  std::string constant() {
    switch (r.below(4)) {
    case 0: return std::to_string(r.below(10));
    case 1: return std::to_string(r.below(3000));
    case 2: return std::to_string(r.next() & 0x7FFFFFFF);
    default: {
      // A hex constant past INT_MAX is unsigned in C: the cast keeps it an int there and
      // changes nothing in the subset.
      char b[24];
      // The longest text is 17 characters plus the terminator, which fits in b.
      snprintf(b, sizeof b, "((int)0x%x)", r.next());
      return b;
    }
    }
  }

  std::string leaf() {
    int k = r.below(10);
    if (k < 3) return constant();
    if (k < 7) return readable[r.below((int)readable.size())];
    // The index restarts at depth 1 even when the caller had reached 0, so depth is not a hard
    // limit on nesting. The mask keeps any index in 0 to 15, negative ones included: -1 & 15 is
    // 15.
    if (k < 8) return "ga[(" + expr(1) + ") & 15]";
    if (k < 9) return "gc[(" + expr(1) + ") & 15]";
    return "'" + std::string(1, (char)('a' + r.below(26))) + "'";
  }

  // Every compound result is parenthesized or a call, so callers can append operators such as "&
  // 31" without precedence changing the meaning.
  std::string expr(int depth) {
    if (depth <= 0 || r.chance(25)) return leaf();
    std::string a = expr(depth - 1), b = expr(depth - 1);
    switch (r.below(24)) {
    case 0: return "(-" + a + ")";
    case 1: return "(~" + a + ")";
    case 2: return "(!" + a + ")";
    case 3: return "(" + a + " << (" + b + " & 31))";
    case 4: return "(" + a + " >> (" + b + " & 31))";
    // The divisor lies between 1 and 256, which rules out both division by zero and INT_MIN / -1.
    case 5: return "(" + a + " / ((" + b + " & 255) + 1))";
    case 6: return "(" + a + " % ((" + b + " & 255) + 1))";
    case 7: return "(" + expr(depth - 1) + " ? (" + a + ") : " + b + ")";
    case 8:
      if (helper_calls) return "h(" + a + ", " + b + ")";
      return "(" + a + " + " + b + ")";
    case 9: return "isqrt(" + a + " & 0x7FFFFF)";
    case 10: return "isin(" + a + ")";
    case 11: return "fxmul(" + a + ", " + b + ", " + std::to_string(r.below(40)) + ")";
    }
    // Draws 12 to 23 match no case and arrive here, so about half of the compound expressions are
    // plain binary ones.
    static const char *const ops[] = {"+", "-", "*", "&", "|", "^", "==", "!=", "<", ">", "<=", ">=", "&&", "||"};
    return "(" + a + " " + ops[r.below(14)] + " " + b + ")";
  }

  std::string target() { return assignable[r.below((int)assignable.size())]; }

  std::string statement(int depth, const std::string &indent) {
    // At depth 0 only draws 0 to 7 are possible, which excludes if and for and so ends the
    // recursion through block().
    int k = r.below(depth > 0 ? 12 : 8);
    // Array stores become plain assignments while h is being built, which keeps h free of side
    // effects on ga and gc.
    if (!arrays_writable && (k == 6 || k == 7)) k = 0;
    std::string t = target();
    switch (k) {
    case 0: case 1: return indent + t + " = " + expr(3) + ";\n";
    case 2: {
      static const char *const ops[] = {"+=", "-=", "*=", "&=", "|=", "^="};
      return indent + t + " " + ops[r.below(6)] + " " + expr(2) + ";\n";
    }
    case 3: return indent + t + (r.chance(50) ? "++;\n" : "--;\n");
    case 4: return indent + t + (r.chance(50) ? " <<= (" : " >>= (") + expr(1) + " & 31);\n";
    case 5: return indent + t + (r.chance(50) ? " /= (" : " %= (") + expr(1) + " & 255) + 1;\n";
    case 6: return indent + "ga[(" + expr(1) + ") & 15] = " + expr(2) + ";\n";
    case 7: return indent + "gc[(" + expr(1) + ") & 15] += " + expr(2) + ";\n";
    case 8: case 9: {
      std::string s = indent + "if (" + expr(2) + ") {\n" + block(depth - 1, indent + "  ");
      if (r.chance(50)) s += indent + "} else {\n" + block(depth - 1, indent + "  ");
      return s + indent + "}\n";
    }
    default: {
      // The counter is readable inside the body but never assignable, so the body cannot disturb
      // the loop, which runs 1 to 6 times. The name is popped afterwards because it is out of
      // scope there.
      std::string i = "i" + std::to_string(counters++);
      readable.push_back(i);
      std::string s = indent + "for (int " + i + " = 0; " + i + " < " + std::to_string(1 + r.below(6)) + "; " + i +
                      "++) {\n" + block(depth - 1, indent + "  ") + indent + "}\n";
      readable.pop_back();
      return s;
    }
    }
  }

  std::string block(int depth, const std::string &indent) {
    std::string s;
    for (int n = 1 + r.below(4); n > 0; n--) s += statement(depth, indent);
    return s;
  }

  generated_program program() {
    generated_program p;
    std::string s = "int g0;\nint g1;\nchar gc[16];\nint ga[16];\n\n";
    // The helper only touches its own locals, so calls may stand in any operand.
    readable = {"p", "q", "g0", "g1"};
    assignable = {"y", "p"};
    s += "int h(int p, int q) {\n  int y = " + expr(2) + ";\n";
    // A name becomes readable only after its initializer has been generated, so no initializer
    // reads its own variable. The x variables below follow the same order.
    readable.push_back("y");
    s += block(1, "  ") + "  return " + expr(2) + ";\n}\n\n";
    readable = {"a", "b", "c", "g0", "g1"};
    assignable = {"x0", "x1", "x2", "g0", "g1", "a"};
    // Set only after h is complete, so h can never call itself.
    helper_calls = true;
    arrays_writable = true;
    s += "int entry(int a, int b, int c) {\n";
    s += "  int x0 = " + expr(2) + ";\n";
    readable.push_back("x0");
    s += "  int x1 = " + constant() + ";\n";
    readable.push_back("x1");
    s += "  int x2 = " + expr(2) + ";\n";
    readable.push_back("x2");
    s += block(2, "  ");
    // Folding both arrays into the result lets a wrong store show up in the return value.
    s += "  int s = 0;\n  for (int k = 0; k < 16; k++) s = (s * 31) + ga[k] + (gc[k] << 8);\n";
    // Different multipliers make swapped values visible: x1 = 2, x2 = 1 gives 6 ^ 5 = 3, while the
    // reverse gives 3 ^ 10 = 9.
    s += "  return s ^ x0 ^ (x1 * 3) ^ (x2 * 5) ^ (g0 * 7) ^ (g1 * 11) ^ (a * 13);\n}\n";
    p.source = s;
    // The arguments cover the full 32-bit range, 0 to 99, and -999 to 0.
    p.args = {(int32_t)r.next(), r.below(100), -(int32_t)r.below(1000)};
    return p;
  }
};

} // namespace

generated_program generate_program(uint32_t seed) { return gen(seed).program(); }
