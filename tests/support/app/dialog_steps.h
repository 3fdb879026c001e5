// Scripted users of modal dialogs on the real toolkit (offscreen): a list of
// steps, one run per idle pass of the dialog's modal loop. A step runs only
// when no record waits, and the pass after a step is left alone: it comes
// with the record the step caused, which the loop handles after the pass.
// Header-only, for test programs; the test's idle hook calls pass().
#pragma once
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ui/ui_dialog.h"
#include "host/ui/ui_events.h"

namespace dialog_steps {

using Step = std::function<void(UiDialog*)>;

struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    bool settle = false;
};

inline Script& script()
{
    static Script s;
    return s;
}

inline void start(std::vector<Step> steps)
{
    script() = Script{std::move(steps), 0, false};
}

// True when every step has run.
inline bool done() { return script().next == script().steps.size(); }

// One idle pass: the next step, on the front dialog, when it is due.
inline void pass()
{
    Script& s = script();
    T_UiEvent waiting;
    if (s.settle || ui_event_avail(kUiEveryEvent, &waiting)) {
        s.settle = false;
        return;
    }
    UiDialog* d = ui_get_dialog_from_window(ui_front_nonfloating_window());
    if (!d || s.next >= s.steps.size()) return;
    s.steps[s.next++](d);
    s.settle = true;
}

// The visible item with this title (0 when there is none).
inline int16_t titled(UiDialog* d, const std::string& title)
{
    for (int16_t i = 1; i <= ui_count_ditl(d); ++i)
        if (ui_item_visible(d, i) && ui_get_item_text(d, i) == title) return i;
    return 0;
}

// A mouse click on the control with this title.
inline Step click(std::string title)
{
    return [title](UiDialog* d) {
        const int16_t item = titled(d, title);
        ASSERT_NE(item, 0) << "no \"" << title << "\" to click";
        auto* w = static_cast<QWidget*>(ui_item_widget(d, item));
        const QPoint at(5, w->height() / 2), g = w->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    };
}

}  // namespace dialog_steps
