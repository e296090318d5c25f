#pragma once

#include "core/dictation/DictationPhase.h"
#include "core/catalog/OnDeviceModel.h"
#include "core/catalog/TranscriptionSource.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace kestrune {

class KestruneSettings;
class KestruneCloudClient;

// The setup assistant's navigation and the speech choice being made. The choice is written to the
// settings only when the configure step is left. Main thread only.
class SetupAssistantModel : public QObject {
    Q_OBJECT

public:
    enum class Step { speech, configure, language, voice, shortcut, permissions, ready };
    struct StepInfo {
        Step step;
        int number;
        QString title;
    };

    // The colours of a heading or card, top-leading to bottom-trailing.
    enum class Gradient { indigoBlue, greenMint, purpleBlue, orangeYellow, plain };
    struct Heading {
        QString symbol;
        Gradient colors;
        QString title;
        QString detail;
    };

    SetupAssistantModel(KestruneSettings& settings, const KestruneCloudClient& cloud,
                        std::function<void(bool selectionChanged)> onSpeechConfirmed, bool firstPresentation,
                        QObject* parent = nullptr);

    static std::vector<StepInfo> steps();
    static QString stepAccessibilityLabel(const StepInfo& step);

    Step step() const { return m_step; }
    TranscriptionSource speechSource() const { return m_speechSource; }
    void setSpeechSource(TranscriptionSource source);
    OnDeviceModel speechModel() const { return m_speechModel; }
    void setSpeechModel(OnDeviceModel model);
    int asrKeyRevision() const { return m_asrKeyRevision; }
    void bumpASRKeyRevision();
    int editingKeyRevision() const { return m_editingKeyRevision; }
    void bumpEditingKeyRevision();

    bool canGoBack() const { return m_step != Step::speech; }
    bool isLastStep() const { return m_step == Step::ready; }
    QString continueTitle() const;
    std::optional<QString> continueRequirement() const;
    void goBack();
    void goContinue();
    // "Done": onboarding is complete.
    void finish();

    Heading configureHeading() const;

    // The ready step.
    struct ReadyState {
        Heading heading;
        // The error's message when the coordinator is in error.
        std::optional<QString> errorMessage;
        bool showsPermissionsWarning = false;
    };
    static ReadyState readyState(bool isReadyForDictation, bool allPermissionsGranted, const DictationPhase& phase);
    struct Summary {
        QString symbol;
        QString title;
        QString detail;
        bool showsModelStatus;
    };
    Summary summary() const;
    static QString readyNote();

signals:
    void changed();

private:
    void moveTo(Step step);

    KestruneSettings& m_settings;
    const KestruneCloudClient& m_cloud;
    std::function<void(bool)> m_onSpeechConfirmed;
    Step m_step = Step::speech;
    TranscriptionSource m_speechSource;
    OnDeviceModel m_speechModel;
    int m_asrKeyRevision = 0;
    int m_editingKeyRevision = 0;
};

// The fixed texts of the steps.
struct SetupTexts {
    struct Plan {
        QString symbol;
        SetupAssistantModel::Gradient colors;
        QString eyebrow;
        QString title;
        QString price;
        QStringList features;
        QStringList caveats;
    };
    static SetupAssistantModel::Heading speechHeading();
    static Plan cloudPlan();
    static Plan localPlan();
    static QString ownAPITitle();
    static QString ownAPIDetail();

    // The Whisper variant picker's label of a model ("Base · English only · 148 MB").
    static QString whisperVariantTitle(OnDeviceModel model);
    static QString livePreviewNote();
    static QString localPrivacyNote();
    static QString cloudPrivacyNote();

    static SetupAssistantModel::Heading languageHeading();
    static QString languagesNote();
    static QString cleanupToggleTitle();
    static QString noCleanupKeyNote();

    static SetupAssistantModel::Heading voiceHeading();
    static QString voiceSkipNote();

    static SetupAssistantModel::Heading shortcutHeading();
    static SetupAssistantModel::Heading permissionsHeading();
    static QString permissionsNote();
};

} // namespace kestrune
