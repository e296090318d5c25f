#include "app/setup/SetupAssistantWindow.h"

#include "app/cloud/CloudSettingsView.h"
#include "app/fields/ProviderControls.h"
#include "app/fields/SpokenLanguagesField.h"
#include "app/look/FocusOrder.h"
#include "app/look/Fonts.h"
#include "app/look/Palette.h"
#include "app/look/Symbols.h"
#include "app/look/Widgets.h"
#include "app/look/Windows.h"
#include "app/presenters/CloudSettingsModel.h"
#include "app/presenters/SettingsTexts.h"
#include "app/presenters/SetupAssistantModel.h"
#include "app/presenters/VoiceEnrollmentModel.h"
#include "app/settings/ModelLoadStatusView.h"
#include "app/settings/PermissionsSettings.h"
#include "app/setup/SetupPieces.h"
#include "app/shell/AppContext.h"
#include "app/voice/VoiceEnrollmentView.h"
#include "core/dictation/DictationCoordinator.h"
#include "core/settings/KestruneSettings.h"
#include "platform/permissions/PermissionStatus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

using Step = SetupAssistantModel::Step;
using Gradient = SetupAssistantModel::Gradient;

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* labelled(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* widget = new SymbolLabel(symbol, text, Tone::primary, parent);
    widget->setFont(Fonts::headline());
    return widget;
}

QWidget* page(QWidget* parent, const std::function<void(QVBoxLayout*)>& build)
{
    auto* widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(18);
    build(column);
    column->addStretch(1);
    return widget;
}

} // namespace

SetupAssistantView::SetupAssistantView(AppContext& context, SetupAssistantModel& model, std::function<void()> onFinish,
                                       QWidget* parent)
    : QWidget(parent), m_context(context), m_model(model), m_onFinish(std::move(onFinish)),
      m_indicator(new QHBoxLayout), m_content(new QScrollArea(this)), m_back(new QPushButton(QStringLiteral("Back"))),
      m_continue(new QPushButton), m_done(new QPushButton(QStringLiteral("Done"))), m_requirement(new QLabel)
{
    setMinimumSize(700, 660);
    m_content->setWidgetResizable(true);
    m_content->setFrameShape(QFrame::NoFrame);
    m_indicator->setContentsMargins(24, 14, 24, 14);
    m_indicator->setSpacing(6);

    auto* navigation = new QHBoxLayout;
    navigation->setContentsMargins(24, 12, 24, 14);
    navigation->addWidget(m_back, 0, Qt::AlignTop);
    navigation->addStretch(1);
    auto* forward = new QVBoxLayout;
    forward->setSpacing(5);
    m_continue->setDefault(true);
    m_done->setDefault(true);
    m_requirement->setFont(Fonts::caption());
    setTone(m_requirement, Tone::secondary);
    forward->addWidget(m_continue, 0, Qt::AlignRight);
    forward->addWidget(m_done, 0, Qt::AlignRight);
    forward->addWidget(m_requirement, 0, Qt::AlignRight);
    navigation->addLayout(forward);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(m_indicator);
    column->addWidget(divider(this));
    column->addWidget(m_content, 1);
    column->addWidget(divider(this));
    column->addLayout(navigation);

    connect(m_back, &QPushButton::clicked, &m_model, &SetupAssistantModel::goBack);
    connect(m_continue, &QPushButton::clicked, &m_model, &SetupAssistantModel::goContinue);
    connect(m_done, &QPushButton::clicked, this, [this] {
        m_model.finish();
        if (m_onFinish)
            m_onFinish();
    });
    connect(&m_model, &SetupAssistantModel::changed, this, [this] {
        if (int(m_model.step()) != m_shownStep)
            showStep();
        refreshNavigation();
    });
    // What the configure step's requirement depends on.
    connect(&m_context.cloud, &KestruneCloudClient::accountChanged, this, &SetupAssistantView::refreshNavigation);
    connect(&m_context.settings, &KestruneSettings::asrProviderChanged, this, &SetupAssistantView::refreshNavigation);
    showStep();
}

void SetupAssistantView::refreshIndicator()
{
    while (QLayoutItem* item = m_indicator->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_indicator->addStretch(1);
    bool before = true;
    for (const SetupAssistantModel::StepInfo& info : SetupAssistantModel::steps()) {
        const bool current = info.step == m_model.step();
        if (current)
            before = false;
        auto* marker = new QLabel;
        const QString number = before ? QStringLiteral("✓") : QString::number(info.number);
        marker->setText(QStringLiteral("%1  %2").arg(number, info.title));
        QFont font = Fonts::callout();
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        marker->setFont(font);
        setTone(marker, current ? Tone::accent : (before ? Tone::primary : Tone::secondary));
        marker->setAccessibleName(SetupAssistantModel::stepAccessibilityLabel(info));
        m_indicator->addWidget(marker);
        if (info.step != Step::ready) {
            auto* gap = new QLabel(QStringLiteral("—"));
            setTone(gap, Tone::secondary);
            m_indicator->addWidget(gap);
        }
    }
    m_indicator->addStretch(1);
}

void SetupAssistantView::refreshNavigation()
{
    m_back->setEnabled(m_model.canGoBack());
    m_continue->setVisible(!m_model.isLastStep());
    m_done->setVisible(m_model.isLastStep());
    m_continue->setText(m_model.continueTitle());
    const std::optional<QString> requirement = m_model.continueRequirement();
    m_continue->setEnabled(!requirement);
    m_requirement->setText(requirement.value_or(QString()));
    m_requirement->setVisible(requirement.has_value());
}

void SetupAssistantView::showStep()
{
    m_shownStep = int(m_model.step());
    QWidget* content = nullptr;
    switch (m_model.step()) {
    case Step::speech:
        content = speechStep();
        break;
    case Step::configure:
        content = configureStep();
        break;
    case Step::language:
        content = languageStep();
        break;
    case Step::voice:
        content = voiceStep();
        break;
    case Step::shortcut:
        content = shortcutStep();
        break;
    case Step::permissions:
        content = permissionsStep();
        break;
    case Step::ready:
        content = readyStep();
        break;
    }
    if (QWidget* previous = m_content->takeWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    m_content->setWidget(content);
    refreshIndicator();
    refreshNavigation();
    refreshFocus();
}

void SetupAssistantView::refreshFocus()
{
    orderFocusByLayout(this);
    // On a page of choices the keyboard starts at the one chosen, elsewhere at the first field.
    QWidget* preferred = nullptr;
    for (ChoiceCard* card : m_content->widget()->findChildren<ChoiceCard*>()) {
        if (card->isSelected() && !preferred)
            preferred = card;
    }
    if (!preferred)
        preferred = firstFocusable(m_content->widget());
    if (preferred)
        preferred->setFocus(Qt::OtherFocusReason);
}

void SetupAssistantView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Focus given while the window was hidden is not kept once it shows.
    if (!event->spontaneous())
        refreshFocus();
}

void SetupAssistantView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    QPushButton* forward = m_model.isLastStep() ? m_done : m_continue;
    if (forward->isEnabled())
        forward->click();
}

QWidget* SetupAssistantView::speechStep()
{
    return page(this, [this](QVBoxLayout* column) {
        column->addWidget(makeSetupHeading(SetupTexts::speechHeading()));
        auto* cards = new QHBoxLayout;
        cards->setSpacing(14);
        ChoiceCard* cloud = makePlanCard(SetupTexts::cloudPlan());
        ChoiceCard* local = makePlanCard(SetupTexts::localPlan());
        cards->addWidget(cloud, 1);
        cards->addWidget(local, 1);
        column->addLayout(cards);
        auto* own = new ChoiceCard(Gradient::purpleBlue, 12);
        own->setAccessibleName(SetupTexts::ownAPITitle());
        auto* ownRow = new QHBoxLayout(own->face());
        ownRow->setContentsMargins(14, 10, 14, 10);
        auto* key = new QLabel(own->face());
        key->setPixmap(Symbols::pixmap(QStringLiteral("key.horizontal"), 20, palette().color(QPalette::WindowText),
                                       devicePixelRatioF()));
        ownRow->addWidget(key);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(SetupTexts::ownAPITitle(), own->face());
        title->setFont(Fonts::headline());
        texts->addWidget(title);
        auto* detail = new QLabel(SetupTexts::ownAPIDetail(), own->face());
        detail->setFont(Fonts::caption());
        setTone(detail, Tone::secondary);
        texts->addWidget(detail);
        ownRow->addLayout(texts, 1);
        auto* chevron = new QLabel(own->face());
        const bool ownSelected = m_model.speechSource() == TranscriptionSource::remote;
        chevron->setPixmap(Symbols::pixmap(ownSelected ? QStringLiteral("checkmark") : QStringLiteral("chevron.right"),
                                           16, palette().color(QPalette::WindowText), devicePixelRatioF()));
        ownRow->addWidget(chevron);
        column->addWidget(own);

        cloud->setSelected(m_model.speechSource() == TranscriptionSource::cloud);
        local->setSelected(m_model.speechSource() == TranscriptionSource::onDevice);
        own->setSelected(ownSelected);
        connect(cloud, &QAbstractButton::clicked, this, [this] {
            m_model.setSpeechSource(TranscriptionSource::cloud);
            showStep();
        });
        connect(local, &QAbstractButton::clicked, this, [this] {
            m_model.setSpeechSource(TranscriptionSource::onDevice);
            showStep();
        });
        connect(own, &QAbstractButton::clicked, this, [this] {
            m_model.setSpeechSource(TranscriptionSource::remote);
            showStep();
        });
    });
}

QWidget* SetupAssistantView::configureStep()
{
    return page(this, [this](QVBoxLayout* column) {
        column->addWidget(makeSetupHeading(m_model.configureHeading()));
        switch (m_model.speechSource()) {
        case TranscriptionSource::onDevice: {
            const bool parakeet = m_model.speechModel() == OnDeviceModel::parakeetTDT06BV3;
            ChoiceCard* parakeetCard = makeModelChoiceCard(
                {QStringLiteral("bird.fill"), Gradient::greenMint, QStringLiteral("NVIDIA"),
                 QStringLiteral("Parakeet TDT 0.6B v3"), QStringLiteral("RECOMMENDED"),
                 QStringLiteral("Best fit for Polish + English · multilingual · ") +
                     OnDeviceModel(OnDeviceModel::parakeetTDT06BV3).approximateSize()});
            parakeetCard->setSelected(parakeet);
            ChoiceCard* whisperCard = makeModelChoiceCard(
                {QStringLiteral("waveform"), Gradient::indigoBlue, QStringLiteral("OPENAI"), QStringLiteral("Whisper"),
                 QString(), QStringLiteral("A proven model family with several size and language options")});
            whisperCard->setSelected(!parakeet);
            auto* variant = new QComboBox;
            variant->setAccessibleName(QStringLiteral("Whisper variant"));
            std::vector<OnDeviceModel> whisperModels;
            for (const OnDeviceModel model : OnDeviceModel::allCases()) {
                if (model == OnDeviceModel::parakeetTDT06BV3)
                    continue;
                whisperModels.push_back(model);
                variant->addItem(SetupTexts::whisperVariantTitle(model));
                if (model == m_model.speechModel())
                    variant->setCurrentIndex(variant->count() - 1);
            }
            if (parakeet)
                variant->setCurrentIndex(int(whisperModels.size()) - 1);
            variant->setEnabled(!parakeet);
            column->addWidget(parakeetCard);
            column->addWidget(whisperCard);
            auto* variantRow = new QFormLayout;
            variantRow->addRow(QStringLiteral("Whisper variant"), variant);
            column->addLayout(variantRow);
            connect(parakeetCard, &QAbstractButton::clicked, this, [this] {
                m_model.setSpeechModel(OnDeviceModel::parakeetTDT06BV3);
                showStep();
            });
            connect(whisperCard, &QAbstractButton::clicked, this, [this, variant, whisperModels] {
                m_model.setSpeechModel(whisperModels[std::size_t(variant->currentIndex())]);
                showStep();
            });
            connect(variant, &QComboBox::activated, this, [this, whisperModels](int index) {
                m_model.setSpeechModel(whisperModels[std::size_t(index)]);
            });
            column->addWidget(divider(this));
            auto* preview = new QCheckBox(QStringLiteral("Live preview (experimental)"));
            preview->setChecked(m_context.settings.livePreviewEnabled());
            connect(preview, &QCheckBox::toggled, &m_context.settings, &KestruneSettings::setLivePreviewEnabled);
            column->addWidget(preview);
            column->addWidget(makeNote(SetupTexts::livePreviewNote(), this));
            auto* info = new SymbolLabel(QStringLiteral("info.circle"), SetupTexts::localPrivacyNote(), Tone::secondary);
            info->setFont(Fonts::caption());
            column->addWidget(info);
            break;
        }
        case TranscriptionSource::cloud: {
            auto* holder = new QWidget;
            auto* model = new CloudSettingsModel(m_context.cloud, m_context.providers, m_context.openURL,
                                                 [this] { std::ignore = m_context.coordinator.reloadModel(); }, holder);
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, 0);
            holderLayout->addWidget(new CloudSettingsView(*model, holder));
            column->addWidget(holder);
            column->addWidget(new SymbolLabel(QStringLiteral("hand.raised.fill"), SetupTexts::cloudPrivacyNote(),
                                              Tone::secondary));
            break;
        }
        case TranscriptionSource::remote:
            column->addWidget(new ProviderControls(m_context.settings, ProviderControls::Kind::transcription,
                                                   QStringLiteral("Service"), [this] {
                                                       m_model.bumpASRKeyRevision();
                                                       refreshNavigation();
                                                   }));
            break;
        }
    });
}

QWidget* SetupAssistantView::languageStep()
{
    return page(this, [this](QVBoxLayout* column) {
        KestruneSettings& settings = m_context.settings;
        column->addWidget(makeSetupHeading(SetupTexts::languageHeading()));
        column->addWidget(labelled(QStringLiteral("globe"), QStringLiteral("Languages you speak"), this));
        auto* languages = new SpokenLanguagesField;
        languages->setLanguages(settings.spokenLanguages());
        connect(languages, &SpokenLanguagesField::languagesChanged, &settings, &KestruneSettings::setSpokenLanguages);
        column->addWidget(languages);
        column->addWidget(makeNote(SetupTexts::languagesNote(), this));
        column->addWidget(labelled(QStringLiteral("pencil.and.outline"), QStringLiteral("Editing"), this));
        auto* cleanup = new QCheckBox(SetupTexts::cleanupToggleTitle());
        cleanup->setChecked(settings.cleanupEnabled());
        column->addWidget(cleanup);
        if (settings.cleanupEnabled()) {
            column->addWidget(new ProviderControls(settings, ProviderControls::Kind::cleanup,
                                                   QStringLiteral("Editing service"), [this] {
                                                       m_model.bumpEditingKeyRevision();
                                                       showStep();
                                                   }));
            if (settings.apiKey(settings.cleanupProvider()).isEmpty())
                column->addWidget(makeNote(SetupTexts::noCleanupKeyNote(), this));
        }
        connect(cleanup, &QCheckBox::toggled, this, [this](bool on) {
            m_context.settings.setCleanupEnabled(on);
            showStep();
        });
    });
}

QWidget* SetupAssistantView::voiceStep()
{
    return page(this, [this](QVBoxLayout* column) {
        column->addWidget(makeSetupHeading(SetupTexts::voiceHeading()));
        if (m_context.makeVoiceEnrollment)
            column->addWidget(new VoiceEnrollmentView(m_context.makeVoiceEnrollment()));
        column->addWidget(makeNote(SetupTexts::voiceSkipNote(), this));
    });
}

QWidget* SetupAssistantView::shortcutStep()
{
    return page(this, [this](QVBoxLayout* column) {
        KestruneSettings& settings = m_context.settings;
        column->addWidget(makeSetupHeading(SetupTexts::shortcutHeading()));
        column->addWidget(labelled(QStringLiteral("keyboard"), QStringLiteral("Pick a shortcut"), this));
        auto* form = new QFormLayout;
        auto* hotkey = new QComboBox;
        for (const HotkeyBinding& binding : HotkeyBinding::presets()) {
            hotkey->addItem(binding.displayName);
            if (binding.id() == settings.binding().id())
                hotkey->setCurrentIndex(hotkey->count() - 1);
        }
        auto* behavior = new QComboBox;
        for (const HotkeyMode mode : HotkeyMode::allCases())
            behavior->addItem(mode.displayName());
        behavior->setCurrentIndex(int(HotkeyModeCase(settings.hotkeyMode())));
        form->addRow(QStringLiteral("Hotkey"), hotkey);
        form->addRow(QStringLiteral("Behavior"), behavior);
        column->addLayout(form);
        QLabel* hint = makeNote(SettingsTexts::shortcutStepHint(settings.hotkeyMode(), settings.binding().displayName), this);
        column->addWidget(hint);
        auto refreshHint = [this, hint] {
            hint->setText(SettingsTexts::shortcutStepHint(m_context.settings.hotkeyMode(),
                                                          m_context.settings.binding().displayName));
        };
        connect(hotkey, &QComboBox::activated, this, [this, refreshHint](int index) {
            m_context.settings.setBinding(HotkeyBinding::presets()[std::size_t(index)]);
            refreshHint();
        });
        connect(behavior, &QComboBox::activated, this, [this, refreshHint](int index) {
            m_context.settings.setHotkeyMode(HotkeyMode::allCases()[std::size_t(index)]);
            refreshHint();
        });
    });
}

QWidget* SetupAssistantView::permissionsStep()
{
    return page(this, [this](QVBoxLayout* column) {
        column->addWidget(makeSetupHeading(SetupTexts::permissionsHeading()));
        column->addWidget(new PermissionsSettings(m_context.permissions, m_context.requestPermission, {}));
        column->addWidget(
            new SymbolLabel(QStringLiteral("arrow.clockwise.circle"), SetupTexts::permissionsNote(), Tone::secondary));
    });
}

QWidget* SetupAssistantView::readyStep()
{
    auto* widget = new QWidget(this);
    auto build = [this, widget] {
        rebuildArea(widget, [this](QVBoxLayout* column) {
            column->setContentsMargins(32, 24, 32, 24);
            const DictationCoordinator& coordinator = m_context.coordinator;
            const SetupAssistantModel::ReadyState state = SetupAssistantModel::readyState(
                coordinator.isReadyForDictation(), m_context.permissions.allGranted(), coordinator.phase());
            column->addWidget(makeSetupHeading(state.heading));
            if (state.errorMessage)
                column->addWidget(
                    new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), *state.errorMessage, Tone::orange));
            if (state.showsPermissionsWarning)
                column->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"),
                                                  QStringLiteral("Some permissions still need attention before "
                                                                 "dictation can work."),
                                                  Tone::orange));
            auto* card = new FormSection(QStringLiteral("YOUR SPEECH SETUP"));
            const SetupAssistantModel::Summary summary = m_model.summary();
            auto* head = new QHBoxLayout;
            head->addWidget(new ModelMark(summary.symbol, Gradient::plain, 36));
            auto* texts = new QVBoxLayout;
            auto* title = new QLabel(summary.title);
            title->setFont(Fonts::headline());
            texts->addWidget(title);
            texts->addWidget(makeNote(summary.detail, nullptr));
            head->addLayout(texts, 1);
            card->addLayoutRow(head);
            if (summary.showsModelStatus) {
                auto* status = new ModelLoadStatusView;
                status->setState(coordinator.modelState());
                card->addRow(status);
            }
            card->addRow(new QLabel(SettingsTexts::readyInstruction(m_context.settings.hotkeyMode(),
                                                                     m_context.settings.binding().displayName)));
            card->setFooter(SetupAssistantModel::readyNote());
            column->addWidget(card);
            column->addStretch(1);
        });
    };
    build();
    for (auto signal : {&DictationCoordinator::modelStateChanged, &DictationCoordinator::phaseChanged})
        connect(&m_context.coordinator, signal, widget, build);
    connect(&m_context.permissions, &platform::PermissionStatus::grantsChanged, widget, build);
    return widget;
}

SetupAssistantWindowController::SetupAssistantWindowController(AppContext& context,
                                                               std::function<void(bool)> onSpeechConfirmed,
                                                               QObject* parent)
    : QObject(parent), m_context(context), m_onSpeechConfirmed(std::move(onSpeechConfirmed))
{
}

SetupAssistantWindowController::~SetupAssistantWindowController()
{
    // Quitting is not the user closing the window.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    delete m_window;
}

void SetupAssistantWindowController::show()
{
    KestruneSettings& settings = m_context.settings;
    const bool firstPresentation = settings.needsOnboarding() && !settings.onboardingWasPresented();
    settings.setOnboardingWasPresented(true);
    if (!m_window) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("KestruneSetupAssistant"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Set Up Kestrune"));
        window->setWindowIcon(Symbols::applicationIcon());
        window->resize(760, 780);
        auto* model = new SetupAssistantModel(settings, m_context.cloud, m_onSpeechConfirmed, firstPresentation, window);
        const QPointer<QWidget> guard(window);
        auto* view = new SetupAssistantView(m_context, *model, [guard] {
            if (guard)
                guard->close();
        });
        fillWindow(window, view);
        connect(window, &QObject::destroyed, this, &SetupAssistantWindowController::closed);
        m_window = window;
    }
    bringToFront(m_window);
}

} // namespace kestrune
