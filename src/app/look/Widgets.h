#pragma once

#include "app/presenters/Tone.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestrune {

// A label that wraps, in the callout (or another) font and a tone of the window's palette.
QLabel* makeNote(const QString& text, QWidget* parent, Tone tone = Tone::secondary);
void setTone(QWidget* widget, Tone tone);
// Text in a colour of its own, whatever the palette (the HUD's fixed colours).
void setTextColor(QWidget* widget, const QColor& color);

// A symbol followed by text, both in one tone; the symbol scales with the font.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, const QString& text, Tone tone, QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, Tone tone);
    void setMaximumLines(int lines);
    QLabel* textLabel() const { return m_text; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    QLabel* m_icon;
    QLabel* m_text;
    QString m_symbol;
    Tone m_tone = Tone::primary;
};

// One group of a settings form: an optional header, rows on a rounded card, an optional footer.
class FormSection : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    // A row of `widget` alone.
    void addRow(QWidget* widget);
    // A row with a label on the left and `field` on the right.
    QWidget* addRow(const QString& label, QWidget* field);
    void addLayoutRow(QLayout* layout);
    QLabel* setFooter(const QString& text);
    QLabel* footer() const { return m_footer; }

private:
    void addSeparatorIfNeeded();

    QFrame* m_card;
    QVBoxLayout* m_rows;
    QLabel* m_footer = nullptr;
};

// A vertical stack of form sections that scrolls when the window is small.
class FormPage : public QWidget {
    Q_OBJECT

public:
    explicit FormPage(QWidget* parent = nullptr);
    FormSection* addSection(const QString& header = {});
    void addWidget(QWidget* widget);
    void finish();

private:
    QVBoxLayout* m_column;
};

// Replaces every child of `area` with what `build` adds to its layout (a column made on first use).
void rebuildArea(QWidget* area, const std::function<void(QVBoxLayout*)>& build);

} // namespace kestrune
