#include "app/look/FocusOrder.h"

#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QWidget>

namespace kestrune {

namespace {

void collect(QLayout* layout, QList<QWidget*>& widgets);

void collect(QWidget* widget, QList<QWidget*>& widgets)
{
    // A scroll area only frames its page.
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        if (scroll->widget())
            collect(scroll->widget(), widgets);
        return;
    }
    if (widget->focusPolicy() & Qt::TabFocus)
        widgets.append(widget);
    if (widget->layout())
        collect(widget->layout(), widgets);
}

void collect(QLayout* layout, QList<QWidget*>& widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            collect(widget, widgets);
        else if (QLayout* inner = item->layout())
            collect(inner, widgets);
    }
}

QList<QWidget*> inLayoutOrder(QWidget* root)
{
    QList<QWidget*> widgets;
    if (root->layout())
        collect(root->layout(), widgets);
    return widgets;
}

} // namespace

void orderFocusByLayout(QWidget* root)
{
    const QList<QWidget*> widgets = inLayoutOrder(root);
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

QWidget* firstFocusable(QWidget* root)
{
    for (QWidget* widget : inLayoutOrder(root)) {
        if (widget->isVisibleTo(root) && widget->isEnabled())
            return widget;
    }
    return nullptr;
}

} // namespace kestrune
