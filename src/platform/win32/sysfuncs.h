// Eleven Windows functions that older Windows versions lack are defined by the
// executable itself (sysfuncs.cpp): each looks the real function up at every
// call and falls back to an older equivalent, so the import table names none
// of them and the program still starts where they are missing.
#pragma once

namespace glint::sysfuncs {

// The address of function in the system module, or null. The module is
// loaded from the system directory only.
void* find_system_function(const char* module, const char* function);

#ifdef GLINT_SYSFUNCS_TEST_HOOK
using SystemFunctionFinder = void* (*)(const char* module, const char* function);
// Routes every lookup of the replacements through finder (null: the real one),
// so tests can take modules away.
void set_system_function_finder(SystemFunctionFinder finder);
#endif

}  // namespace glint::sysfuncs
