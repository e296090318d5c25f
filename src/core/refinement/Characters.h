#pragma once

#include <QString>
#include <QStringView>

#include <map>
#include <optional>
#include <vector>

namespace kestrune {

// User-perceived characters: the extended grapheme clusters of Unicode, so that "é" written as
// e + combining accent, a flag or a family emoji each count as one. Lengths shown to the user,
// budgets and edit distances are measured in these, never in UTF-16 units.

// The clusters of `text`, in order; each view points into `text`.
std::vector<QStringView> characters(QStringView text);

qsizetype characterCount(QStringView text);

// The first `count` characters of `text` (all of it when shorter). Stops looking after them, so a
// huge text costs no more than a short one.
QString firstCharacters(const QString& text, qsizetype count);

// Text from outside (a service, a recogniser) made safe to show, log or paste: control characters
// (C0, DEL, C1) are removed, except tab and line feed; the line-breaking ones (CR, CR LF, VT, FF,
// NEL) become one line feed, so words they separated stay apart. An escape sequence can then
// neither steer a terminal nor break out of a bracketed paste.
QString removingControlCharacters(const QString& text);

// Characters as numbers, so that edit distances compare integers: a character of one code point is
// that code point; a longer one (a letter with a spacing mark, an emoji sequence) gets a number of
// its own above the code points, the same for equal characters throughout the numbering's life.
class CharacterNumbers {
public:
    std::vector<char32_t> of(QStringView text);

private:
    std::map<QString, char32_t> m_longer;
    char32_t m_next = 0x110000;
};

// The edit distance (unit costs for insertion, deletion and substitution) between two numbered
// texts when it is at most `limit`; none otherwise, known as soon as a whole row of the table
// exceeds the limit.
std::optional<qsizetype> boundedEditDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b,
                                             qsizetype limit);

// Edit distance with unit costs for insertion, deletion and substitution, over characters.
// Characters are compared by their code points, so callers pass text in one normalisation form.
qsizetype characterEditDistance(QStringView a, QStringView b);

} // namespace kestrune
