// Named areas of drawn windows (see ui_window.h): tooltips, and a push
// button per area among the window's children for assistive tools. The
// areas' interfaces are registered with Qt's accessibility cache, which
// owns them until the list changes or the window goes.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

#include "host/ui/ui_internal.h"

namespace {

// Serves tooltips and accessible buttons from one list, the window's areas, whose rectangles are
// in the widget's coordinates. ui_set_named_areas replaces the list and registers one
// AreaAccessible per entry, so position i in areas and in area_ids means the same area.
// WindowAccessible, which Qt obtains through window_factory, lists those ids after the child
// widgets. ui_forget_named_areas has to run while the widget still exists, because the registered
// interfaces keep a bare pointer to it.
QRect qrect(const GfxRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Keeps an index, not a copy, so the name and rectangle are read from the owner's list at the time
// of the question.
class AreaAccessible : public QAccessibleInterface {
public:
    AreaAccessible(UiWidget* widget, size_t index) : widget_(widget), index_(index) {}
    bool isValid() const override { return widget_ != nullptr && index_ < widget_->owner->areas.size(); }
    // No QObject stands behind an area, so it is found by its registered id alone.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return widget_->window()->windowHandle(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(widget_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name) return QString();
        return QString::fromStdString(widget_->owner->areas[index_].name);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid()) return QRect();
        const QRect r = qrect(widget_->owner->areas[index_].rect);
        // Only the corner is mapped; the size stays. An area with top 10, left 20, bottom 30,
        // right 60 in a widget at global (100, 200) gives (120, 210), 40 by 20.
        return QRect(widget_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !widget_->isVisible();
        return s;
    }

private:
    UiWidget* widget_;
    size_t index_;
};

// The window's own interface, its named areas after its child widgets.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(UiWidget* w) : QAccessibleWidget(w, QAccessible::Window), owner_(w->owner) {}
    int childCount() const override { return QAccessibleWidget::childCount() + int(owner_->area_ids.size()); }
    QAccessibleInterface* child(int i) const override
    {
        const int widgets = QAccessibleWidget::childCount();
        if (i < widgets) return QAccessibleWidget::child(i);
        const size_t k = size_t(i - widgets);
        // With 2 child widgets and 3 areas, child(2) is the first area, child(4) the last and
        // child(5) null.
        return k < owner_->area_ids.size() ? QAccessible::accessibleInterface(owner_->area_ids[k]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(c));
        const auto at = std::find(owner_->area_ids.begin(), owner_->area_ids.end(), id);
        if (at == owner_->area_ids.end()) return QAccessibleWidget::indexOfChild(c);
        return QAccessibleWidget::childCount() + int(at - owner_->area_ids.begin());
    }

private:
    UiWindow* owner_;
};

QAccessibleInterface* window_factory(const QString&, QObject* o)
{
    auto* w = dynamic_cast<UiWidget*>(o);
    // Qt may offer objects of other classes here; null leaves them to its other factories.
    return w != nullptr ? new WindowAccessible(w) : nullptr;
}

}  // namespace

void ui_install_window_accessibility()
{
    // The static's initialiser runs once, so repeated calls install one factory.
    static const bool installed = (QAccessible::installFactory(window_factory), true);
    (void)installed;
}

void ui_forget_named_areas(UiWindow* w)
{
    for (QAccessible::Id id : w->area_ids) QAccessible::deleteAccessibleInterface(id);
    w->area_ids.clear();
}

void ui_set_named_areas(UiWindow* w, const std::vector<UiNamedArea>& areas)
{
    if (w == nullptr) return;
    // The old interfaces go first, since their indexes would otherwise point into the new list.
    ui_forget_named_areas(w);
    w->areas = areas;
    for (size_t i = 0; i < areas.size(); ++i)
        w->area_ids.push_back(QAccessible::registerAccessibleInterface(new AreaAccessible(w->widget, i)));
}

bool ui_named_area_tooltip(UiWindow* w, QEvent* e)
{
    // The cast is unchecked: e must be a help event, such as QEvent::ToolTip.
    auto* he = static_cast<QHelpEvent*>(e);
    // Where areas overlap, the earlier one in the list wins.
    for (const UiNamedArea& a : w->areas)
        if (qrect(a.rect).contains(he->pos())) {
            // Given the rectangle, Qt hides the tip once the pointer leaves the area.
            QToolTip::showText(he->globalPos(), QString::fromStdString(a.name), w->widget, qrect(a.rect));
            return true;
        }
    QToolTip::hideText();
    return false;
}
