#include "app/settings/SpeechSettings.h"

#include "app/cloud/CloudSettingsView.h"
#include "app/fields/ProviderControls.h"
#include "app/fields/SpokenLanguagesField.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/presenters/CloudSettingsModel.h"
#include "app/presenters/SpeechSettingsPresenter.h"
#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/ModelLoadStatusView.h"
#include "app/shell/AppContext.h"
#include "app/voice/VoiceEnrollmentView.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/settings/KestruneSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

SpeechSettings::SpeechSettings(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_source(new QComboBox), m_sourceArea(new QWidget),
      m_languages(new SpokenLanguagesField), m_cleanup(new QCheckBox(QStringLiteral("Rewrite transcripts as written text"))),
      m_editingArea(new QWidget), m_newTerm(new QLineEdit), m_vocabularyArea(new QWidget)
{
    KestruneSettings& settings = m_context.settings;
    auto* page = new FormPage(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    FormSection* source = page->addSection();
    for (const TranscriptionSource value : TranscriptionSource::allCases())
        m_source->addItem(value.displayName());
    source->addRow(QStringLiteral("Transcribe"), m_source);
    m_sourceFooter = source->setFooter({});
    page->addWidget(m_sourceArea);

    FormSection* languages = page->addSection(QStringLiteral("Languages you speak"));
    languages->addRow(m_languages);
    languages->setFooter(SpeechSettingsPresenter::languagesFooter());
    if (m_context.makeVoiceEnrollment) {
        FormSection* voice = page->addSection(QStringLiteral("Voice recognition"));
        voice->addRow(new VoiceEnrollmentView(m_context.makeVoiceEnrollment()));
        QLabel* credit = voice->setFooter(SpeechSettingsPresenter::voiceModelCredit());
        credit->setTextFormat(Qt::MarkdownText);
        credit->setOpenExternalLinks(true);
    }

    FormSection* editing = page->addSection(QStringLiteral("Editing"));
    editing->addRow(m_cleanup);
    editing->setFooter(QStringLiteral("Removes filler words and false starts, fixes punctuation, and keeps your wording. "
                                      "Turn it off to insert the raw transcript."));
    page->addWidget(m_editingArea);

    FormSection* vocabulary = page->addSection(QStringLiteral("Vocabulary"));
    auto* entry = new QHBoxLayout;
    m_newTerm->setPlaceholderText(QStringLiteral("Add a name or term"));
    m_newTerm->setAccessibleName(QStringLiteral("Add a name or term"));
    auto* add = new QPushButton(QStringLiteral("Add"));
    add->setEnabled(false);
    entry->addWidget(m_newTerm, 1);
    entry->addWidget(add);
    vocabulary->addLayoutRow(entry);
    vocabulary->addRow(m_vocabularyArea);
    page->finish();

    connect(m_source, &QComboBox::activated, this, [this](int index) {
        m_context.settings.setTranscriptionSource(TranscriptionSource::allCases()[std::size_t(index)]);
        reloadModel();
    });
    connect(m_languages, &SpokenLanguagesField::languagesChanged, this, [this](const QStringList& codes) {
        m_context.settings.setSpokenLanguages(codes);
        reloadModel();
    });
    connect(m_cleanup, &QCheckBox::toggled, &settings, &KestruneSettings::setCleanupEnabled);
    connect(m_newTerm, &QLineEdit::textChanged, add,
            [add](const QString& text) { add->setEnabled(SpeechSettingsPresenter::termToAdd(text).has_value()); });
    connect(m_newTerm, &QLineEdit::returnPressed, this, &SpeechSettings::addTerm);
    connect(add, &QPushButton::clicked, this, &SpeechSettings::addTerm);

    connect(&settings, &KestruneSettings::transcriptionSourceChanged, this, &SpeechSettings::rebuildSource);
    connect(&settings, &KestruneSettings::modelChanged, this, &SpeechSettings::rebuildSource);
    connect(&settings, &KestruneSettings::spokenLanguagesChanged, this,
            [this] { m_languages->setLanguages(m_context.settings.spokenLanguages()); });
    connect(&settings, &KestruneSettings::cleanupEnabledChanged, this, &SpeechSettings::rebuildEditing);
    connect(&settings, &KestruneSettings::voiceFilterEnabledChanged, this,
            [this] { std::ignore = m_context.coordinator.reloadVoiceFilterIfNeeded(); });
    connect(&settings, &KestruneSettings::dictionaryChanged, this, &SpeechSettings::rebuildVocabulary);
    for (auto signal : {&KestruneSettings::cleanupProviderChanged, &KestruneSettings::cleanupModelChanged,
                        &KestruneSettings::cleanupBaseURLChanged})
        connect(&settings, signal, this, &SpeechSettings::refreshEditingStatus);

    m_languages->setLanguages(settings.spokenLanguages());
    rebuildSource();
    rebuildEditing();
    rebuildVocabulary();
}

void SpeechSettings::reloadModel()
{
    std::ignore = m_context.coordinator.reloadModel();
}

void SpeechSettings::rebuildSource()
{
    KestruneSettings& settings = m_context.settings;
    const TranscriptionSource source = settings.transcriptionSource();
    m_source->setCurrentIndex(int(TranscriptionSourceCase(source)));
    m_sourceFooter->setText(SpeechSettingsPresenter::sourceFooter(source));
    rebuildArea(m_sourceArea, [this, &settings, source](QVBoxLayout* area) {
        switch (source) {
        case TranscriptionSource::onDevice: {
            auto* model = new FormSection(QStringLiteral("On-device model"));
            auto* picker = new QComboBox;
            for (const OnDeviceModel value : OnDeviceModel::allCases())
                picker->addItem(value.displayName());
            picker->setCurrentIndex(int(OnDeviceModelCase(settings.model())));
            connect(picker, &QComboBox::activated, this, [this](int index) {
                m_context.settings.setModel(OnDeviceModel::allCases()[std::size_t(index)]);
                reloadModel();
            });
            model->addRow(QStringLiteral("Model"), picker);
            auto* status = new ModelLoadStatusView;
            status->setState(m_context.coordinator.modelState());
            connect(&m_context.coordinator, &DictationCoordinator::modelStateChanged, status,
                    [this, status] { status->setState(m_context.coordinator.modelState()); });
            model->addRow(status);
            model->addRow(makeNote(SpeechSettingsPresenter::modelSizeNote(settings.model()), nullptr));
            if (const std::optional<QString> note = SpeechSettingsPresenter::parakeetNote(settings.model())) {
                QLabel* label = makeNote(*note, nullptr);
                label->setTextFormat(Qt::MarkdownText);
                label->setOpenExternalLinks(true);
                model->addRow(label);
            }
            area->addWidget(model);
            auto* preview = new FormSection;
            auto* toggle = new QCheckBox(QStringLiteral("Live preview (experimental)"));
            toggle->setChecked(settings.livePreviewEnabled());
            connect(toggle, &QCheckBox::toggled, &settings, &KestruneSettings::setLivePreviewEnabled);
            preview->addRow(toggle);
            preview->setFooter(SpeechSettingsPresenter::livePreviewFooter());
            area->addWidget(preview);
            break;
        }
        case TranscriptionSource::remote: {
            auto* service = new FormSection(QStringLiteral("Transcription service"));
            service->addRow(new ProviderControls(settings, ProviderControls::Kind::transcription,
                                                 QStringLiteral("Service"), [this] { reloadModel(); }));
            area->addWidget(service);
            break;
        }
        case TranscriptionSource::cloud: {
            auto* cloud = new FormSection(QStringLiteral("Kestrune Cloud"));
            auto* view = new QWidget;
            auto* model = new CloudSettingsModel(m_context.cloud, m_context.providers, m_context.openURL,
                                                 [this] { reloadModel(); }, view);
            auto* viewLayout = new QVBoxLayout(view);
            viewLayout->setContentsMargins(0, 0, 0, 0);
            viewLayout->addWidget(new CloudSettingsView(*model, view));
            cloud->addRow(view);
            area->addWidget(cloud);
            break;
        }
        }
    });
    rebuildVocabulary();
}

void SpeechSettings::rebuildEditing()
{
    KestruneSettings& settings = m_context.settings;
    {
        const QSignalBlocker block(m_cleanup);
        m_cleanup->setChecked(settings.cleanupEnabled());
    }
    rebuildArea(m_editingArea, [this, &settings](QVBoxLayout* area) {
        if (!settings.cleanupEnabled())
            return;
        auto* provider = new FormSection(QStringLiteral("Editing provider"));
        provider->addRow(new ProviderControls(settings, ProviderControls::Kind::cleanup, QStringLiteral("Service"),
                                              [this] { refreshEditingStatus(); }));
        area->addWidget(provider);
        auto* status = new FormSection;
        m_editingStatus = makeNote({}, nullptr, Tone::primary);
        status->addRow(m_editingStatus);
        area->addWidget(status);
    });
    refreshEditingStatus();
}

void SpeechSettings::refreshEditingStatus()
{
    const KestruneSettings& settings = m_context.settings;
    if (m_editingStatus)
        m_editingStatus->setText(SpeechSettingsPresenter::editingStatusLine(
            settings.cleanupIsConfigured(), settings.cleanupProvider(), settings.resolvedCleanupModel()));
}

void SpeechSettings::rebuildVocabulary()
{
    KestruneSettings& settings = m_context.settings;
    rebuildArea(m_vocabularyArea, [this, &settings](QVBoxLayout* area) {
        area->setSpacing(4);
        const QStringList terms = settings.dictionary().normalizedTerms();
        if (terms.isEmpty()) {
            area->addWidget(makeNote(
                SpeechSettingsPresenter::vocabularyExplanation(settings.transcriptionSource(), settings.model()), nullptr));
            return;
        }
        for (const QString& term : terms) {
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new QLabel(term, row), 1);
            auto* remove = new QToolButton(row);
            remove->setAutoRaise(true);
            remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), palette().color(QPalette::WindowText)));
            remove->setAccessibleName(QStringLiteral("Remove ") + term);
            remove->setToolTip(QStringLiteral("Remove ") + term);
            connect(remove, &QToolButton::clicked, this, [this, term] {
                m_context.settings.setDictionary(
                    SpeechSettingsPresenter::removingTerm(m_context.settings.dictionary(), term));
            });
            layout->addWidget(remove);
            area->addWidget(row);
        }
    });
}

void SpeechSettings::addTerm()
{
    const std::optional<QString> term = SpeechSettingsPresenter::termToAdd(m_newTerm->text());
    if (!term)
        return;
    TermDictionary dictionary = m_context.settings.dictionary();
    dictionary.terms.append(*term);
    m_context.settings.setDictionary(dictionary);
    m_newTerm->clear();
}

} // namespace kestrune
