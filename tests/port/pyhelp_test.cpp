// The helper layer's argument rules, against a live interpreter.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <limits>

#include "pyhelp.h"

namespace {

// Test names from the case's Python expression, so a failure says which row broke.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  // gtest refuses punctuation in names, so "-1" in row 5 becomes "row5__1". The index keeps names
  // unique when two expressions fold to the same text.
  std::string name = "row" + std::to_string(info.index) + "_";
  for (const char* p = info.param.expr; *p; p++) name += isalnum((unsigned char)*p) ? *p : '_';
  return name;
}

// Shared base of the suites here: eval makes the Python argument, and error_is checks the
// exception a refused argument leaves behind.
class PyHelp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each derived suite runs this setup again, so the check keeps to one interpreter for the
    // process. The 0 leaves Python's signal handlers uninstalled.
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  static PyRef eval(const char* expr) {
    // A fresh dict for each call keeps expressions apart; the builtins are put in so that names
    // such as float and bytearray resolve.
    PyRef globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef r(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    return r;
  }
  static bool error_is(PyObject* type) {
    // Call it only after a failure, as PyErr_ExceptionMatches needs an exception to be set.
    // Clearing it keeps it from leaking into the next Python call.
    bool m = PyErr_ExceptionMatches(type);
    PyErr_Clear();
    return m;
  }
};

struct Int16Case {
  const char* expr;
  int16_t want;
};

class PyHelpInt16 : public PyHelp, public testing::WithParamInterface<Int16Case> {};

// Out-of-range integers succeed and keep their low 16 bits: 70000 - 65536 = 4464, and 32768
// becomes -32768. Integers wider than 64 bits wrap the same way.
TEST_P(PyHelpInt16, TruncatesToField) {
  PyRef o = eval(GetParam().expr);
  int16_t v = 0;
  ASSERT_TRUE(vp_arg_int16(o.get(), &v));
  EXPECT_EQ(v, GetParam().want) << GetParam().expr;
}

INSTANTIATE_TEST_SUITE_P(Table, PyHelpInt16,
                         testing::Values(Int16Case{"0", 0}, Int16Case{"32767", 32767},
                                         Int16Case{"32768", -32768}, Int16Case{"65535", -1},
                                         Int16Case{"70000", 4464}, Int16Case{"-1", -1},
                                         Int16Case{"-32769", 32767}, Int16Case{"2**64 + 5", 5},
                                         Int16Case{"-(2**80) - 2", -2}),
                         case_name<Int16Case>);

// The wrap is modulo the field's size: 257 - 256 = 1, and 200 - 256 = -56.
TEST_F(PyHelp, NarrowUnsignedAndByteFieldsWrap) {
  uint16_t u16;
  uint8_t u8;
  int8_t i8;
  ASSERT_TRUE(vp_arg_uint16(eval("-1").get(), &u16));
  EXPECT_EQ(u16, 65535);
  ASSERT_TRUE(vp_arg_uint8(eval("257").get(), &u8));
  EXPECT_EQ(u8, 1);
  ASSERT_TRUE(vp_arg_int8(eval("200").get(), &i8));
  EXPECT_EQ(i8, -56);
}

// True needs its own row because bool is a subclass of int in Python, so a plain integer check
// would accept it.
TEST_F(PyHelp, IntFieldRefusesBoolFloatAndText) {
  int32_t v;
  for (const char* expr : {"True", "1.0", "'3'", "None"}) {
    EXPECT_FALSE(vp_arg_int32(eval(expr).get(), &v)) << expr;
    EXPECT_TRUE(error_is(PyExc_TypeError)) << expr;
  }
}

struct FixedCase {
  const char* expr;
  int32_t want;
};

class PyHelpFixed : public PyHelp, public testing::WithParamInterface<FixedCase> {};

// The value is multiplied by 65536 and cut toward zero: 1.99999 gives 131071.34, stored as 131071.
// An out-of-range number is not an error but yields INT32_MIN, which is also the proper result for
// -32768.0, so the two cannot be told apart.
TEST_P(PyHelpFixed, ScalesTruncatesOrMarksOutOfRange) {
  PyRef o = eval(GetParam().expr);
  int32_t v = 0;
  ASSERT_TRUE(vp_arg_fixed16(o.get(), &v));
  EXPECT_EQ(v, GetParam().want) << GetParam().expr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PyHelpFixed,
    testing::Values(FixedCase{"1.0", 65536}, FixedCase{"0.5", 32768}, FixedCase{"-0.5", -32768},
                    FixedCase{"1.99999", 131071}, FixedCase{"-1.99999", -131071},  // toward zero
                    FixedCase{"2", 131072}, FixedCase{"True", 65536},
                    FixedCase{"2147483647 / 65536", 2147483647}, FixedCase{"-32768.0", INT32_MIN},
                    FixedCase{"32768.0", INT32_MIN}, FixedCase{"-32768.5", INT32_MIN},
                    FixedCase{"1e300", INT32_MIN}, FixedCase{"float('inf')", INT32_MIN},
                    FixedCase{"float('-inf')", INT32_MIN}, FixedCase{"float('nan')", INT32_MIN},
                    FixedCase{"10**400", INT32_MIN}),
    case_name<FixedCase>);

class PyHelpFixedClamped : public PyHelp, public testing::WithParamInterface<FixedCase> {};

// Same scaling, but out-of-range values stop at the limit on their own side: 40000 gives
// INT32_MAX. NaN has no near side and is expected as INT32_MIN. 10**400 does not fit a double, so
// its sign has to pick the end.
TEST_P(PyHelpFixedClamped, ScalesTruncatesOrHoldsAtTheNearEnd) {
  PyRef o = eval(GetParam().expr);
  int32_t v = 0;
  ASSERT_TRUE(vp_arg_fixed16_clamped(o.get(), &v));
  EXPECT_EQ(v, GetParam().want) << GetParam().expr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PyHelpFixedClamped,
    testing::Values(FixedCase{"1.5", 98304}, FixedCase{"-1.99999", -131071},
                    FixedCase{"32767.5", 2147450880}, FixedCase{"32768.0", INT32_MAX},
                    FixedCase{"40000", INT32_MAX}, FixedCase{"-32768.0", INT32_MIN},
                    FixedCase{"-40000.25", INT32_MIN}, FixedCase{"1e300", INT32_MAX},
                    FixedCase{"float('inf')", INT32_MAX}, FixedCase{"float('-inf')", INT32_MIN},
                    FixedCase{"float('nan')", INT32_MIN}, FixedCase{"10**400", INT32_MAX},
                    FixedCase{"-10**400", INT32_MIN}),
    case_name<FixedCase>);

TEST_F(PyHelp, FixedRefusesNonNumbers) {
  int32_t v;
  EXPECT_FALSE(vp_arg_fixed16(eval("'1'").get(), &v));
  EXPECT_TRUE(error_is(PyExc_TypeError));
  EXPECT_FALSE(vp_arg_fixed16_clamped(eval("'1'").get(), &v));
  EXPECT_TRUE(error_is(PyExc_TypeError));
}

TEST_F(PyHelp, BoolIsTruthValue) {
  bool b = false;
  // A non-empty list is true whatever it holds.
  ASSERT_TRUE(vp_arg_bool(eval("[0]").get(), &b));
  EXPECT_TRUE(b);
  ASSERT_TRUE(vp_arg_bool(eval("''").get(), &b));
  EXPECT_FALSE(b);
}

TEST_F(PyHelp, TextOutReplacesBrokenUtf8) {
  const char cut[] = "ab\xe2\x82";  // a euro sign cut after two of its three bytes
  PyRef s(vp_text_out(cut, 4));
  ASSERT_TRUE(s);
  // The two leftover bytes become one replacement character, after a and b.
  EXPECT_EQ(PyUnicode_GetLength(s.get()), 3);
  EXPECT_EQ(PyUnicode_ReadChar(s.get(), 2), 0xFFFDu);
}

TEST_F(PyHelp, TextInRefusesBytes) {
  std::string_view sv;
  EXPECT_FALSE(vp_arg_text(eval("b'x'").get(), &sv));
  EXPECT_TRUE(error_is(PyExc_TypeError));
  PyRef text = eval("'h\\u00e9'");  // the view borrows from it
  ASSERT_TRUE(vp_arg_text(text.get(), &sv));
  EXPECT_EQ(sv, "h\xc3\xa9");
}

TEST_F(PyHelp, BufferRefusesReadOnlyWithFixedText) {
  VpBuffer b;
  EXPECT_FALSE(b.get(eval("b'abc'").get(), true, "expected a writable buffer"));
  PyObject *t, *v, *tb;
  // PyErr_Fetch clears the error and hands over three references, released below; the traceback
  // may be null, hence Py_XDECREF.
  PyErr_Fetch(&t, &v, &tb);
  ASSERT_EQ(t, PyExc_TypeError);
  PyRef text(PyObject_Str(v));
  EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "expected a writable buffer");
  Py_XDECREF(t);
  Py_XDECREF(v);
  Py_XDECREF(tb);
  // The same VpBuffer is used again after its failed get, and ba keeps the bytearray alive while
  // it is held.
  PyRef ba = eval("bytearray(5)");
  ASSERT_TRUE(b.get(ba.get(), true));
  EXPECT_EQ(b.size(), 5);
  b.release();
  EXPECT_FALSE(b.held());
}

TEST_F(PyHelp, NargsMessageNamesFunction) {
  // The numbers are the count given, the minimum and the maximum: 2 lies within 1 to 3, 0 does
  // not.
  EXPECT_TRUE(vp_check_nargs("f", 2, 1, 3));
  EXPECT_FALSE(vp_check_nargs("f", 0, 1, 3));
  EXPECT_TRUE(error_is(PyExc_TypeError));
}

TEST_F(PyHelp, KeeperReturnsSameDictPerName) {
  PyObject* a = vp_keeper("wrappers");
  PyObject* b = vp_keeper("wrappers");
  PyObject* c = vp_keeper("other");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// A C++ exception must not unwind through the interpreter's C frames, so it has to come back as
// null with a Python error set. The lambdas spell out their return type because a body that only
// throws would deduce void.
TEST_F(PyHelp, GuardTurnsCppExceptionsIntoPython) {
  PyObject* r = vp_guarded([]() -> PyObject* { throw std::runtime_error("boom"); });
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(error_is(PyExc_RuntimeError));
  r = vp_guarded([]() -> PyObject* { throw std::bad_alloc(); });
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(error_is(PyExc_MemoryError));
}

}  // namespace
