#include "app/presenters/SpeechSettingsPresenter.h"

namespace kestrune {

QString SpeechSettingsPresenter::sourceFooter(TranscriptionSource source)
{
    switch (source) {
    case TranscriptionSource::onDevice:
        return QStringLiteral("Recorded audio stays on this computer. Local speech needs a model download and uses "
                              "this computer's storage and memory; optional cleanup may still send transcript "
                              "text to its configured provider.");
    case TranscriptionSource::remote:
        return QStringLiteral("Audio is uploaded to a service you hold the key for. No model download, billed per "
                              "minute.");
    case TranscriptionSource::cloud:
        return QStringLiteral("About $3/month: transcription and cleanup are included, with no model download or "
                              "keys to manage. Audio is uploaded to Kestrune Cloud.");
    }
    return {};
}

QString SpeechSettingsPresenter::modelSizeNote(OnDeviceModel model)
{
    return model.approximateSize() + QStringLiteral(" download, then it runs entirely on this computer.");
}

std::optional<QString> SpeechSettingsPresenter::parakeetNote(OnDeviceModel model)
{
    if (model != OnDeviceModel::parakeetTDT06BV3)
        return std::nullopt;
    return QStringLiteral("Automatically handles Polish and English. When cleanup is enabled, vocabulary terms are "
                          "applied there rather than as decoder hints. NVIDIA Parakeet is provided under "
                          "[CC BY 4.0](https://creativecommons.org/licenses/by/4.0/) and runs through Kestrune's own "
                          "on-device speech recognizer.");
}

QString SpeechSettingsPresenter::voiceModelCredit()
{
    return QStringLiteral("Voices are compared with the [WeSpeaker](https://github.com/wenet-e2e/wespeaker) ResNet34 "
                          "speaker model, trained on [VoxCeleb](https://www.robots.ox.ac.uk/~vgg/data/voxceleb/) and "
                          "provided under [CC BY 4.0](https://creativecommons.org/licenses/by/4.0/).");
}

QString SpeechSettingsPresenter::livePreviewFooter()
{
    return QStringLiteral("Shows a rough, unedited preview of what Kestrune is hearing while you speak, in the "
                          "floating HUD. Runs an extra transcription pass every couple of seconds; never changes "
                          "what actually gets inserted.");
}

QString SpeechSettingsPresenter::asrProviderKeyTitle(ASRProvider provider)
{
    return provider.displayName() + QStringLiteral(" API key");
}

QString SpeechSettingsPresenter::cleanupProviderKeyTitle(CleanupProvider provider)
{
    return provider.displayName() + QStringLiteral(" API key");
}

QString SpeechSettingsPresenter::modelPlaceholder(const QString& defaultModel)
{
    return defaultModel.isEmpty() ? QStringLiteral("model name") : defaultModel;
}

std::optional<QString> SpeechSettingsPresenter::priceNote(ASRProvider provider)
{
    return provider.approximateCostPerHour();
}

QString SpeechSettingsPresenter::baseURLPlaceholder()
{
    return QStringLiteral("https://api.example.com/v1");
}

QString SpeechSettingsPresenter::keyFieldIdentity(const QString& providerRawValue, int revision)
{
    return providerRawValue + QLatin1Char('-') + QString::number(revision);
}

QString SpeechSettingsPresenter::editingStatusLine(bool cleanupIsConfigured, CleanupProvider provider,
                                                   const QString& resolvedModel)
{
    if (cleanupIsConfigured)
        return QStringLiteral("Editing runs through %1 using %2. A failure always falls back to the raw transcript.")
            .arg(provider.displayName(), resolvedModel);
    return QStringLiteral("Not configured — Kestrune will insert the raw transcript until a key is saved.");
}

QString SpeechSettingsPresenter::vocabularyExplanation(TranscriptionSource source, OnDeviceModel model)
{
    if (source == TranscriptionSource::onDevice && model == OnDeviceModel::parakeetTDT06BV3)
        return QStringLiteral("Add names, jargon, and product names that come out garbled. Parakeet does not accept "
                              "decoder hints, so Kestrune corrects these spellings itself right after transcribing, "
                              "whether or not editing is on.");
    return QStringLiteral("Add names, jargon, and product names that come out garbled. Kestrune feeds them to the "
                          "speech model, then corrects any spellings it still gets wrong.");
}

QString SpeechSettingsPresenter::languagesFooter()
{
    return QStringLiteral("Add the languages you actually use so the model stops guessing among ones you don't — "
                          "for example, a stray sound read as Russian. Leave empty for full auto-detect.");
}

std::optional<QString> SpeechSettingsPresenter::termToAdd(const QString& newTerm)
{
    const QString trimmed = newTerm.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

TermDictionary SpeechSettingsPresenter::removingTerm(TermDictionary dictionary, const QString& term)
{
    dictionary.terms.removeIf([&term](const QString& entry) {
        return entry.trimmed().compare(term, Qt::CaseInsensitive) == 0;
    });
    return dictionary;
}

} // namespace kestrune
