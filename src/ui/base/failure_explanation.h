#pragma once

#include "core/export.h"

#include <QString>
#include <string_view>

namespace korvela {

// The Russian sentence that tells the operator what happened and what to do
// about a format or trust error whose message is written for authors and
// tools in English ("Scenario signature mismatch", "Invalid JSON"); empty
// for a message already written for the operator.
KORVELA_EXPORT QString failureExplanation(std::string_view message);

// The message as the operator reads it: the explanation, when there is one,
// then the original message on a line of its own, so authors and support can
// still quote it word for word.
KORVELA_EXPORT QString explainedFailure(std::string_view message);

} // namespace korvela
