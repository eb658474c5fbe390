// The event loop the window runs on.
#pragma once

#include <QtGlobal>

// Called before the QApplication is made. A run lets the waiting events through once per row,
// so the pass over an empty queue is paid once per row. Qt's plain Unix dispatcher makes that
// pass with one ppoll and a look at the timers and the posted events; the GLib one prepares,
// queries, polls and checks each of its sources under the context's lock, about four times the
// instructions (bench/window_run --rows N measures the pass alone). Both take every event the
// window gets. A value the user has put in QT_NO_GLIB stays; nothing changes on Windows.
inline void chooseEventDispatcher() {
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
#endif
}
