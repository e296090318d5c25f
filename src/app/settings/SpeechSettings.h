#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kestrune {

struct AppContext;
class FormPage;
class SpokenLanguagesField;

// The Speech tab: where transcription runs and its provider, the languages spoken, the rewrite
// ("cleanup") and its provider, and the vocabulary. A change that needs a new engine reloads it.
class SpeechSettings : public QWidget {
    Q_OBJECT

public:
    explicit SpeechSettings(AppContext& context, QWidget* parent = nullptr);

private:
    void rebuildSource();
    void rebuildEditing();
    void refreshEditingStatus();
    void rebuildVocabulary();
    void reloadModel();
    void addTerm();

    AppContext& m_context;
    QComboBox* m_source;
    QLabel* m_sourceFooter;
    QWidget* m_sourceArea;
    SpokenLanguagesField* m_languages;
    QCheckBox* m_cleanup;
    QWidget* m_editingArea;
    QPointer<QLabel> m_editingStatus;
    QLineEdit* m_newTerm;
    QWidget* m_vocabularyArea;
};

} // namespace kestrune
