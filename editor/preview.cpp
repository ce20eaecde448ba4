// The path preview: an SVG picture of the moves the machine makes.
#include "editor/penwold.h"

std::string SvgText(const Drawing&, std::string_view) { return ""; }
