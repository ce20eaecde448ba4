// Pure drawing code must not see the editor: this include must not build.
#include "editor/editor.h"
