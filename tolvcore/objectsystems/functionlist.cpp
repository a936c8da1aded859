#include "tolvcore/objectsystems/functionlist.h"

#include "tolvcore/utils/log.h"

namespace TolvCore {

namespace {
// Zero-initialised before any dynamic initialisation runs.
FunctionList theInitList;
FunctionList theTermList;
}  // namespace

bool FunctionList::append(Function function) {
    if (count >= MAX_ELEMENTS) return false;
    entries[count++] = function;
    return true;
}

void FunctionList::runAll() const {
    // An entry may append further entries while the list runs; those run too.
    for (int i = 0; i < count; ++i)
        if (entries[i]) entries[i]();
}

FunctionList& initList() {
    return theInitList;
}

FunctionList& termList() {
    return theTermList;
}

bool registerClassFunctions(bool& onceFlag, FunctionList::Function init,
                            FunctionList::Function term) {
    if (onceFlag) return true;
    if (init && !theInitList.append(init))
        TOLV_ASSERT(false, "Increase MAX_ELEMENTS and recompile.");
    if (term && !theTermList.append(term))
        TOLV_ASSERT(false, "Increase MAX_ELEMENTS and recompile.");
    onceFlag = true;
    return true;
}

}  // namespace TolvCore
