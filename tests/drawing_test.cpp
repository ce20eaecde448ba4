// Reading drawing files back, and the path preview, in-process.
#include <gtest/gtest.h>

#include "editor/penwold.h"
