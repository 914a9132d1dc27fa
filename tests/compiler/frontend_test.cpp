// Front end: the accepted language, every compile error text, and every table limit
// at its boundary and one past it.
#include <gtest/gtest.h>

#include <cstring>

#include "cc_internal.h"
#include "cc_test_util.h"

namespace {

// One source the compiler must refuse, with the message it must give. The source is a std::string
// because some cases build theirs from repeated pieces, up to a million copies.
struct error_case {
  // Becomes the last part of the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P,
  // so GoogleTest needs it unique within its list and made of letters, digits and underscores.
  const char *id;
  std::string source;
  // Compared whole, so wording and line number are both fixed. Messages about the program as a
  // whole, such as an undefined function, have no line prefix.
  const char *error;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failure would show
// a dump of the struct's raw bytes, which does not tell a reader which case it was.
void PrintTo(const error_case &c, std::ostream *os) { *os << c.id; }

// Two lists, Texts and Mended, feed the one test body below. An id therefore has to be unique only
// inside its own list.
class CompileError : public testing::TestWithParam<error_case> {};

TEST_P(CompileError, ReportsTextWithLine) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps its own record of every call frame, and that record is
  // shorter than the parser's guard lets it nest: the deepest sources run without it.
  if (GetParam().source.size() > 100000) GTEST_SKIP() << "nests deeper than ThreadSanitizer's frame record";
#endif
  // Nothing is run here: compile_error compiles, frees the program and returns the text. An
  // accepted source gives an empty string, and no expected text is empty, so a source that
  // compiles after all fails the comparison too.
  EXPECT_EQ(compile_error(GetParam().source), GetParam().error);
}

// Each error from its smallest source.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompileError,
    testing::Values(
        error_case{"preprocessor", "\n#define X 1", "line 2: no preprocessor: use enum { NAME = 1 }; for constants"},
        error_case{"name_too_long", "int " + std::string(63, 'a') + ";", "line 1: name too long"},
        error_case{"float_word", "float x;", "line 1: no floats: this compiler is integer only"},
        error_case{"double_word", "double x;", "line 1: no floats: this compiler is integer only"},
        error_case{"number_dot", "int f() { return 1.5; }", "line 1: no floats: this compiler is integer only"},
        error_case{"break", "int f() { break; }", "line 1: 'break' is not supported"},
        error_case{"continue", "int f() { continue; }", "line 1: 'continue' is not supported"},
        error_case{"struct", "struct s;", "line 1: 'struct' is not supported"},
        error_case{"switch", "int f() { switch (1) {} }", "line 1: 'switch' is not supported"},
        error_case{"unsigned", "unsigned x;", "line 1: 'unsigned' is not supported"},
        error_case{"string_too_long", "int f() { f(\"" + std::string(255, 's') + "\"); }", "line 1: string too long"},
        error_case{"missing_semicolon", "int f() {\n\n\n\n\n  return 1\n}", "line 7: expected ';', got '}'"},
        error_case{"expected_got_name", "int f() { int x; x y; }", "line 1: expected '=', got 'y'"},
        error_case{"expected_got_eof", "int f() { return 1", "line 1: expected ';', got end of file"},
        error_case{"expected_got_number", "int f(int a) { if 1 }", "line 1: expected '(', got a number"},
        error_case{"expected_got_operator", "int f() { return 1 == 2 ++; }", "line 1: expected ';', got a keyword or operator"},
        error_case{"expected_got_string", "int f() { int x; x \"s\"; }", "line 1: expected '=', got a keyword or operator"},
        error_case{"chained_assignment", "int f() { int a; int b; a = b = 1; }", "line 1: expected ';', got '='"},
        error_case{"bare_variable", "int f() { int a; a; }", "line 1: expected '=', got ';'"},
        error_case{"enum_value", "enum { A = B };", "line 1: an enum value must be a number"},
        error_case{"global_initialiser", "int x = 1;", "line 1: a global starts at zero and cannot have an initialiser"},
        error_case{"array_size_expected", "int a[];", "line 1: array size expected"},
        error_case{"undefined_constant", "int a[N];", "line 1: undefined constant: N"},
        error_case{"variable_as_size", "int n; int a[n];", "line 1: undefined constant: n"},
        error_case{"zero_array", "int a[0];", "line 1: bad array size"},
        error_case{"negative_enum_array", "enum { N = -4 }; int a[N];", "line 1: bad array size"},
        error_case{"negative_local_array", "enum { N = -4 }; int f() { char a[N]; }", "line 1: bad array size"},
        error_case{"huge_array", "char a[16777217];", "line 1: bad array size"},
        error_case{"bad_parameter", "int f(1) {}", "line 1: not supported here: bad parameter"},
        error_case{"unclosed_bracket", "int f(int a[3) {}", "line 1: expected ']', got ')'"},
        error_case{"seven_parameters", "int f(int a, int b, int c, int d, int e, int g, int h) {}",
                   "line 1: more than 6 parameters"},
        error_case{"defined_twice", "int f() {}\nint f() {}", "line 2: function defined twice: f"},
        error_case{"declaration_name", "foo;", "line 1: expected a declaration: foo"},
        error_case{"declaration_other", "1;", "line 1: not supported here: expected a declaration"},
        error_case{"too_many_locals", "int f() { char a[1993]; }", "line 1: too many locals (a big array wants to be static)"},
        error_case{"static_type", "int f() { static void x; }", "line 1: static needs int, short or char"},
        error_case{"static_initialiser", "int f() { static int x = 1; }",
                   "line 1: a static starts at zero and cannot have an initialiser"},
        error_case{"assign_constant", "enum { A }; int f() { A = 1; }", "line 1: cannot assign to A"},
        error_case{"assign_array", "int a[2]; int f() { a += 1; }", "line 1: cannot assign to a"},
        error_case{"increment_constant", "enum { A }; int f() { return ++A; }", "line 1: cannot assign to A"},
        error_case{"not_array", "int f() { int x; return x[0]; }", "line 1: x is not an array or pointer"},
        error_case{"seven_arguments", "int f() { return f(1, 2, 3, 4, 5, 6, 7); }", "line 1: more than 6 arguments"},
        error_case{"address_of_constant", "enum { A }; int f() { return &A; }",
                   "line 1: cannot take the address of a constant"},
        error_case{"postfix_in_expression", "int f() { int i; return i++; }",
                   "line 1: postfix ++/-- only as a statement; use ++i"},
        error_case{"postfix_element", "int a[2]; int f() { return a[0]--; }",
                   "line 1: postfix ++/-- only as a statement; use ++a"},
        error_case{"undefined_variable", "int f() { return x; }", "line 1: undefined variable: x"},
        error_case{"expected_expression", "int f() { return ); }", "line 1: not supported here: expected an expression"},
        error_case{"control_character", "int f() { \x01 }", "line 1: not supported here: expected an expression"},
        error_case{"undefined_function", "int f() { return g(); }", "undefined function: g"},
        error_case{"undefined_in_order", "int f() { h(); g(); }", "undefined function: h"}),
    [](const auto &tc) { return std::string(tc.param.id); });

// Texts that a fault mended here added: deep nesting, unreachable branches, images
// that would reach the stack.
INSTANTIATE_TEST_SUITE_P(
    Mended, CompileError,
    testing::Values(
        error_case{"million_parens", "int f() { return " + std::string(1000000, '(') + "1; }", "line 1: nesting too deep"},
        error_case{"million_braces", "int f() " + std::string(1000000, '{'), "line 1: nesting too deep"},
        error_case{"million_tildes", "int f() { return " + std::string(1000000, '~') + "1; }", "line 1: nesting too deep"},
        error_case{"million_ifs", "int f() { " + repeat("if (1) ", 1000000) + "; }", "line 1: program too big"},
        error_case{"five_hundred_temporaries", "int f() { return " + repeat("1+(", 500) + "1" + repeat(")", 500) + "; }",
                   "line 1: expression too deep"},
        error_case{"deep_loads_past_the_code", "int f() { int *p; return " + repeat("*(", 40000) + "p" + repeat(")", 40000) + "; }",
                   "line 1: program too big"},
        error_case{"far_conditional", "int f() { int x; return x ? " + repeat("x + ", 512) + "1 : 2; }",
                   "line 1: body too big for a branch (move part of it into a function)"},
        error_case{"cr_only_lines", "int f() {\r\r  return 1\r}", "line 4: expected ';', got '}'"},
        error_case{"crlf_lines_count_once", "int f() {\r\n\r\n  return 1\r\n}", "line 4: expected ';', got '}'"},
        error_case{"cr_ends_a_line_comment", "// note\rint f() {\r  return 1\r}", "line 4: expected ';', got '}'"},
        error_case{"cr_in_a_block_comment", "/*\r\r*/ int f() { return 1 }", "line 3: expected ';', got '}'"},
        error_case{"unterminated_comment", "int f() { return 1; }\n/* int g() {\n return 2; }\n", "line 2: unterminated comment"},
        error_case{"decimal_past_32_bits", "int f() {\n return 4294967296; }", "line 2: number too big for 32 bits"},
        error_case{"long_decimal", "int f() { return 99999999999999999999999; }", "line 1: number too big for 32 bits"},
        error_case{"hex_past_32_bits", "int f() { return 0x100000000; }", "line 1: number too big for 32 bits"},
        error_case{"octal_past_32_bits", "int f() { return 040000000000; }", "line 1: number too big for 32 bits"},
        error_case{"globals_reach_stack", "int a[1835009];", "line 1: program too big (globals)"},
        error_case{"sum_reaches_stack", "int a[1000000]; int b[835009];", "line 1: program too big (globals)"},
        error_case{"statics_reach_stack", "int f() { static int a[1835009]; }", "line 1: program too big (globals)"},
        error_case{"largest_array_reaches_stack", "char a[16777216];", "line 1: program too big (globals)"},
        error_case{"image_reaches_stack", "int a[1835007]; int f() { return 1; }", "program too big (globals)"}),
    [](const auto &tc) { return std::string(tc.param.id); });

// Nesting is limited by temporaries, code and frame, not by the parser's
// recursion: each of these is as deep as those limits allow, or deeper than
// any real program.
TEST(Nesting, DeepProgramsWithinTheLimitsCompile) {
  // These cases go through a plain loop instead of a parameterised suite, so the id serves only to
  // name the case in a failure message.
  struct deep_case {
    const char *id;
    std::string source;
    int32_t expected;
  };
  // Each expected value shows that the whole nest was evaluated. 499 copies of "1+(" add 499 ones
  // to the innermost 1, giving 500; with 500 copies the same shape is refused as too deep. 16000
  // minus signs cancel in pairs, leaving 3. The space in "- " matters: without it two signs would
  // be read as the operator --. Parentheses, casts and braces leave the inner number as it is.
  const deep_case cases[] = {
      {"499_temporaries", "int f() { return " + repeat("1+(", 499) + "1" + repeat(")", 499) + "; }", 500},
      {"20000_parentheses", "int f() { return " + repeat("(", 20000) + "7" + repeat(")", 20000) + "; }", 7},
      {"16000_negations", "int f() { return " + repeat("- ", 16000) + "3; }", 3},
      {"deep_casts_and_parens", "int f() { return " + repeat("(int)(", 10000) + "4" + repeat(")", 10000) + "; }", 4},
      {"4000_nested_blocks", "int f() { " + repeat("{", 4000) + "return 9;" + repeat("}", 4000) + " }", 9},
  };
  for (const deep_case &c : cases) {
    run_result r = run_source(c.source, "f");
    // EXPECT rather than ASSERT, so one failing depth does not hide the results of the cases after
    // it.
    EXPECT_EQ(r.error, "") << c.id;
    EXPECT_EQ(r.value, c.expected) << c.id;
  }
}

// A quote or backslash as the last byte must end the literal inside the text; the
// compiler's copy of the text is its own allocation, so a read past its NUL shows
// under AddressSanitizer.
TEST(Lexer, LiteralCutShortAtEndOfText) {
  // Each tail ends the text inside a literal or a comment: after an opening quote, after a
  // backslash that wants one more character, after an opened block comment, and after a star that
  // could have begun its end.
  for (const char *tail : {"'", "'\\", "\"", "\"abc\\", "/*", "/* x *", "//"}) {
    test_program p(std::string("int f() { return 1; } int x; ") + tail);
    // Only "//" has a slash as its second character; a line comment may end with the text, so that
    // source compiles. For the one-character tails tail[1] is the terminating NUL, which is still
    // inside the string. The other tails must fail, but only the line prefix is checked, not the
    // wording.
    if (tail[1] == '/') EXPECT_TRUE(p.ok()) << tail;
    else EXPECT_NE(p.error.find("line 1: "), std::string::npos) << tail;
  }
}

// One program that must compile and run, with the value its f returns. Errors belong in
// error_case, since the test here stops at a nonempty error.
struct value_case {
  const char *id;
  // f is called without arguments, so a case that needs input must set up locals or globals itself
  // or call a helper function with constants.
  const char *source; // defines f
  int32_t expected;
};

// Prints the id, so that a failure names the case and not the addresses of its strings.
void PrintTo(const value_case &c, std::ostream *os) { *os << c.id; }

class Language : public testing::TestWithParam<value_case> {};

// run_source does the whole trip for each case: compile, find f, set up a fresh machine and run.
// Globals and statics therefore start at zero again in the next case.
TEST_P(Language, Computes) {
  run_result r = run_source(GetParam().source, "f");
  // The error has to be checked first and has to stop the test. A program that does not compile
  // leaves value at 0, which is just what cases such as return_nothing expect.
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value, GetParam().expected);
}

// Some expected values need working out. 300 stored in a char keeps 300 - 256 = 44, and 70000 in a
// short element keeps 70000 - 65536 = 4464. Division truncates toward zero, so -7 / 2 * 10 + -7 %
// 2 is -30 - 1 = -31. Division by zero gives -1 and the remainder gives the dividend, as the
// RISC-V instructions define. In enum_counting a missing comma is accepted: E follows D = -2 and
// is -1, then F is 0. In parameter_forms the word 0x00050001 is read little-endian, so byte 1 is 0
// and short 1 is 5.
INSTANTIATE_TEST_SUITE_P(
    Values, Language,
    testing::Values(
        value_case{"decimal", "int f() { return 123456; }", 123456},
        value_case{"hex", "int f() { return 0x7fFFffFF; }", 0x7FFFFFFF},
        value_case{"octal", "int f() { return 0777; }", 0777},
        value_case{"all_ones", "int f() { return 0xFFFFFFFF; }", -1},
        value_case{"char_literal", "int f() { return 'A'; }", 65},
        value_case{"char_escape", "int f() { return '\\n' + '\\t' + '\\r' + '\\0'; }", 32},
        value_case{"char_backslash", "int f() { return '\\\\'; }", 92},
        value_case{"char_sign_extended", "int f() { return '\xe9'; }", -23},
        value_case{"char_without_close", "int f() { return 'a ; }", 97},
        value_case{"string_escapes", "int f() { char *s = \"a\\n\\\"\"; return s[0] + s[1] + s[2] + s[3]; }", 97 + 10 + 34},
        value_case{"const_ignored", "const int g; int f(const int *p) { const int x = 3; return x; }", 3},
        value_case{"fixed_width_names", "int32_t f() { uint8_t c = 300; int16_t s[1]; s[0] = 70000; return c + s[0]; }",
                   44 + 4464},
        value_case{"char_local_truncates", "int f() { char c = 300; return c; }", 44},
        value_case{"short_scalar_is_int", "int f() { short s = 70000; return s; }", 70000},
        value_case{"short_element_truncates", "int f() { short a[2]; a[0] = 70000; return a[0]; }", 4464},
        value_case{"short_element_signed", "int f() { short a[2]; a[1] = 40000; return a[1]; }", 40000 - 65536},
        value_case{"char_element_unsigned", "int f() { char a[2]; a[1] = -1; return a[1]; }", 255},
        value_case{"pointer_plus_is_bytes", "int a[2]; int f() { int *p = a; return (p + 1) - p; }", 1},
        value_case{"index_scales", "int a[2]; int f() { int *p = a; a[1] = 9; return p[1]; }", 9},
        value_case{"byte_pointer_deref", "char b[4]; int f() { char *s = b; b[2] = 7; return *(s + 2); }", 7},
        value_case{"global_starts_zero", "int g; int f() { return g; }", 0},
        value_case{"local_starts_zero", "int f() { int x; int y = x; return y; }", 0},
        value_case{"both_sides_evaluated", "int n; int g() { n += 1; return 0; } int f() { int r = g() && g(); return n * 10 + r; }", 20},
        value_case{"or_gives_one", "int f() { return (5 || 0) + (0 || 0) * 10; }", 1},
        value_case{"precedence", "int f() { return 1 + 2 * 3 - 8 / 4 % 3 << 1 | 1; }", ((1 + 6 - 2) << 1) | 1},
        value_case{"comparisons", "int f() { return (1 < 2) + (2 > 1) * 2 + (2 <= 2) * 4 + (1 >= 2) * 8 + (3 == 3) * 16 + (3 != 3) * 32; }", 23},
        value_case{"shift_arithmetic", "int f() { return -16 >> 2; }", -4},
        value_case{"division_signed", "int f() { return -7 / 2 * 10 + -7 % 2; }", -31},
        value_case{"divide_by_zero", "int f() { int z; return 7 / z; }", -1},
        value_case{"remainder_by_zero", "int f() { int z; return 7 % z; }", 7},
        value_case{"unary", "int f() { return -(~5) + !0 * 10 + !7 * 100; }", 16},
        value_case{"cast_keeps_value", "int f() { return (char)300; }", 300},
        value_case{"cast_to_pointer", "int a[1]; int f() { a[0] = 0x1234; char *p = (char *)a; return *(char *)a + (int)*(short *)p; }",
                   0x34 + 0x1234},
        value_case{"conditional_nests_right", "int f() { int x = 5; return x < 0 ? -1 : x > 3 ? 2 : 1; }", 2},
        value_case{"conditional_middle_parens", "int f() { return 1 ? (0 ? 5 : 6) : 7; }", 6},
        value_case{"prefix_increment", "int f() { int i = 4; int j = ++i; return i * 10 + j; }", 55},
        value_case{"prefix_increment_char_wraps", "int f() { char c = 255; return ++c; }", 0},
        value_case{"address_and_deref", "int f() { int x = 3; int *p = &x; *p = 8; return x; }", 8},
        value_case{"address_of_element", "int a[3]; int f() { int *p = &a[2]; *p = 4; return a[2]; }", 4},
        value_case{"pointer_compound", "int f() { int x = 3; int *p = &x; *p += 4; *(p)++; return x; }", 8},
        value_case{"element_compound", "int f() { int a[2]; a[1] = 5; a[1] *= 3; a[1]++; a[1] <<= 1; return a[1]; }", 32},
        value_case{"all_compounds", "int f() { int x = 100; x += 5; x -= 3; x *= 2; x /= 3; x %= 50; x &= 31; x |= 64; x ^= 1; x <<= 2; x >>= 1; return x; }",
                   ((((((((100 + 5 - 3) * 2) / 3) % 50) & 31) | 64) ^ 1) << 2) >> 1},
        value_case{"decrement_statement", "int f() { int x = 3; x--; x--; return x; }", 1},
        value_case{"expression_statement", "int f() { int i = 1; ++i; -i; (i + 1); return i; }", 2},
        value_case{"later_declaration_hides", "int x; int f() { x = 4; int x = 7; return x; }", 7},
        value_case{"no_block_scope", "int f() { { int y = 6; } return y; }", 6},
        value_case{"own_initialiser", "int f() { int x = 5; int y = y + x; return x; }", 5},
        value_case{"comma_declarations", "int f() { int a = 1, *p = &a, b; *p = 2; return a + b; }", 2},
        value_case{"static_kept", "int g() { static int n; n += 1; return n; } int f() { g(); g(); return g(); }", 3},
        value_case{"static_array", "int g() { static char b[3]; b[1] += 2; return b[1]; } int f() { g(); return g(); }", 4},
        value_case{"while_loop", "int f() { int i = 0; int s = 0; while (i < 10) { s += i; i++; } return s; }", 45},
        value_case{"for_loop", "int f() { int s = 0; for (int i = 0; i < 5; i++) s += i; return s; }", 10},
        value_case{"for_empty_parts", "int f() { int i = 0; for (;;) { i++; if (i == 3) return i; } }", 3},
        value_case{"for_prefix_step", "int f() { int s = 0; int i; for (i = 0; i < 4; ++i) s += 2; return s; }", 8},
        value_case{"for_call_step", "int n; int g() { n += 1; return 0; } int f() { int i; for (i = 0; i < 3; g()) i++; return n; }", 3},
        value_case{"if_else", "int f() { int x = 2; if (x == 1) return 10; else if (x == 2) return 20; else return 30; }", 20},
        value_case{"dangling_else", "int f() { if (1) if (0) return 1; else return 2; return 3; }", 2},
        value_case{"return_nothing", "int f() { return; }", 0},
        value_case{"falls_off_end", "int f() { int x = 9; }", 0},
        value_case{"recursion", "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } int f() { return fib(15); }", 610},
        value_case{"prototype_then_call", "int g(int x); int f() { return g(4); } int g(int x) { return x * x; }", 16},
        value_case{"six_arguments", "int g(int a, int b, int c, int d, int e, int h) { return a - b + c - d + e - h * 2; } int f() { return g(1, 2, 3, 4, 5, 6); }", -9},
        value_case{"parameter_forms", "int g(char *s, short p[], int **q, void) { return s[1] + p[1] + q[1]; } int a[3]; int f() { a[0] = 0x00050001; a[1] = 9; return g((char *)a, (short *)a, a); }",
                   0 + 5 + 9},
        value_case{"enum_counting", "enum e { A, B = 5, C, D = -2, E F }; int f() { return A + B * 10 + C * 100 + D * 1000 + E * 10000 + F * 100000; }",
                   0 + 50 + 600 - 2000 - 10000 + 0},
        value_case{"enum_sizes_array", "enum { N = 4 }; int a[N]; int f() { a[3] = 2; return a[N - 1]; }", 2},
        value_case{"enum_char_value", "enum { Q = 'q' }; int f() { return Q; }", 'q'},
        value_case{"params_visible", "int f() { return P_OSC + P_BUS + P_STATE; }", 19 + 24},
        value_case{"native_isqrt", "int f() { return isqrt(1000000) + isqrt(15) + isqrt(-4); }", 1003},
        value_case{"own_isqrt_wins", "int isqrt(int x) { return 42; } int f() { return isqrt(16); }", 42},
        value_case{"natives", "int f() { return isin(16384) + icos(0) + fxmul(65536, 3, 16) + isin(64); }", 32767 * 2 + 3 + 201},
        value_case{"comments", "int f() { // one\n /* two\n three */ return 4; }", 4}),
    [](const auto &tc) { return std::string(tc.param.id); });

// The plain tests from here on report as Language, while the list above reports as
// Values/Language; a test filter has to name both to run the two groups.
TEST(Language, EmptyTextHasNoFunctions) {
  test_program p("");
  ASSERT_TRUE(p.ok()) << p.error;
  // The parameter enum put before each source defines constants only, so it adds no symbol and an
  // empty text leaves the count at zero.
  EXPECT_EQ(p.prog.symbol_count, 0);
}

// The prototype mentions b first, so b takes slot 0 although its body comes last; the later
// definition fills that slot and does not add a second one. Code that pairs symbols with entries
// by index depends on this order, not on the order of the bodies.
TEST(Language, SymbolsInOrderOfFirstMention) {
  test_program p("int b(); int a() { return b(); } int c() { return 0; } int b() { return 1; }");
  ASSERT_TRUE(p.ok()) << p.error;
  // Must stop the test on a mismatch, because the lines after it index the symbols up to 2.
  ASSERT_EQ(p.prog.symbol_count, 3);
  EXPECT_STREQ(p.prog.symbols[0], "b");
  EXPECT_STREQ(p.prog.symbols[1], "a");
  EXPECT_STREQ(p.prog.symbols[2], "c");
}

// The limit of six applies to a function with a body: the seven_parameters case has a list of the
// same length followed by {} and is refused. The prototype alone passes, and nothing here calls g.
TEST(Language, PrototypeWithSevenParametersIsAccepted) {
  EXPECT_EQ(compile_error("int g(int a, int b, int c, int d, int e, int f, int h);"), "");
}

TEST(Language, ModerateNestingCompiles) {
  // Builds 40 blocks, each holding an if whose body is the next block, around one assignment whose
  // value sits in 40 parentheses. x starts at 1, so each condition holds and the assignment is
  // reached.
  std::string src = "int f() { int x = 1; " + repeat("{ if (x) ", 40) + "x = " + std::string(40, '(') + "2" +
                    std::string(40, ')') + ";" + repeat("}", 40) + " return x; }";
  run_result r = run_source(src, "f");
  EXPECT_EQ(r.error, "");
  // A result of 1 would mean that one of the conditions skipped the assignment.
  EXPECT_EQ(r.value, 2);
}

// An else-if chain is the subset's switch: a long one neither nests nor overflows.
TEST(Language, LongElseIfChainRuns) {
  // r starts at -1, a value no branch assigns, so a chain in which no branch ran would be noticed.
  std::string src = "int f(int x) { int r = -1; if (x == 0) r = 0;";
  // Adds the tests for 1 to 1499 to the one for 0, which makes 1500 conditions. Branch i stores i
  // * 3, so landing in a neighbouring branch changes the result.
  for (int i = 1; i < 1500; i++) src += " else if (x == " + std::to_string(i) + ") r = " + std::to_string(i * 3) + ";";
  // 7 is not a multiple of 3, so it can come only from the final else.
  src += " else r = 7; return r; }";
  // Tries the first two branches, one in the middle, the last one, and the first value that
  // matches none. For example 1499 must give 4497 after 1499 failed comparisons, and 1500 must
  // give 7.
  for (int32_t x : {0, 1, 750, 1499, 1500}) {
    // The source is compiled again for each x, and x is passed as the only argument of f.
    run_result r = run_source(src, "f", {x});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.value, x == 1500 ? 7 : x * 3) << x;
  }
}

// The body of an if that a beq can still skip runs as compiled.
TEST(Language, BranchAtItsReachRuns) {
  // Each "x = 1;" takes six bytes, so the body has 681 * 6 = 4086. With the 4-byte beq itself the
  // distance is 4090, and a beq reaches at most 4094 bytes forward. One more assignment would make
  // 4096, which the branch_reach case expects to be refused. x is 1, so the run goes through the
  // whole body before it returns 5.
  run_result r = run_source("int f() { int x = 1; if (x) {" + repeat("x = 1;", 681) + "} return 5; }", "f");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.value, 5);
}

// Names pool use of the parameter enum that every source starts with.
int enum_name_bytes() {
  // P_STATE is counted separately, before the names in cc_param_names. The extra 1 is for the NUL
  // that ends each name in the pool. The names_pool case is exact to the byte, so this sum has to
  // follow a change to the names in that enum.
  int n = (int)strlen("P_STATE") + 1;
  for (const char *name : cc_param_names) n += (int)strlen(name) + 1;
  return n;
}

// Globals whose names fill the pool to `bytes` more than the enum uses.
std::string globals_with_name_bytes(int bytes) {
  std::string src;
  // Each round spends the length of one name plus its NUL, and the loop ends when exactly zero
  // bytes are left. The caller must ask for at least 3, because the shortest name, g0, already
  // takes that much.
  for (int i = 0; bytes > 0; i++) {
    // Names of 62 characters, the last ones sized so that no remainder is too short
    // for a unique name.
    int len = bytes <= 63 ? bytes - 1 : bytes - 63 < 6 ? bytes - 7 : 62;
    // The number makes the name unique, and the x padding brings it to length. With 66 bytes left,
    // a full name of 62 would leave 3, too few for a name such as g12. So len is 66 - 7 = 59,
    // which uses 60 and leaves 6 for a last name of five characters.
    std::string name = "g" + std::to_string(i);
    // The length must not be below the size of the prefix: the subtraction is unsigned and would
    // wrap to a huge count.
    name += std::string(len - name.size(), 'x');
    src += "int " + name + ";";
    bytes -= len + 1;
  }
  return src;
}

// Plain int globals with short names, so that the number of variables is the limit reached first,
// not the names pool or the image size.
std::string n_globals(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "int g" + std::to_string(i) + ";";
  return s;
}

// Each function has a body and so counts as a definition. The code stays small: by the template in
// codegen_test.cpp such a function takes 34 bytes, so 129 of them need 4386 of the 65536 allowed.
std::string n_functions(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "int f" + std::to_string(i) + "() { return 0; }";
  return s;
}

// A size is the room a string takes, with its NUL, so size 255 means 254 characters. Sizes must be
// at least 1. Equal strings are not merged, which lets a list of sizes add up to an exact use of
// the string area.
std::string strings_of_sizes(const std::vector<int> &sizes) {
  std::string s = "int f() { char *p;";
  // Each string is assigned to the same p, so more strings do not need more locals.
  for (int n : sizes) s += " p = \"" + std::string(n - 1, 'x') + "\";";
  return s + " }";
}

// Two sources that differ by one step across a limit. Keep them as close as possible, or the
// second one may run into some other limit first.
struct limit_case {
  const char *id;
  std::string at_limit;
  std::string past_limit;
  // The message for past_limit only; at_limit must compile without one.
  const char *error;
};

void PrintTo(const limit_case &c, std::ostream *os) { *os << c.id; }

class Limit : public testing::TestWithParam<limit_case> {};

// Checking both sides catches a limit that moved either way: a lower one breaks the first line, a
// higher one the second. The programs are compiled but not run.
TEST_P(Limit, BoundaryCompilesOnePastFails) {
  EXPECT_EQ(compile_error(GetParam().at_limit), "");
  EXPECT_EQ(compile_error(GetParam().past_limit), GetParam().error);
}

// 65536 bytes of code: a 20-byte frame and epilogue, a 2-byte declaration, and 10919
// six-byte assignments.
const std::string code_at_limit = "int f() { int x;" + repeat("x = 1;", 10919);

// The numbers follow from the sizes. The string area holds 16 * 255 + 16 = 4096 bytes. Beside a
// 1992-byte array, 1 + 2 keeps one value waiting and fits, while 1 + (2 + 3) keeps two and does
// not. Globals and locals share one table, so both cases stop at CC_VARS_MAX - 21 variables, with
// different messages. A for loop has more code of its own than an if or while, so its body holds
// two assignments fewer. The last case allows 1835000 * 4 + 32 = 7340032 bytes of globals.
INSTANTIATE_TEST_SUITE_P(
    Tables, Limit,
    testing::Values(
        limit_case{"name_length", "int " + std::string(62, 'n') + ";", "int " + std::string(63, 'n') + ";",
                   "line 1: name too long"},
        limit_case{"string_length", strings_of_sizes({255}), strings_of_sizes({256}), "line 1: string too long"},
        limit_case{"names_pool", globals_with_name_bytes(CC_NAMES_MAX - enum_name_bytes()),
                   globals_with_name_bytes(CC_NAMES_MAX - enum_name_bytes() + 1), "line 1: too many names"},
        limit_case{"string_area", strings_of_sizes({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 16}),
                   strings_of_sizes({255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 17}),
                   "line 1: too many strings"},
        limit_case{"parameters", "int f(int a, int b, int c, int d, int e, int g) {}",
                   "int f(int a, int b, int c, int d, int e, int g, int h) {}", "line 1: more than 6 parameters"},
        limit_case{"arguments", "int f() { return f(1, 2, 3, 4, 5, 6); }", "int f() { return f(1, 2, 3, 4, 5, 6, 7); }",
                   "line 1: more than 6 arguments"},
        limit_case{"frame_locals", "int f() { char a[1992]; }", "int f() { char a[1993]; }",
                   "line 1: too many locals (a big array wants to be static)"},
        limit_case{"frame_temporaries", "int f() { char a[1992]; return 1 + 2; }",
                   "int f() { char a[1992]; return 1 + (2 + 3); }", "line 1: expression too deep"},
        limit_case{"returns", "int f() {" + repeat("return 1;", 63) + "}", "int f() {" + repeat("return 1;", 64) + "}",
                   "line 1: too many returns in one function"},
        limit_case{"references", "int f() { char *s;" + repeat("s = \"\";", 512) + "}",
                   "int f() { char *s;" + repeat("s = \"\";", 513) + "}", "line 1: too many globals, calls and strings"},
        limit_case{"patches", "int g; int f() {" + repeat("g = 1;", 2400) + "}", "int g; int f() {" + repeat("g = 1;", 2401) + "}",
                   "line 1: program too big (patches)"},
        limit_case{"code_size", code_at_limit + "}", code_at_limit + "int y; }", "line 1: program too big"},
        limit_case{"functions", n_functions(128), n_functions(129), "line 1: too many functions"},
        limit_case{"globals", n_globals(CC_VARS_MAX - 21), n_globals(CC_VARS_MAX - 20), "line 1: too many globals"},
        limit_case{"variables", n_globals(CC_VARS_MAX - 22) + "int f() { int a; }",
                   n_globals(CC_VARS_MAX - 22) + "int f() { int a; int b; }", "line 1: too many variables"},
        limit_case{"branch_reach", "int f() { int x; if (x) {" + repeat("x = 1;", 681) + "} }",
                   "int f() { int x; if (x) {" + repeat("x = 1;", 682) + "} }",
                   "line 1: body too big for a branch (move part of it into a function)"},
        limit_case{"while_reach", "int f() { int x; while (x) {" + repeat("x = 1;", 681) + "} }",
                   "int f() { int x; while (x) {" + repeat("x = 1;", 682) + "} }",
                   "line 1: body too big for a branch (move part of it into a function)"},
        limit_case{"for_reach", "int f() { int x; for (;x;) {" + repeat("x = 1;", 679) + "} }",
                   "int f() { int x; for (;x;) {" + repeat("x = 1;", 680) + "} }",
                   "line 1: body too big for a branch (move part of it into a function)"},
        limit_case{"image_below_stack", "int a[1835000]; char b[32];", "int a[1835000]; char b[33];",
                   "line 1: program too big (globals)"}),
    [](const auto &tc) { return std::string(tc.param.id); });

} // namespace
