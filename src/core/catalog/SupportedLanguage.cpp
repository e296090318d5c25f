#include "core/catalog/SupportedLanguage.h"

#include <QRegularExpression>

#include <algorithm>

namespace kestrune {

namespace {

struct LanguageEntry {
    const char16_t* code;
    const char16_t* name;
};

// In the tokenizer's own order; `all()` sorts them by name.
constexpr LanguageEntry tokenizerLanguages[] = {
    {u"en", u"English"}, {u"zh", u"Chinese"}, {u"de", u"German"}, {u"es", u"Spanish"},
    {u"ru", u"Russian"}, {u"ko", u"Korean"}, {u"fr", u"French"}, {u"ja", u"Japanese"},
    {u"pt", u"Portuguese"}, {u"tr", u"Turkish"}, {u"pl", u"Polish"}, {u"ca", u"Catalan"},
    {u"nl", u"Dutch"}, {u"ar", u"Arabic"}, {u"sv", u"Swedish"}, {u"it", u"Italian"},
    {u"id", u"Indonesian"}, {u"hi", u"Hindi"}, {u"fi", u"Finnish"}, {u"vi", u"Vietnamese"},
    {u"he", u"Hebrew"}, {u"uk", u"Ukrainian"}, {u"el", u"Greek"}, {u"ms", u"Malay"},
    {u"cs", u"Czech"}, {u"ro", u"Romanian"}, {u"da", u"Danish"}, {u"hu", u"Hungarian"},
    {u"ta", u"Tamil"}, {u"no", u"Norwegian"}, {u"th", u"Thai"}, {u"ur", u"Urdu"},
    {u"hr", u"Croatian"}, {u"bg", u"Bulgarian"}, {u"lt", u"Lithuanian"}, {u"la", u"Latin"},
    {u"mi", u"Maori"}, {u"ml", u"Malayalam"}, {u"cy", u"Welsh"}, {u"sk", u"Slovak"},
    {u"te", u"Telugu"}, {u"fa", u"Persian"}, {u"lv", u"Latvian"}, {u"bn", u"Bengali"},
    {u"sr", u"Serbian"}, {u"az", u"Azerbaijani"}, {u"sl", u"Slovenian"}, {u"kn", u"Kannada"},
    {u"et", u"Estonian"}, {u"mk", u"Macedonian"}, {u"br", u"Breton"}, {u"eu", u"Basque"},
    {u"is", u"Icelandic"}, {u"hy", u"Armenian"}, {u"ne", u"Nepali"}, {u"mn", u"Mongolian"},
    {u"bs", u"Bosnian"}, {u"kk", u"Kazakh"}, {u"sq", u"Albanian"}, {u"sw", u"Swahili"},
    {u"gl", u"Galician"}, {u"mr", u"Marathi"}, {u"pa", u"Punjabi"}, {u"si", u"Sinhala"},
    {u"km", u"Khmer"}, {u"sn", u"Shona"}, {u"yo", u"Yoruba"}, {u"so", u"Somali"},
    {u"af", u"Afrikaans"}, {u"oc", u"Occitan"}, {u"ka", u"Georgian"}, {u"be", u"Belarusian"},
    {u"tg", u"Tajik"}, {u"sd", u"Sindhi"}, {u"gu", u"Gujarati"}, {u"am", u"Amharic"},
    {u"yi", u"Yiddish"}, {u"lo", u"Lao"}, {u"uz", u"Uzbek"}, {u"fo", u"Faroese"},
    {u"ht", u"Haitian Creole"}, {u"ps", u"Pashto"}, {u"tk", u"Turkmen"}, {u"nn", u"Nynorsk"},
    {u"mt", u"Maltese"}, {u"sa", u"Sanskrit"}, {u"lb", u"Luxembourgish"}, {u"my", u"Myanmar"},
    {u"bo", u"Tibetan"}, {u"tl", u"Tagalog"}, {u"mg", u"Malagasy"}, {u"as", u"Assamese"},
    {u"tt", u"Tatar"}, {u"haw", u"Hawaiian"}, {u"ln", u"Lingala"}, {u"ha", u"Hausa"},
    {u"ba", u"Bashkir"}, {u"jw", u"Javanese"}, {u"su", u"Sundanese"}, {u"yue", u"Cantonese"},
};

} // namespace

const QList<SupportedLanguage>& SupportedLanguage::all()
{
    static const QList<SupportedLanguage> languages = [] {
        QList<SupportedLanguage> list;
        for (const LanguageEntry& entry : tokenizerLanguages)
            list.append({QString::fromUtf16(entry.code), QString::fromUtf16(entry.name)});
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.name < b.name; });
        return list;
    }();
    return languages;
}

QString SupportedLanguage::primaryCode(const QString& code)
{
    const QString lower = code.toLower();
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = lower.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? lower : pieces.first();
}

QString SupportedLanguage::named(const QString& code)
{
    const QString primary = primaryCode(code);
    for (const SupportedLanguage& language : all()) {
        if (language.code == primary)
            return language.name;
    }
    return code;
}

size_t qHash(const SupportedLanguage& language, size_t seed) noexcept
{
    return qHashMulti(seed, language.code, language.name);
}

} // namespace kestrune
