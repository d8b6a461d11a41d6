#include "controls/uEnDis.h"

#include <QMetaProperty>
#include <QObject>

namespace {

// Our own controls may publish an "Enabled" of their own; it wins over Qt's "enabled".
void SetEnabledState(QObject* Control, bool Enable) {
    const QMetaObject* Meta = Control->metaObject();
    int Index = Meta->indexOfProperty("Enabled");
    if (Index < 0)
        Index = Meta->indexOfProperty("enabled");
    if (Index < 0)
        return; // setProperty would only add a dynamic property nobody reads
    Meta->property(Index).write(Control, Enable);
}

void EnableControl(QObject* Control, bool Enable, bool Recursive) {
    if (Recursive) {
        // A widget's non-widget children (actions, models, timers) are not its controls.
        const bool WidgetsOnly = Control->isWidgetType();
        const QObjectList Children = Control->children();
        for (QObject* Child : Children)
            if (!WidgetsOnly || Child->isWidgetType())
                EnableControls({Child}, Enable, Recursive);
    }
    try {
        SetEnabledState(Control, Enable);
    } catch (...) {
        // One stubborn control must not leave the rest of the group in the old state.
    }
}

} // namespace

void EnableControls(const QList<QObject*>& Controls, bool Enable, bool Recursive) {
    for (QObject* Control : Controls)
        if (Control)
            EnableControl(Control, Enable, Recursive);
}
