// The registration table of every native module, registered before start-up.
#include "native_modules.h"

extern "C" {
// Pairs the init function of each compiled-in native module with its import name, so that start-up
// can register them in one loop.
PyObject* PyInit__vorpa();
PyObject* PyInit_c_winhttp();
PyObject* PyInit_c_keyring();
PyObject* PyInit_c_crypto();
PyObject* PyInit_c_uvo();
PyObject* PyInit_surfer();
PyObject* PyInit_c_cc();
PyObject* PyInit_c_fire();
PyObject* PyInit_c_shade();
PyObject* PyInit_c_nes();
}

// The null row ends the loop in start_interpreter, so new rows go before it.
const vp_native_module vp_native_modules[] = {
    {"_vorpa", PyInit__vorpa},
    {"c_winhttp", PyInit_c_winhttp},
    {"c_keyring", PyInit_c_keyring},
    {"c_crypto", PyInit_c_crypto},
    {"c_uvo", PyInit_c_uvo},
    {"surfer", PyInit_surfer},
    {"c_cc", PyInit_c_cc},
    {"c_fire", PyInit_c_fire},
    {"c_shade", PyInit_c_shade},
    {"c_nes", PyInit_c_nes},
    {nullptr, nullptr},
};
