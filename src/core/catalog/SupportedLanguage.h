#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace kestrune {

// A language the user can declare: a lower-case code and its English name. Identified by the
// code; equality uses both fields.
struct SupportedLanguage {
    QString code;
    QString name;

    const QString& id() const { return code; }

    // The 100 languages of the multilingual Whisper tokenizer, sorted by name.
    static const QList<SupportedLanguage>& all();
    // "en-US" → "en", "PT_br" → "pt": lower-cased, first piece between "-" and "_".
    static QString primaryCode(const QString& code);
    // The name of the language of `code`'s primary code, or `code` unchanged when unknown.
    static QString named(const QString& code);

    friend bool operator==(const SupportedLanguage&, const SupportedLanguage&) = default;
};

size_t qHash(const SupportedLanguage& language, size_t seed = 0) noexcept;

} // namespace kestrune
