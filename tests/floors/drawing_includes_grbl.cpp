// Pure drawing code must not see the GRBL floor above it: this include must not build.
#include "grbl/grbl.h"
