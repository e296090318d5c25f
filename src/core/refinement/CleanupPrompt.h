#pragma once

#include <QString>

#include <optional>

namespace kestrune::CleanupPrompt {

// The system instruction every cleanup service sends. With a hint (the dictionary's terms joined
// with ", "), a paragraph asking the model to restore those exact spellings follows it.
QString systemInstruction(const std::optional<QString>& dictionaryHint);

// The transcript wrapped in <transcript> tags, each tag on its own line.
QString userMessage(const QString& transcript);

} // namespace kestrune::CleanupPrompt
