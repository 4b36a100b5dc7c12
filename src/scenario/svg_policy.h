#pragma once

#include <string_view>

namespace korvela {

// True when SVG text (valid UTF-8) could run code or fetch something when
// drawn: a <script> or <foreignObject> element, an on...= event attribute, or
// an href/src that points at http:, https:, file:, javascript: or //.
// Letter case is ignored; white space is what JavaScript's \s accepts.
bool hasActiveOrExternalSvgContent(std::string_view text);

} // namespace korvela
