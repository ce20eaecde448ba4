// The GRBL floor must not see the editor beside it: this include must not build.
#include "editor/editor.h"
