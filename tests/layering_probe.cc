// Compiled only by the layering test, which expects this include to fail:
// the utilities sit below the object model and cannot see it.
#include "framework/mi/module.h"
