#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace kestrune {

// A model name with a menu of suggestions; "Use provider default" empties it.
class ModelField : public QWidget {
    Q_OBJECT

public:
    ModelField(const QString& label, QWidget* parent = nullptr);

    void setSuggestions(const QStringList& suggestions, const QString& placeholder);
    void setValue(const QString& value);
    QString value() const;

signals:
    void valueChanged(const QString& value);

private:
    QLineEdit* m_field;
    QToolButton* m_menu;
};

} // namespace kestrune
