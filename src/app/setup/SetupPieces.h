#pragma once

#include "app/presenters/SetupAssistantModel.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <utility>

class QLabel;

namespace kestrune {

// The two colours of a heading, card or tile.
std::pair<QColor, QColor> gradientColors(SetupAssistantModel::Gradient gradient, const QPalette& palette);

// A rounded tile filled with a gradient and a white symbol in its middle.
class ModelMark : public QWidget {
    Q_OBJECT

public:
    ModelMark(const QString& symbol, SetupAssistantModel::Gradient colors, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    SetupAssistantModel::Gradient m_colors;
    int m_size;
};

// A step's heading: its mark, a large title and the explanation under it.
QWidget* makeSetupHeading(const SetupAssistantModel::Heading& heading, QWidget* parent = nullptr);

// A selectable card; the whole face is one button.
class ChoiceCard : public QAbstractButton {
    Q_OBJECT

public:
    ChoiceCard(SetupAssistantModel::Gradient colors, double radius, QWidget* parent = nullptr);
    // The face's content.
    QWidget* face() const { return m_face; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QLabel* makeSelectionMark(int size);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void refreshMark();

    SetupAssistantModel::Gradient m_colors;
    double m_radius;
    bool m_selected = false;
    QWidget* m_face;
    QLabel* m_mark = nullptr;
    int m_markSize = 22;
};

// The plan cards of the first step (Kestrune Cloud, on this computer).
ChoiceCard* makePlanCard(const SetupTexts::Plan& plan, QWidget* parent = nullptr);

// A model card of the configure step.
struct ModelCardTexts {
    QString symbol;
    SetupAssistantModel::Gradient colors;
    QString brand;
    QString name;
    QString badge;
    QString detail;
};
ChoiceCard* makeModelChoiceCard(const ModelCardTexts& texts, QWidget* parent = nullptr);

} // namespace kestrune
