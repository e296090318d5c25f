#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune {

// The user's list of names and jargon that speech recognisers tend to get wrong. It yields a
// vocabulary hint for speech engines, a hint for the language-model cleanup, and a corrector that
// rewrites near-misses of a listed term into the term as the user typed it. A plain value; every
// operation is pure and may run on any thread.
class TermDictionary {
public:
    // In the user's order, exactly as entered: blanks, duplicates and surrounding space included.
    QStringList terms;

    // The list a fresh installation starts with: the product's own name.
    static TermDictionary defaultDictionary();

    // The terms trimmed of white space and newlines, without empty ones and without later
    // duplicates that differ only in case (the first spelling wins).
    QStringList normalizedTerms() const;
    bool isEmpty() const;

    // The normalised terms joined with ", ", or none when there are no terms.
    std::optional<QString> cleanupHint() const;

    // "This recording may mention A, B, and C." with as many leading terms as fit in
    // `maxCharacters` (each costs its length plus 2); none when not even the first fits.
    std::optional<QString> asrPrompt(qsizetype maxCharacters) const;

    // `text` with every near-miss of a term (case, accents, split or merged words, a few wrong
    // letters) replaced by the term's own spelling.
    QString applyCorrections(const QString& text) const;

    // The comparison key of a term or of transcript words: case and diacritics folded without a
    // locale, then only letters, marks and digits kept ("Kest-Rune" and "kestrune" → "kestrune").
    static QString foldedKey(const QString& text);

    // JSON form: {"terms": [...]}. Reading fails (none) unless "terms" is an array of strings.
    QJsonObject toJson() const;
    static std::optional<TermDictionary> fromJson(const QJsonObject& json);

    friend bool operator==(const TermDictionary&, const TermDictionary&) = default;
};

} // namespace kestrune
