#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace kestrune {

// User-perceived characters: the extended grapheme clusters of Unicode, so that "é" written as
// e + combining accent, a flag or a family emoji each count as one. Lengths shown to the user,
// budgets and edit distances are measured in these, never in UTF-16 units.

// The clusters of `text`, in order; each view points into `text`.
std::vector<QStringView> characters(QStringView text);

qsizetype characterCount(QStringView text);

// The first `count` characters of `text` (all of it when shorter).
QString firstCharacters(const QString& text, qsizetype count);

// Edit distance with unit costs for insertion, deletion and substitution, over characters.
// Characters are compared by their code points, so callers pass text in one normalisation form.
qsizetype characterEditDistance(QStringView a, QStringView b);

} // namespace kestrune
