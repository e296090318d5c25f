#include "app/presenters/DateText.h"
#include "app/presenters/HistoryPresenter.h"
#include "app/presenters/ProviderFieldsPresenter.h"
#include "app/presenters/SettingsTexts.h"
#include "app/presenters/SpeechSettingsPresenter.h"
#include "app/presenters/TerminalClassesField.h"
#include "core/catalog/SupportedLanguage.h"

#include <QTimeZone>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(GeneralSettings, HintsFollowTheBehaviourAndTheKey)
{
    const QString key = QStringLiteral("Right Alt");
    EXPECT_EQ(SettingsTexts::behaviorHint(HotkeyMode::hybrid, key),
              "Hold Right Alt and speak, or tap it once to keep recording and tap again to stop.");
    EXPECT_EQ(SettingsTexts::behaviorHint(HotkeyMode::holdOnly, key), "Hold Right Alt and speak. Recording ends when you let go.");
    EXPECT_EQ(SettingsTexts::behaviorHint(HotkeyMode::toggleOnly, key), "Tap Right Alt to start recording, tap again to stop.");
    EXPECT_EQ(SettingsTexts::shortcutStepHint(HotkeyMode::hybrid, key),
              "Hold Right Alt while speaking, or tap once to keep recording and tap again to stop.");
    EXPECT_EQ(SettingsTexts::shortcutStepHint(HotkeyMode::holdOnly, key), "Hold Right Alt while speaking. Release it to stop.");
    EXPECT_EQ(SettingsTexts::shortcutStepHint(HotkeyMode::toggleOnly, key), "Tap Right Alt to start, then tap it again to stop.");
    EXPECT_EQ(SettingsTexts::readyInstruction(HotkeyMode::hybrid, key), "Hold or tap Right Alt to dictate");
    EXPECT_EQ(SettingsTexts::readyInstruction(HotkeyMode::holdOnly, key), "Hold Right Alt to dictate");
    EXPECT_EQ(SettingsTexts::readyInstruction(HotkeyMode::toggleOnly, key), "Tap Right Alt to start and stop");
    EXPECT_EQ(SettingsTexts::updatesFooter("Never"), "Last checked: Never. Kestrune checks its release feed for new versions.");
}

TEST(GeneralSettings, TerminalClassesAreReadFromWhatTheUserTyped)
{
    const struct {
        const char* typed;
        QStringList classes;
    } cases[] = {
        {"", {}},
        {"  ,, ", {}},
        {"Eterm", {"Eterm"}},
        {"Eterm, cool-retro-term", {"Eterm", "cool-retro-term"}},
        {"Eterm\tcool-retro-term\nEterm", {"Eterm", "cool-retro-term"}},
        {"eterm,ETERM ,Eterm", {"eterm"}},
        {"Ete\x01rm,\x7f", {"Eterm"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalClassesField::parse(QString::fromUtf8(c.typed)), c.classes) << c.typed;
    EXPECT_EQ(TerminalClassesField::format({"Eterm", "cool-retro-term"}), "Eterm, cool-retro-term");
    EXPECT_EQ(TerminalClassesField::parse(TerminalClassesField::format({"Eterm", "cool-retro-term"})),
              (QStringList{"Eterm", "cool-retro-term"}));
}

TEST(SpeechSettings, TextsBySourceModelAndProvider)
{
    EXPECT_TRUE(SpeechSettingsPresenter::sourceFooter(TranscriptionSource::onDevice).startsWith("Recorded audio stays on this computer."));
    EXPECT_EQ(SpeechSettingsPresenter::sourceFooter(TranscriptionSource::remote),
              "Audio is uploaded to a service you hold the key for. No model download, billed per minute.");
    EXPECT_EQ(SpeechSettingsPresenter::modelSizeNote(OnDeviceModel::largeV3Turbo),
              "574 MB download, then it runs entirely on this computer.");
    EXPECT_FALSE(SpeechSettingsPresenter::parakeetNote(OnDeviceModel::smallEN));
    EXPECT_TRUE(SpeechSettingsPresenter::parakeetNote(OnDeviceModel::parakeetTDT06BV3)->contains("CC BY 4.0"));
    EXPECT_EQ(SpeechSettingsPresenter::asrProviderKeyTitle(ASRProvider::groq), "Groq API key");
    EXPECT_EQ(SpeechSettingsPresenter::modelPlaceholder(ASRProvider(ASRProvider::custom).defaultModel()), "model name");
    EXPECT_EQ(SpeechSettingsPresenter::modelPlaceholder(ASRProvider(ASRProvider::groq).defaultModel()), "whisper-large-v3-turbo");
    EXPECT_EQ(SpeechSettingsPresenter::priceNote(ASRProvider::deapi), "~$0.021/hour of audio · $5 free credit to start");
    EXPECT_EQ(SpeechSettingsPresenter::priceNote(ASRProvider::custom), std::nullopt);
    EXPECT_EQ(SpeechSettingsPresenter::keyFieldIdentity("groq", 0), "groq-0");
    EXPECT_EQ(SpeechSettingsPresenter::editingStatusLine(true, CleanupProvider::anthropic, "claude-x"),
              "Editing runs through Anthropic Claude using claude-x. A failure always falls back to the raw transcript.");
    EXPECT_EQ(SpeechSettingsPresenter::editingStatusLine(false, CleanupProvider::gemini, "g"),
              "Not configured — Kestrune will insert the raw transcript until a key is saved.");
    EXPECT_TRUE(SpeechSettingsPresenter::vocabularyExplanation(TranscriptionSource::onDevice, OnDeviceModel::parakeetTDT06BV3)
                    .contains("Parakeet does not accept decoder hints"));
    EXPECT_TRUE(SpeechSettingsPresenter::vocabularyExplanation(TranscriptionSource::remote, OnDeviceModel::parakeetTDT06BV3)
                    .contains("feeds them to the speech model"));
}

TEST(SpeechSettings, VocabularyEdits)
{
    EXPECT_EQ(SpeechSettingsPresenter::termToAdd("  Kestrune \n"), "Kestrune");
    EXPECT_EQ(SpeechSettingsPresenter::termToAdd("   "), std::nullopt);
    TermDictionary dictionary;
    dictionary.terms = {"Kestrune", "kestrune", "Groq", "KESTRUNE"};
    EXPECT_EQ(SpeechSettingsPresenter::removingTerm(dictionary, "Kestrune").terms, QStringList{"Groq"});
}

TEST(APIKeyField, DraftSaveAndStoredKey)
{
    APIKeyFieldPresenter empty(QString(), QStringLiteral("https://console.example.test/keys"));
    EXPECT_EQ(empty.draft(), "");
    EXPECT_FALSE(empty.canSave());
    EXPECT_FALSE(empty.showsStoredLabel());
    EXPECT_FALSE(empty.showsRemoveButton());
    empty.setDraft("   ");
    EXPECT_FALSE(empty.canSave());
    empty.setDraft("  gsk_123 \n");
    EXPECT_TRUE(empty.canSave());
    EXPECT_EQ(empty.saveButtonTitle(), "Save");
    EXPECT_EQ(empty.save(), "gsk_123");
    EXPECT_EQ(empty.saveButtonTitle(), "Saved");
    EXPECT_EQ(empty.signupPage(), QUrl("https://console.example.test/keys"));

    APIKeyFieldPresenter stored(QStringLiteral("sk-1"), std::nullopt);
    EXPECT_EQ(stored.draft(), "sk-1");
    EXPECT_TRUE(stored.showsStoredLabel());
    EXPECT_TRUE(stored.showsRemoveButton());
    EXPECT_EQ(stored.signupPage(), std::nullopt);
    stored.setCurrentKey("sk-2");
    EXPECT_EQ(stored.draft(), "sk-2");

    EXPECT_EQ(APIKeyFieldPresenter(QString(), QStringLiteral("not an address")).signupPage(), std::nullopt);
}

TEST(SpokenLanguages, RowsPrimaryAndAddMenu)
{
    EXPECT_TRUE(SpokenLanguagesPresenter::rows({}).empty());
    EXPECT_EQ(SpokenLanguagesPresenter::emptyText(), "Auto-detecting across every language the model knows.");
    QStringList languages = SpokenLanguagesPresenter::adding({}, "pl");
    languages = SpokenLanguagesPresenter::adding(languages, "en");
    languages = SpokenLanguagesPresenter::adding(languages, "pl");
    EXPECT_EQ(languages, (QStringList{"pl", "en"}));
    using Row = SpokenLanguagesPresenter::Row;
    EXPECT_EQ(SpokenLanguagesPresenter::rows(languages),
              (std::vector<Row>{{"pl", "Polish", true, "Remove Polish"}, {"en", "English", false, "Remove English"}}));
    const auto addable = SpokenLanguagesPresenter::addable(languages);
    EXPECT_EQ(addable.size(), std::size_t(SupportedLanguage::all().size() - 2));
    EXPECT_TRUE(std::ranges::none_of(addable, [](const auto& c) { return c.code == "pl" || c.code == "en"; }));
    languages = SpokenLanguagesPresenter::removing(languages, "pl");
    EXPECT_TRUE(SpokenLanguagesPresenter::rows(languages)[0].isPrimary);
    EXPECT_EQ(SpokenLanguagesPresenter::rows(languages)[0].code, "en");
}

TranscriptRecord record(QString text, DictationOutcome outcome = DictationOutcome::inserted,
                        std::optional<QString> app = std::nullopt)
{
    return {QUuid::createUuid(), QDateTime(QDate(2026, 1, 31), QTime(8, 15), QTimeZone::systemTimeZone()),
            std::move(text), QString(), outcome, 4.2, std::move(app)};
}

TEST(History, FilterSkipsEmptyTextAndIgnoresCase)
{
    const std::vector<TranscriptRecord> records{record("Hello kestrune"), record(""), record("Meeting notes"),
                                                record("KESTRUNE rocks")};
    EXPECT_EQ(HistoryPresenter::filtered(records, "").size(), 3u);
    const auto found = HistoryPresenter::filtered(records, "KESTRUNE");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text, "Hello kestrune");
    EXPECT_EQ(found[1].text, "KESTRUNE rocks");
    EXPECT_TRUE(HistoryPresenter::filtered({record("")}, "").empty());
    EXPECT_EQ(HistoryPresenter::countText(4), "4 saved on this computer");
}

TEST(History, RowMetadata)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto plain = HistoryPresenter::metadata(record("x"), english);
    EXPECT_EQ(plain.text, "Jan 31, 2026, 8:15 AM · 4.2s");
    EXPECT_FALSE(plain.showsRaw);
    const auto raw = HistoryPresenter::metadata(record("x", DictationOutcome::insertedWithoutCleanup, "org.gnome.TextEditor"), english);
    EXPECT_EQ(raw.text, "Jan 31, 2026, 8:15 AM · 4.2s · org.gnome.TextEditor");
    EXPECT_TRUE(raw.showsRaw);
    // The application's name from its desktop entry, else its window class.
    const auto names = [](const QString& id) -> std::optional<QString> {
        return id == u"org.gnome.TextEditor" ? std::optional(QStringLiteral("Text Editor")) : std::nullopt;
    };
    EXPECT_EQ(HistoryPresenter::metadata(record("x", DictationOutcome::inserted, "org.gnome.TextEditor"), english, names).text,
              "Jan 31, 2026, 8:15 AM · 4.2s · Text Editor");
    EXPECT_EQ(HistoryPresenter::metadata(record("x", DictationOutcome::inserted, "xterm"), english, names).text,
              "Jan 31, 2026, 8:15 AM · 4.2s · xterm");
    EXPECT_EQ(HistoryPresenter::copyTitle(true), "Copied");
    EXPECT_EQ(HistoryPresenter::copyTitle(false), "Copy");
}

TEST(DateText, AbbreviatedDateInTheLocalesOrder)
{
    const QDateTime date(QDate(2026, 3, 5), QTime(14, 7), QTimeZone::systemTimeZone());
    EXPECT_EQ(abbreviatedDateTime(date, QLocale(QLocale::English, QLocale::UnitedStates)), "Mar 5, 2026, 2:07 PM");
    const QString german = abbreviatedDateTime(date, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(german.contains("2026")) << german.toStdString();
    EXPECT_TRUE(german.contains("14:07")) << german.toStdString();
    EXPECT_FALSE(german.contains("Donnerstag")) << german.toStdString();
    // The C locale's short time has seconds; the history shows hours and minutes only.
    const QString plain = abbreviatedDateTime(date.addSecs(9), QLocale::c());
    EXPECT_TRUE(plain.endsWith(", 14:07")) << plain.toStdString();
}

} // namespace
} // namespace kestrune
