#pragma once

namespace TolvCore {

// A fixed-size list of start-up or shut-down functions. Classes append to it during
// static initialisation, before any constructor of a non-trivial global could be relied
// on, so the list is a plain aggregate that is zero-initialised by the loader.
struct FunctionList {
    typedef void (*Function)();
    enum { MAX_ELEMENTS = 512 };

    Function entries[MAX_ELEMENTS];
    int count;

    // Appends the function; false when the list is full (nothing is stored then).
    bool append(Function function);
    // Runs every entry from the first to the last, in the order of registration.
    void runAll() const;
};

// The process-wide init list (run first thing by the entry point) and term list (run
// last thing, after the application object has been destroyed).
FunctionList& initList();
FunctionList& termList();

// The body of every registration hook: on the first call (once flag clear) the init
// function and, when given, the term function are appended to their lists. A full list
// is reported with "Increase MAX_ELEMENTS and recompile." and that entry is dropped.
// The flag is set in every case, so a class that found a list full stays unregistered
// in this run and is reported only once. Always returns true.
bool registerClassFunctions(bool& onceFlag, FunctionList::Function init,
                            FunctionList::Function term);

}  // namespace TolvCore
