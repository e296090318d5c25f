#pragma once

#include "core/refinement/CleanupProvider.h"
#include "core/refinement/TermDictionary.h"
#include "core/catalog/ASRProvider.h"
#include "core/catalog/OnDeviceModel.h"
#include "core/catalog/TranscriptionSource.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrune {

// Texts and choices of the Speech tab (shared with the setup assistant's provider controls).
struct SpeechSettingsPresenter {
    static QString sourceFooter(TranscriptionSource source);
    // "<size> download, then it runs entirely on this computer."
    static QString modelSizeNote(OnDeviceModel model);
    // Only for Parakeet: what it handles and its licence (Markdown link).
    static std::optional<QString> parakeetNote(OnDeviceModel model);
    static QString livePreviewFooter();
    // The speaker model's credit under the voice section (Markdown links).
    static QString voiceModelCredit();
    static QString asrProviderKeyTitle(ASRProvider provider);
    static QString cleanupProviderKeyTitle(CleanupProvider provider);
    // The model field's prompt: the provider's default model, or "model name".
    static QString modelPlaceholder(const QString& defaultModel);
    static std::optional<QString> priceNote(ASRProvider provider);
    static QString baseURLPlaceholder();
    // The field identity that makes a fresh key field after every save ("groq-0").
    static QString keyFieldIdentity(const QString& providerRawValue, int revision);
    static QString editingStatusLine(bool cleanupIsConfigured, CleanupProvider provider,
                                     const QString& resolvedModel);
    static QString vocabularyExplanation(TranscriptionSource source, OnDeviceModel model);
    static QString languagesFooter();

    // The vocabulary entry trimmed, or none when nothing is left.
    static std::optional<QString> termToAdd(const QString& newTerm);
    // Every term equal to `term` ignoring case removed.
    static TermDictionary removingTerm(TermDictionary dictionary, const QString& term);
};

} // namespace kestrune
