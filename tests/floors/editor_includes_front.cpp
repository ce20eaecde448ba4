// The editor must not see the front ends: this include must not build.
#include "front/session/session.h"
