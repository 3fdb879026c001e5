// Cursors on Qt (see ui_cursor.h): the program's cursor is Qt's override
// cursor, so it holds over every widget of ours, controls included, the way
// the program expects one cursor for the whole screen.
#include "host/ui/ui_cursor.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <cstring>

#include "host/ui/ui_events.h"
#include "host/ui/ui_resources.h"

namespace {

const UiCursorArt* g_current = nullptr;
bool g_overriding = false;

QCursor make(const UiCursorArt& a)
{
    // One bit per pixel, least significant bit leftmost, two bytes a row.
    uchar bits[32] = {}, mask[32] = {};
    for (int v = 0; v < 16; ++v) {
        const char* row = a.rows[v] ? a.rows[v] : "";
        size_t n = std::strlen(row);
        for (int h = 0; h < 16 && size_t(h) < n; ++h) {
            uchar bit = uchar(1u << (h & 7));
            if (row[h] == '#') bits[v * 2 + h / 8] |= bit;
            if (row[h] == '#' || row[h] == 'o') mask[v * 2 + h / 8] |= bit;
        }
    }
    QBitmap b = QBitmap::fromData(QSize(16, 16), bits, QImage::Format_MonoLSB);
    QBitmap m = QBitmap::fromData(QSize(16, 16), mask, QImage::Format_MonoLSB);
    return QCursor(b, m, a.hot_h, a.hot_v);
}

void apply(const QCursor& c)
{
    if (g_overriding) {
        QGuiApplication::changeOverrideCursor(c);
    } else {
        QGuiApplication::setOverrideCursor(c);
        g_overriding = true;
    }
}

}  // namespace

void ui_init_cursor()
{
    if (!ui_init()) return;
    g_current = nullptr;
    apply(QCursor(Qt::ArrowCursor));
}

void ui_set_cursor(const UiCursorArt* c)
{
    if (!ui_init()) return;
    if (g_overriding && c == g_current) return;
    g_current = c;
    apply(c ? make(*c) : QCursor(Qt::ArrowCursor));
}

const UiCursorArt* ui_get_cursor(int16_t id)
{
    return static_cast<const UiCursorArt*>(ui_get_resource(kUiResCursor, id));
}

const UiCursorArt* ui_current_cursor() { return g_current; }
