/*
 * Maps template ids to widgets and stamps each id on its widget as a property, so a widget can
 * report its own id.
 */
#include "ground/controlregistry.h"

#include <QVariant>

static const char kIdProperty[] = "quillonControlId";

void ControlRegistry::registerControl(int id, QWidget* w)
{
    // A null widget is still stored under the id but gets no property.
    controls_[id] = w;
    if (w)
        w->setProperty(kIdProperty, id);
}

QWidget* ControlRegistry::control(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int controlIdOf(const QObject* w)
{
    if (!w)
        return 0;
    bool ok = false;
    const int id = w->property(kIdProperty).toInt(&ok);
    // A widget with no integer id property reports 0.
    return ok ? id : 0;
}
